#pragma once
// A rectangle of OpenCV's affine warp, made alone: the pictures turned in the export are
// mostly empty, and only the few rectangles that their content reaches need warping.

#include <opencv2/core.hpp>

namespace qxalgo {

// The rectangle `part` (in the result's coordinates) of
//   cv::warpAffine(whole, dst, forward, size, interpolation, BORDER_CONSTANT, Scalar::all(fill)),
// whole being a picture of fill with src's pixel (0, 0) at `origin`, of any size that holds
// src there, and forward the 2 x 3 CV_64F matrix taking whole's pixels to dst's. The
// positions are worked out per result pixel from its place and the inverted matrix in the
// warp's fixed-point steps, and interpolated by cv::remap, so every pixel whose
// interpolation square takes the same path in src as in whole (inside, or across the edge)
// is the warp's to the bit: all of them when src is whole (origin (0, 0)), or when src
// reaches 4 pixels beyond whatever of whole is not fill (or to whole's edge). An 8-bit
// picture with fill 0 needs no such room: fill adds nothing to either path. interpolation
// is INTER_LINEAR, INTER_CUBIC or INTER_LANCZOS4; the positions must fit in 16 bits, as
// the warp's own do. The same rounding as OpenCV 4.6's warp; see the README.
cv::Mat warpAffinePart(const cv::Mat& src, cv::Point origin, const cv::Mat& forward, cv::Rect part, int interpolation,
                       double fill);

}  // namespace qxalgo
