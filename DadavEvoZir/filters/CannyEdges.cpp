#include "CannyEdges.h"

#include <opencv2/imgproc.hpp>

#include <cstddef>

namespace qxalgo {

cv::Mat cannyEdges(const cv::Mat& grey, const cv::Mat& scratch, double low, double high) {
    cv::Mat edges;
    // Whatever OpenCV makes of an input it does not take, it makes of it here too.
    if (grey.empty() || grey.type() != CV_8UC1 || grey.dims != 2) {
        cv::Canny(grey, edges, low, high, 3, false);
        return edges;
    }
    const std::size_t plane = grey.total() * sizeof(short);
    cv::Mat dx, dy;
    if (!scratch.empty() && scratch.isContinuous() && scratch.total() * scratch.elemSize() >= 2 * plane) {
        dx = cv::Mat(grey.size(), CV_16SC1, scratch.data);
        dy = cv::Mat(grey.size(), CV_16SC1, scratch.data + plane);
    }
    // OpenCV's Canny derives a picture with aperture 3 and the edge pixels repeated.
    cv::Sobel(grey, dx, CV_16S, 1, 0, 3, 1.0, 0.0, cv::BORDER_REPLICATE);
    cv::Sobel(grey, dy, CV_16S, 0, 1, 3, 1.0, 0.0, cv::BORDER_REPLICATE);
    cv::Canny(dx, dy, edges, low, high, false);
    return edges;
}

}  // namespace qxalgo
