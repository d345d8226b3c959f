#pragma once
// Full-size float images handed from one band search to the next within a run.
//
// A band search inside given lanes (detect_new) makes two float images of the whole
// picture and drops them; the next channel's search makes two of the same size again.
// Fresh images cost the system's zeroed pages on first touch, about as much as the
// arithmetic written into them. While a SpareImages object is open on a thread, the
// searches on that thread hand their dead images back to it and take them again: every
// pixel is written anew by the operation that takes an image, so no value depends on it.

#include <opencv2/core.hpp>

#include <vector>

namespace qxalgo {

class SpareImages {
public:
    SpareImages();
    ~SpareImages();
    SpareImages(const SpareImages&) = delete;
    SpareImages& operator=(const SpareImages&) = delete;

    // An unused continuous CV_32FC1 image of that size from the open object, or an empty
    // matrix when none is open or none of that size is spare.
    static cv::Mat take(cv::Size size);
    // Hands an image back to the open object; kept only when it is continuous CV_32FC1
    // and nobody else holds it. Without an open object it is simply let go.
    static void give(cv::Mat image);
    // Whether an object is open on this thread.
    static bool isOpen();

private:
    std::vector<cv::Mat> spare_;
    SpareImages* outer_ = nullptr;
};

}  // namespace qxalgo
