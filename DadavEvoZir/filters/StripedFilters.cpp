#include "StripedFilters.h"

#include "OpenCvCompat.h"
#include "ThreadShares.h"

#include <opencv2/imgproc.hpp>

#include <functional>

namespace qxalgo {

namespace {

// Bands shorter than this, or images narrower, are not worth a thread; OpenCV also treats
// a one-column image as a special case of its own.
constexpr int kMinStripeRows = 32;
constexpr int kMinCols = 16;

bool overlaps(const cv::Mat& a, const cv::Mat& b) {
    if (a.empty() || b.empty()) return false;
    return a.datastart < b.dataend && b.datastart < a.dataend;
}

void inStripes(const cv::Mat& src, cv::Mat& dst, int dstType,
               const std::function<void(const cv::Mat&, cv::Mat&)>& filter) {
    const int parts = static_cast<int>(pixelShares(src.rows, src.cols));
    if (parts < 2 || src.dims != 2 || src.rows < parts * kMinStripeRows || src.cols < kMinCols ||
        overlaps(src, dst)) {
        filter(src, dst);
        return;
    }
    // A fresh or matching output: its memory is not the input's (checked above, or new).
    dst.create(src.size(), dstType);
    cv::parallel_for_(
        cv::Range(0, parts),
        [&](const cv::Range& range) {
            for (int p = range.start; p < range.end; ++p) {
                const int first = src.rows * p / parts;
                const int last = src.rows * (p + 1) / parts;
                cv::Mat band = dst.rowRange(first, last);
                filter(src.rowRange(first, last), band);
                // The filter wrote into the band's own rows, not into a matrix of its own.
                CV_Assert(band.data == dst.ptr(first));
            }
        },
        parts);
}

}  // namespace

void gaussianBlurInStripes(const cv::Mat& src, cv::Mat& dst, cv::Size ksize, double sigmaX) {
    inStripes(src, dst, src.type(), [&](const cv::Mat& in, cv::Mat& out) {
        cv::GaussianBlur(in, out, ksize, sigmaX, 0.0, cvcompat::BORDER_DEFAULT);
    });
}

void sobelInStripes(const cv::Mat& src, cv::Mat& dst, int dx, int dy) {
    inStripes(src, dst, CV_MAKETYPE(CV_32F, src.channels()), [&](const cv::Mat& in, cv::Mat& out) {
        cv::Sobel(in, out, CV_32F, dx, dy, 3, 1.0, 0.0, cvcompat::BORDER_DEFAULT);
    });
}

}  // namespace qxalgo
