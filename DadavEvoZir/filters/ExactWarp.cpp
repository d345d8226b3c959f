// A rectangle of cv::warpAffine worked out as the warp works it out (see ExactWarp.h).

#include "ExactWarp.h"

#include "OpenCvCompat.h"

#include <opencv2/imgproc.hpp>

#include <cstddef>
#include <vector>

namespace qxalgo {

namespace {

// OpenCV's affine warp resamples from fixed-point source positions: 10 fractional bits for
// the transformed coordinates, 5 of them kept to choose the interpolation weights, half a
// weight step added before cutting. These are the constants of that arithmetic.
constexpr int kPositionBits = 10;
constexpr int kWeightBits = 5;
constexpr int kWeightSteps = 1 << kWeightBits;
constexpr int kRoundDelta = (1 << kPositionBits) / kWeightSteps / 2;

}  // namespace

cv::Mat warpAffinePart(const cv::Mat& src, cv::Point origin, const cv::Mat& forward, cv::Rect part, int interpolation,
                       double fill) {
    double m[6];
    for (int k = 0; k < 6; ++k) m[k] = forward.at<double>(k / 3, k % 3);
    double det = m[0] * m[4] - m[1] * m[3];
    det = det != 0 ? 1.0 / det : 0.0;
    const double a11 = m[4] * det;
    const double a22 = m[0] * det;
    m[0] = a11;
    m[1] *= -det;
    m[3] *= -det;
    m[4] = a22;
    const double b1 = -m[0] * m[2] - m[1] * m[5];
    const double b2 = -m[3] * m[2] - m[4] * m[5];
    m[2] = b1;
    m[5] = b2;

    cv::Mat positions(part.size(), CV_16SC2);
    cv::Mat weights(part.size(), CV_16UC1);
    std::vector<int> dx(static_cast<std::size_t>(part.width));
    std::vector<int> dy(static_cast<std::size_t>(part.width));
    for (int x = 0; x < part.width; ++x) {
        dx[static_cast<std::size_t>(x)] = cv::saturate_cast<int>(m[0] * (part.x + x) * (1 << kPositionBits));
        dy[static_cast<std::size_t>(x)] = cv::saturate_cast<int>(m[3] * (part.x + x) * (1 << kPositionBits));
    }
    for (int y = 0; y < part.height; ++y) {
        const int x0 = cv::saturate_cast<int>((m[1] * (part.y + y) + m[2]) * (1 << kPositionBits)) + kRoundDelta;
        const int y0 = cv::saturate_cast<int>((m[4] * (part.y + y) + m[5]) * (1 << kPositionBits)) + kRoundDelta;
        short* xy = positions.ptr<short>(y);
        unsigned short* w = weights.ptr<unsigned short>(y);
        for (int x = 0; x < part.width; ++x) {
            const int px = (x0 + dx[static_cast<std::size_t>(x)]) >> (kPositionBits - kWeightBits);
            const int py = (y0 + dy[static_cast<std::size_t>(x)]) >> (kPositionBits - kWeightBits);
            xy[2 * x] = cv::saturate_cast<short>((px >> kWeightBits) - origin.x);
            xy[2 * x + 1] = cv::saturate_cast<short>((py >> kWeightBits) - origin.y);
            w[x] = static_cast<unsigned short>((py & (kWeightSteps - 1)) * kWeightSteps + (px & (kWeightSteps - 1)));
        }
    }
    cv::Mat out;
    cv::remap(src, out, positions, weights, interpolation, cvcompat::BORDER_CONSTANT, cv::Scalar::all(fill));
    return out;
}

}  // namespace qxalgo
