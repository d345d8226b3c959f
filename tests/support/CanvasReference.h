#pragma once
// What the export's canvas step must make of a picture, by OpenCV's own steps alone: the
// truth the bit-exact resize is checked against.

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace testsupport {

// The picture's levels (8-bit ones times 255) at `at` in a white (65025) 16-bit source of
// sourceSize, cv::resize'd (INTER_LINEAR) to target, brought to 8 bits, grey made colour.
inline cv::Mat canvasByOpenCv(const cv::Mat& pixels, cv::Point at, cv::Size sourceSize, cv::Size target) {
    cv::Mat wide(sourceSize, CV_MAKETYPE(CV_16U, pixels.channels()), cv::Scalar::all(65025));
    cv::Mat levels;
    pixels.convertTo(levels, CV_16U, pixels.depth() == CV_8U ? 255.0 : 1.0);
    levels.copyTo(wide(cv::Rect(at, pixels.size())));
    cv::Mat resized, eight, written;
    cv::resize(wide, resized, target, 0, 0, cv::INTER_LINEAR);
    resized.convertTo(eight, CV_8U, 1.0 / 255.0);
    if (eight.channels() == 1) {
        cv::cvtColor(eight, written, cv::COLOR_GRAY2BGR);
    } else {
        written = eight;
    }
    return written;
}

}  // namespace testsupport
