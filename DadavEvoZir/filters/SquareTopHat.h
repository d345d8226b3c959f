#pragma once
// The white top-hat with a square centred on every pixel, in time that does not grow with
// the square's size.

#include <opencv2/core.hpp>

namespace qxalgo {

// dst = src - opening of src by the (2r+1) x (2r+1) square centred on each pixel, the parts
// of the square outside the image left out, r = radius cut to [0, max(rows, cols)]: to the
// bit what cv::morphologyEx(src, dst, MORPH_TOPHAT, that square, centre, 1, BORDER_CONSTANT,
// morphologyDefaultBorderValue()) gives for a one-channel 32-bit float image.
//
// The minima and maxima along rows and columns are taken with the running blocks of van
// Herk (1992) and Gil & Werman (1993): three comparisons a pixel whatever the radius, where
// a direct scan takes 2r+1. Both choose one of the values in the square, so the result is
// the same value as any other order of comparing them gives, as long as every value is
// finite and no zero is negative; an image with NaN, an infinity or -0 is passed to OpenCV
// itself, and so is a view into a larger image (OpenCV's square reaches the pixels around
// it). Rows and column strips are shared among OpenCV's threads; every output value is
// computed from the same values whatever the share.
void squareTopHat(const cv::Mat& src, int radius, cv::Mat& dst);

// dst = erosion of src by the row of 2r+1 pixels centred on each pixel, the part outside
// the row left out, r cut to [0, cols]: to the bit what cv::erode(src, dst, that row,
// centre, 1, BORDER_CONSTANT, morphologyDefaultBorderValue()) gives for a one-channel
// 32-bit float image, by the same running blocks, on the calling thread. The same values
// and views OpenCV is left with as above; dst may be src.
void erodeAlongRows(const cv::Mat& src, cv::Mat& dst, int radius);

}  // namespace qxalgo
