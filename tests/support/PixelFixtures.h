#pragma once
// Pixel helpers for the tests that compare what reached a detector with the channel
// pictures they wrote.

#include <opencv2/core.hpp>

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

}  // namespace testsupport
