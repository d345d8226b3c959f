#pragma once
// 8-bit library images next to OpenCV matrices: conversion both ways, comparison, seeded
// random pictures, and a table of image shapes and regions on which an operation is run
// side by side with OpenCV.

#include "image_template.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace testsupport {

// An image holding `mat`'s pixels with rows padded to `alignment`; the padding bytes are
// set to 0xEE so that an operation that writes them shows.
inline Bitmap_Image::Image imageFromMat(const cv::Mat& mat, uint8_t alignment = 1) {
    CV_Assert(mat.depth() == CV_8U);
    Bitmap_Image::Image image(static_cast<uint32_t>(mat.cols), static_cast<uint32_t>(mat.rows),
                              static_cast<uint8_t>(mat.channels()), alignment);
    const size_t rowBytes = static_cast<size_t>(mat.cols) * mat.channels();
    for (int r = 0; r < mat.rows; ++r) {
        uint8_t* row = image.data() + static_cast<size_t>(r) * image.rowSize();
        std::memcpy(row, mat.ptr<uint8_t>(r), rowBytes);
        std::memset(row + rowBytes, 0xEE, image.rowSize() - rowBytes);
    }
    return image;
}

// The pixels of an image (padding left out) as a matrix of as many channels.
inline cv::Mat matFromImage(const Bitmap_Image::Image& image) {
    cv::Mat mat(static_cast<int>(image.height()), static_cast<int>(image.width()), CV_8UC(image.colorCount()));
    for (int r = 0; r < mat.rows; ++r)
        std::memcpy(mat.ptr<uint8_t>(r), image.data() + static_cast<size_t>(r) * image.rowSize(),
                    static_cast<size_t>(mat.cols) * mat.channels());
    return mat;
}

inline bool sameMats(const cv::Mat& a, const cv::Mat& b) {
    if (a.size() != b.size() || a.type() != b.type()) return false;
    if (a.empty()) return true;
    return cv::countNonZero(a.reshape(1) != b.reshape(1)) == 0;
}

// Uniform random bytes from a fixed seed.
inline cv::Mat randomBytes(int rows, int cols, int channels, uint64_t seed) {
    cv::Mat mat(rows, cols, CV_8UC(channels));
    cv::RNG rng(seed);
    rng.fill(mat, cv::RNG::UNIFORM, 0, 256);
    return mat;
}

// One shape and one region of it. With alignment 1 and the whole image, every row of
// the region lies back to back and the library merges the rows into one; alignment 4 on
// an odd width or a region narrower than the image keeps them apart.
struct RegionCase {
    int rows, cols;
    uint8_t alignment;
    cv::Rect region;  // inside the image
    uint64_t seed;

    std::string name() const {
        return std::to_string(cols) + "x" + std::to_string(rows) + " align " + std::to_string(alignment) +
               " region (" + std::to_string(region.x) + "," + std::to_string(region.y) + " " +
               std::to_string(region.width) + "x" + std::to_string(region.height) + ")";
    }
};

inline std::vector<RegionCase> regionCases() {
    return {
        {1, 1, 1, cv::Rect(0, 0, 1, 1), 1},        {1, 1, 4, cv::Rect(0, 0, 1, 1), 2},
        {1, 97, 1, cv::Rect(0, 0, 97, 1), 3},      {1, 97, 4, cv::Rect(13, 0, 70, 1), 4},
        {13, 7, 1, cv::Rect(0, 0, 7, 13), 5},      {13, 7, 4, cv::Rect(0, 0, 7, 13), 6},
        {29, 33, 1, cv::Rect(5, 3, 20, 17), 7},    {29, 33, 4, cv::Rect(5, 3, 20, 17), 8},
        {40, 64, 1, cv::Rect(0, 0, 64, 40), 9},    {40, 64, 4, cv::Rect(0, 0, 64, 40), 10},
        {31, 45, 1, cv::Rect(12, 9, 33, 22), 11},  {31, 45, 4, cv::Rect(0, 0, 45, 31), 12},
        {50, 3, 1, cv::Rect(1, 0, 2, 50), 13},     {17, 129, 4, cv::Rect(64, 8, 65, 9), 14},
        {9, 9, 1, cv::Rect(8, 8, 1, 1), 15},       {23, 71, 1, cv::Rect(0, 0, 71, 23), 16},
    };
}

}  // namespace testsupport
