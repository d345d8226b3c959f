#pragma once
// Pictures and colours for the tests of the export's drawing: a picture travels as an
// encoded 16-bit image and comes back as 16-bit BGR with white at 65025, so tests read it
// back divided by 255 and compare with colours worked out from the colour texts themselves.

#include "Image.h"
#include "RuvezBandLaneDetection.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

namespace exportdrawing {

using Ruvez = ruvez_qxalgo::RuvezBandLaneDetection;

// "#RRGGBB" read as a number, stored blue, green, red as OpenCV draws.
inline cv::Vec3b bgrOf(const std::string& hex) {
    const unsigned long v = std::strtoul(hex.c_str() + 1, nullptr, 16);
    return cv::Vec3b(static_cast<unsigned char>(v & 0xFF), static_cast<unsigned char>((v >> 8) & 0xFF),
                     static_cast<unsigned char>((v >> 16) & 0xFF));
}

// A picture as the pipeline hands it to the drawing: 16-bit grey of one level.
inline qxalgo::Image greyPicture(int cols, int rows, int level16) {
    qxalgo::Image image;
    qxalgo::storeMat(cv::Mat(rows, cols, CV_16UC1, cv::Scalar(level16)), image);
    return image;
}

inline qxalgo::Image pictureFrom8(const cv::Mat& bgr8) {
    cv::Mat wide;
    bgr8.convertTo(wide, CV_16UC3, 255.0);
    qxalgo::Image image;
    qxalgo::storeMat(wide, image);
    return image;
}

// The drawn picture as 8-bit BGR.
inline cv::Mat drawnPixels(const qxalgo::Image& image) {
    const cv::Mat decoded = qxalgo::decodeImage(image, cv::IMREAD_UNCHANGED);
    cv::Mat narrow;
    if (decoded.depth() == CV_16U) {
        decoded.convertTo(narrow, CV_MAKETYPE(CV_8U, decoded.channels()), 1.0 / 255.0);
    } else {
        narrow = decoded.clone();
    }
    if (narrow.channels() == 1) cv::cvtColor(narrow, narrow, cv::COLOR_GRAY2BGR);
    return narrow;
}

inline bool hasColour(const cv::Mat& bgr, int x, int y, const cv::Vec3b& colour) {
    return x >= 0 && y >= 0 && x < bgr.cols && y < bgr.rows && bgr.at<cv::Vec3b>(y, x) == colour;
}

// A pixel of an anti-aliased stroke on black: the colour scaled by a coverage of at least
// a half. Strokes and outlines are anti-aliased, so only text keeps its colour exactly.
inline bool inkOf(const cv::Mat& bgr, int x, int y, const cv::Vec3b& colour) {
    if (x < 0 || y < 0 || x >= bgr.cols || y >= bgr.rows) return false;
    const cv::Vec3b p = bgr.at<cv::Vec3b>(y, x);
    const cv::Vec3d c(colour[0], colour[1], colour[2]);
    const cv::Vec3d v(p[0], p[1], p[2]);
    const double coverage = v.dot(c) / c.dot(c);
    if (coverage < 0.5) return false;
    for (int k = 0; k < 3; ++k) {
        if (std::abs(v[k] - coverage * c[k]) > 4.0) return false;
    }
    return true;
}

inline int countInkOf(const cv::Mat& bgr, cv::Rect box, const cv::Vec3b& colour) {
    box &= cv::Rect(0, 0, bgr.cols, bgr.rows);
    int n = 0;
    for (int y = box.y; y < box.y + box.height; ++y) {
        for (int x = box.x; x < box.x + box.width; ++x) n += inkOf(bgr, x, y, colour) ? 1 : 0;
    }
    return n;
}

// Pixels of exactly this colour inside a box (clipped to the picture).
inline int countColour(const cv::Mat& bgr, cv::Rect box, const cv::Vec3b& colour) {
    box &= cv::Rect(0, 0, bgr.cols, bgr.rows);
    int n = 0;
    for (int y = box.y; y < box.y + box.height; ++y) {
        for (int x = box.x; x < box.x + box.width; ++x) n += bgr.at<cv::Vec3b>(y, x) == colour ? 1 : 0;
    }
    return n;
}

// Pixels that are not of the background colour inside a box.
inline int countInk(const cv::Mat& bgr, cv::Rect box, const cv::Vec3b& background) {
    box &= cv::Rect(0, 0, bgr.cols, bgr.rows);
    int n = 0;
    for (int y = box.y; y < box.y + box.height; ++y) {
        for (int x = box.x; x < box.x + box.width; ++x) n += bgr.at<cv::Vec3b>(y, x) != background ? 1 : 0;
    }
    return n;
}

// Bounding box of the pixels of one colour (empty when there are none).
inline cv::Rect boxOfColour(const cv::Mat& bgr, const cv::Vec3b& colour, cv::Rect within) {
    within &= cv::Rect(0, 0, bgr.cols, bgr.rows);
    cv::Mat mask(bgr.rows, bgr.cols, CV_8UC1, cv::Scalar(0));
    for (int y = within.y; y < within.y + within.height; ++y) {
        for (int x = within.x; x < within.x + within.width; ++x) {
            if (bgr.at<cv::Vec3b>(y, x) == colour) mask.at<unsigned char>(y, x) = 255;
        }
    }
    return cv::boundingRect(mask);
}

// Where a test leaves the pictures it made, for people to look at.
inline std::string picturePath(const std::string& name) {
    const std::string dir = std::string(ZUVEDO_BINARY_DIR) + "/test-pictures";
    ::mkdir(dir.c_str(), 0755);
    return dir + "/" + name;
}

inline void writePicture(const std::string& name, const qxalgo::Image& image) {
    EXPECT_TRUE(cv::imwrite(picturePath(name), drawnPixels(image)));
}

}  // namespace exportdrawing
