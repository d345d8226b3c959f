// Molecular-weight labels: each marker weight written left of its frame at the height of
// its marker band, with a short tick pointing at the band.
#include "ImageExport.h"
#include "ImageExportDrawingLimits.h"
#include "PixelGeometry.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <utility>

namespace Export {

namespace {

using qxalgo::pixelgeometry::truncToPixel;

// A whole number of any size as decimal digits. Weights come from requests as floats, so
// they can be far beyond the int range.
std::string wholeNumberText(double wholeValue) {
    char digits[64];
    std::snprintf(digits, sizeof digits, "%.0f", wholeValue);
    return digits;
}

}  // namespace

std::string getMarkerWeightText(float weight) {
    const float magnitude = std::fabs(weight);
    const std::string integerPart = wholeNumberText(std::trunc(static_cast<double>(magnitude)));
    const float fraction = weight - std::trunc(weight);
    if (fraction == 0.0f) return integerPart;

    std::ostringstream stream;
    stream << std::fabs(fraction);
    std::string word;
    std::istringstream(stream.str()) >> word;
    // Six significant digits write a tiny fraction in exponent form and round one just
    // below 1 up to "1"; cutting such a word would label 100.0001 as "100.918" and
    // 2.9999998 as "2". The nearest whole weight is what the label means then.
    if (word.compare(0, 2, "0.") != 0) return wholeNumberText(std::round(static_cast<double>(magnitude)));

    std::size_t kept = 0;
    if (word.size() < 5)
        kept = word.size() - 1;
    else
        kept = word[4] == '0' ? 3 : 4;
    return integerPart + word.substr(1, kept);
}

void drawMarkerWeights(qxalgo::Image& image, std::vector<MarkerMap> markers, scaleRatio ratio, double fontScale,
                       int fontThickness, int labelGap) {
    int arrived = 0;
    cv::Mat picture = pictureToDrawOn(image, arrived);
    const cv::Scalar colour = hex2bgr(annotationDefaultColor);

    // The label ends labelGap (scaled) left of the frame edge; the tick runs from 3 to 13
    // pixels left of it, just below the band centre, so it points at the band.
    const std::int64_t gap = truncToPixel(labelGap * ratio.width);
    const std::int64_t textDrop = truncToPixel(5.0 * ratio.height);
    const std::int64_t tickDrop = truncToPixel(2.0 * ratio.height);
    const std::int64_t tickNear = truncToPixel(3.0 * ratio.width);
    const std::int64_t tickFar = truncToPixel(13.0 * ratio.width);

    // Layout can hand down any thickness and scale: OpenCV refuses strokes thinner than one
    // pixel, and a label too large for any picture is left out rather than measured.
    const int textThickness = drawinglimits::textThickness(fontThickness);
    const int tickThickness = drawinglimits::strokeThickness(fontThickness);
    const bool labelsDrawable = drawinglimits::drawableFontScale(fontScale);

    for (const MarkerMap& frame : markers) {
        for (const auto& entry : frame) {
            const std::string text = getMarkerWeightText(entry.first);
            const MarkerPoint& point = entry.second.at(0);
            if (labelsDrawable) {
                const int textWidth = cv::getTextSize(text, cvcompat::FONT_HERSHEY_SIMPLEX, fontScale, textThickness,
                                                      &baseline)
                                          .width;
                const std::int64_t scaledWidth = truncToPixel(textWidth * ratio.width);
                drawText(picture, text,
                         drawinglimits::pixelPoint(std::int64_t{point.x} - gap - scaledWidth,
                                                   std::int64_t{point.y} + textDrop),
                         colour, fontScale, textThickness);
            }
            const std::int64_t tickY = std::int64_t{point.y} + tickDrop;
            drawLine(picture, drawinglimits::pixelPoint(std::int64_t{point.x} - tickNear, tickY),
                     drawinglimits::pixelPoint(std::int64_t{point.x} - tickFar, tickY), annotationDefaultColor,
                     tickThickness, cvcompat::LINE_AA);
        }
    }

    storeDrawnPicture(std::move(picture), arrived, image);
}

}  // namespace Export
