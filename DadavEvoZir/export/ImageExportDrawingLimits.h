#pragma once
// Limits shared by the drawing of frames, lanes, bands, regions and annotations.
//
// Everything drawn comes from request values moved and scaled by the layout, so a
// coordinate can lie anywhere in the int range and a font size can be absurd. OpenCV's
// drawing asserts on zero or negative thicknesses and negative radii, and its text
// measurement overflows for huge font scales; coordinates are summed in 64 bits and brought
// into the pixel-geometry limit, which lies far beyond any export picture, so clipping still
// removes everything outside the picture.

#include "OpenCvCompat.h"
#include "PixelGeometry.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace Export {
namespace drawinglimits {

// OpenCV refuses strokes thicker than this.
constexpr std::int64_t kMaxThickness = 32767;

// A font scale whose capital letter (about 22 px at scale 1) would be taller than the
// coordinate limit cannot be placed on any picture; text at such a scale is not drawn.
constexpr double kMaxFontScale = qxalgo::pixelgeometry::kCoordinateLimit / 22.0;

inline cv::Point pixelPoint(std::int64_t x, std::int64_t y) {
    return cv::Point(qxalgo::pixelgeometry::clampToPixel(x), qxalgo::pixelgeometry::clampToPixel(y));
}

// A line, outline or curve is at least one pixel thick.
inline int strokeThickness(std::int64_t thickness) {
    return static_cast<int>(std::min(std::max<std::int64_t>(thickness, 1), kMaxThickness));
}

// Text thickness 0 still draws a thin text; negative values are refused by OpenCV.
inline int textThickness(std::int64_t thickness) {
    return static_cast<int>(std::min(std::max<std::int64_t>(thickness, 0), kMaxThickness));
}

inline bool drawableFontScale(double fontScale) {
    return std::isfinite(fontScale) && fontScale > 0.0 && fontScale <= kMaxFontScale;
}

}  // namespace drawinglimits
}  // namespace Export
