#pragma once
// OpenCV's separable filters with the rows of the output shared among OpenCV's threads.
//
// OpenCV runs a Gaussian blur or a Sobel derivative of a float image on the calling thread.
// Run on a band of rows of an image (a view), the filter reads the rows around the band
// from the image itself and applies the border rule only at the image's own edges, so
// every output pixel is computed from the same values with the same arithmetic as in one
// call over the whole image: the bands together are that call's result to the bit. Small
// images, and an output that shares memory with the input (the bands would read rows
// already written), are filtered in one call.

#include <opencv2/core.hpp>

namespace qxalgo {

// cv::GaussianBlur(src, dst, ksize, sigmaX, 0.0, BORDER_DEFAULT).
void gaussianBlurInStripes(const cv::Mat& src, cv::Mat& dst, cv::Size ksize, double sigmaX);

// cv::Sobel(src, dst, CV_32F, dx, dy, 3, 1.0, 0.0, BORDER_DEFAULT).
void sobelInStripes(const cv::Mat& src, cv::Mat& dst, int dx, int dy);

}  // namespace qxalgo
