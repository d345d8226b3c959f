#pragma once
// Pixel helpers: comparisons of pictures, and the inversion the runners apply.

#include <opencv2/core.hpp>

#include <cstring>

namespace testsupport {

// The 16-bit picture as the runners invert it: full scale minus each value.
inline cv::Mat inverted(const cv::Mat& m) {
    cv::Mat out;
    cv::subtract(cv::Scalar::all(65535), m, out);
    return out;
}

// Same size, same type and every pixel equal (single-channel pictures).
inline bool samePixels(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::countNonZero(a != b) == 0;
}

// Same size, same type and the same bytes in every pixel: unlike a comparison of values,
// it tells +0 from -0 and sees NaN equal to the very same NaN. Views compare row by row.
inline bool sameBits(const cv::Mat& a, const cv::Mat& b) {
    if (a.size() != b.size() || a.type() != b.type()) return false;
    const size_t rowBytes = static_cast<size_t>(a.cols) * a.elemSize();
    for (int r = 0; r < a.rows; ++r)
        if (std::memcmp(a.ptr(r), b.ptr(r), rowBytes) != 0) return false;
    return true;
}

}  // namespace testsupport
