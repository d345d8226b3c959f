#pragma once
// The export's canvas step: a picture, with white margins around it, resized with bilinear
// interpolation straight into an 8-bit colour canvas, to the bit what OpenCV's own steps
// give, without making the margined picture or the 16-bit result.

#include <opencv2/core.hpp>

namespace qxalgo {

// Writes into canvas (CV_8UC3, already of the wanted size; what it holds is not read) to
// the bit what these OpenCV steps give:
//   wide: a picture of sourceSize, 16-bit, with the channels of pixels, every sample 65025
//         (white of 8 bits times 255) but where pixels stand with their top-left sample at
//         `at`: there an 8-bit level times 255 (pixels CV_8UC3) or the 16-bit level as it
//         is (pixels CV_16UC1 or CV_16UC3);
//   cv::resize(wide, r, canvas.size(), 0, 0, INTER_LINEAR);
//   r.convertTo(e, CV_8U, 1.0 / 255);  grey made colour as COLOR_GRAY2BGR makes it.
// Only the canvas pixels whose interpolation reaches pixels are computed; the others are
// written white directly. Rows are cut into bands on OpenCV's threads, every pixel computed
// as on one thread, so the canvas is the same whatever the number of threads. The same
// rounding as OpenCV 4.6's resize and conversion; see the README.
void resizeOntoEightBitCanvas(const cv::Mat& pixels, cv::Point at, cv::Size sourceSize, cv::Mat& canvas);

}  // namespace qxalgo
