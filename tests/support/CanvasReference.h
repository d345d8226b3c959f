#pragma once
// What the export's canvas step must make of a picture, by OpenCV's own steps alone: the
// truth the bit-exact resize is checked against.

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdint>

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

// Every 16-bit level beside the next one: level L at row L / 256, columns 4 (L % 256) + 1
// and + 2 holding L and L + 1, zeros around. Shrunk to a quarter, each result is the mean
// of the two middle pixels of four, so the rounding meets every tie.
inline cv::Mat everyLevelBesideTheNext() {
    cv::Mat pairs(256, 1024, CV_16UC1, cv::Scalar(0));
    for (int level = 0; level < 65536; ++level) {
        const int r = level / 256, c = 4 * (level % 256);
        pairs.at<uint16_t>(r, c + 1) = static_cast<uint16_t>(level);
        pairs.at<uint16_t>(r, c + 2) = static_cast<uint16_t>(std::min(level + 1, 65535));
    }
    return pairs;
}

}  // namespace testsupport
