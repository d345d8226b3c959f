#pragma once
// Canny's edges of an 8-bit picture, with the derivatives made where the caller has room.
//
// Given a picture, OpenCV's Canny cuts it into bands of rows and each of its worker
// threads makes the two Sobel derivatives of its band in memory of its own. Under the C
// library's allocator every such thread then keeps a heap of its own, about two bands of
// 16-bit derivatives in size, for as long as the process lives. Given the derivatives
// instead, OpenCV runs the same thinning and hysteresis on them; made here, on the calling
// thread, with the border rule OpenCV's Canny uses for them, the edges are its edges to
// the bit.

#include <opencv2/core.hpp>

namespace qxalgo {

// cv::Canny(grey, edges, low, high, 3, false). When `scratch` is a continuous image of at
// least four bytes for every pixel of grey whose values nobody needs any more, the
// horizontal derivative is written over its first half and the vertical one over its
// second; otherwise they take memory of their own.
cv::Mat cannyEdges(const cv::Mat& grey, const cv::Mat& scratch, double low, double high);

}  // namespace qxalgo
