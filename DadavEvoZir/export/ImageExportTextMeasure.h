#pragma once
// The text measurement that fitting annotation text to its box uses. The fitting must go
// on with the font scale it had when a measurement fails; real measurements do not fail
// for any text, so tests put a failing one in its place to show that.

#include <opencv2/core.hpp>

#include <string>

namespace Export {

using TextMeasure = cv::Size (*)(const std::string& text, double fontScale, int thickness);

// Makes textAnnotationSizeForBox measure with measure (null: the export's own measurement,
// calculateTextSize) and returns the measurement used before.
TextMeasure setTextMeasureForBoxFit(TextMeasure measure);

}  // namespace Export
