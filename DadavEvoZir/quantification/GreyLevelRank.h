#pragma once
// The value at one place of the descending order of an image's grey levels, found by
// counting instead of ordering.

#include <opencv2/core.hpp>

#include <cstddef>

namespace qxalgo {

// The value a descending std::nth_element would put at position `index` (0-based) of the
// first-channel values of a 32-bit float matrix (a view is fine), when every one of them
// is a whole number from 0 to 65536: the grey levels of an 8- or 16-bit file, inverted or
// not, as the measurements hold them. Equal values are equal to the bit, so the value is
// the one nth_element gives. Returns false, leaving `level` alone, when some value is not
// such a number (a float file, NaN, -0) or index is not a position of the matrix: the
// caller then orders the values itself.
bool greyLevelAtDescendingRank(const cv::Mat& values, std::size_t index, float& level);

}  // namespace qxalgo
