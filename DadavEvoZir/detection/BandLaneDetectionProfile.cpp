// Profile work of the detector: the interior maxima of a one-dimensional profile with
// their prominence, the top and bottom band edges merged from two such profiles, the
// edge images they are taken from, and the score of a left/right edge pair across a band.
#include "BandLaneDetectionImpl.h"

#include <algorithm>
#include <cmath>

#include <opencv2/core/hal/intrin.hpp>

namespace qxalgo {

cv::Mat BandLaneDetectionImpl::profileAsRow(const cv::Mat& profile) {
    if (profile.rows == 1) return profile.clone();
    if (profile.cols == 1) return profile.t();
    return cv::Mat();
}

void BandLaneDetectionImpl::extrema(const cv::Mat& profile, std::vector<Peak>& peaks) {
    if (profile.empty() || profile.channels() != 1) return;
    cv::Mat x = profileAsRow(profile);
    if (x.empty()) return;
    if (x.depth() != CV_32F) x.convertTo(x, CV_32F);
    if (!x.isContinuous()) x = x.clone();
    const int n = x.cols;
    const float* xs = x.ptr<float>(0);

    // Runs of (nearly) equal samples: a[j] is the last index of run j, v[j] its value.
    std::vector<int> a;
    std::vector<float> v;
    for (int i = 0; i + 1 < n; ++i) {
        const float d = xs[i] - xs[i + 1];
        if (static_cast<double>(std::fabs(d)) > 1e-07) {
            a.push_back(i);
            v.push_back(xs[i]);
        }
    }
    if (a.empty()) return;
    a.push_back(n - 1);
    v.push_back(xs[n - 1]);
    const size_t m = a.size();
    if (m < 3) return;

    std::vector<float> s(m - 1);
    for (size_t j = 0; j + 1 < m; ++j) s[j] = (v[j] - v[j + 1] > 0.0f) ? 1.0f : 0.0f;

    // A rise followed by a descent marks a maximum, the reverse a minimum; each is
    // recorded at the last sample of the run before it.
    std::vector<int> maxima, minima;
    for (size_t j = 0; j + 2 < m; ++j) {
        const float t = s[j] - s[j + 1];
        if (t < -0.5f) {
            maxima.push_back(a[j]);
        } else if (t > 0.5f) {
            minima.push_back(a[j]);
        }
    }
    if (maxima.empty()) return;

    if (maxima.size() == 1 && minima.empty()) minima = {0, n - 1};
    if (maxima.front() < minima.front()) minima.insert(minima.begin(), 0);
    if (maxima.back() > minima.back()) minima.push_back(n - 1);
    // Maxima and minima alternate, so every maximum is now bracketed by two minima.
    if (minima.size() != maxima.size() + 1) return;

    double minVal = 0.0, maxVal = 0.0;
    cv::minMaxLoc(x, &minVal, &maxVal);
    const double range = maxVal - minVal;

    for (size_t k = 0; k < maxima.size(); ++k) {
        const float vm = xs[maxima[k]];
        const float vl = xs[minima[k]];
        const float vr = xs[minima[k + 1]];
        const float prominence = (std::fabs(vl - vm) + std::fabs(vr - vm)) / 2.0f;
        if (static_cast<double>(prominence) > 0.001 * range) {
            Peak p;
            p.position = maxima[k] + 1;
            p.value = vm;
            peaks.push_back(p);
        }
    }
}

std::vector<BandLaneDetectionImpl::Peak3> BandLaneDetectionImpl::mergedEdgePeaks(const cv::Mat& topProfile,
                                                                                  const cv::Mat& bottomProfile) {
    std::vector<Peak> topPeaks, bottomPeaks;
    extrema(topProfile, topPeaks);
    extrema(bottomProfile, bottomPeaks);
    std::vector<Peak3> merged;
    merged.reserve(topPeaks.size() + bottomPeaks.size());
    for (const Peak& p : topPeaks) merged.push_back(Peak3{p.position, p.value, 1});
    for (const Peak& p : bottomPeaks) merged.push_back(Peak3{p.position, p.value, -1});
    std::sort(merged.begin(), merged.end(), sortPeak3BasedPosition());
    return merged;
}

cv::Mat BandLaneDetectionImpl::erodeLonePixels(const cv::Mat& edges) {
    const cv::Mat kernel = cv::getStructuringElement(cvcompat::MORPH_RECT, cv::Size(3, 3), cv::Point(1, 1));
    cv::Mat eroded;
    cv::erode(edges, eroded, kernel, cv::Point(-1, -1), 1, cvcompat::BORDER_CONSTANT,
              cv::morphologyDefaultBorderValue());
    return eroded;
}

cv::Mat BandLaneDetectionImpl::erodeLonePixelsIn(const cv::Mat& edges, const cv::Rect& window) {
    // The window grown by one pixel where the image has one, copied so that the erosion
    // sees nothing beyond it: every window pixel then takes its minimum over the same
    // neighbours as in the whole image, and at the image's edge over none outside it.
    // Between +0 and -0 a minimum may pick the other zero than the whole erosion did.
    const cv::Rect grown = cv::Rect(window.x - 1, window.y - 1, window.width + 2, window.height + 2) &
                           cv::Rect(0, 0, edges.cols, edges.rows);
    cv::Mat part = edges(grown).clone();
    erodeLonePixelsInPlace(part);
    return part(cv::Rect(window.x - grown.x, window.y - grown.y, window.width, window.height));
}

bool BandLaneDetectionImpl::splitVerticalEdges(cv::Mat& gy, cv::Mat& rising) {
    CV_Assert(gy.type() == CV_32FC1);
    rising.create(gy.size(), CV_32FC1);
    // The maxima take the second operand on a tie, +0 where the gradient is +0, as
    // OpenCV's own vector loops do; only -0 could tell the two apart, and it is looked for
    // on the way.
    bool negativeZero = false;
    for (int r = 0; r < gy.rows; ++r) {
        float* g = gy.ptr<float>(r);
        float* up = rising.ptr<float>(r);
        int c = 0;
#if CV_SIMD128
        const cv::v_float32x4 zero = cv::v_setzero_f32();
        const cv::v_uint32x4 minusZero = cv::v_setall_u32(0x80000000u);
        cv::v_uint32x4 seen = cv::v_setzero_u32();
        for (; c + 4 <= gy.cols; c += 4) {
            const cv::v_float32x4 v = cv::v_load(g + c);
            seen = seen | (cv::v_reinterpret_as_u32(v) == minusZero);
            cv::v_store(up + c, cv::v_max(v, zero));
            cv::v_store(g + c, cv::v_max(zero - v, zero));
        }
        if (cv::v_check_any(seen)) negativeZero = true;
#endif
        for (; c < gy.cols; ++c) {
            const float v = g[c];
            if (v == 0.0f && std::signbit(v)) negativeZero = true;
            up[c] = v > 0.0f ? v : 0.0f;
            g[c] = v < 0.0f ? 0.0f - v : 0.0f;
        }
    }
    return !negativeZero;
}

void BandLaneDetectionImpl::splitVerticalEdgesByOpenCv(cv::Mat& gy, cv::Mat& rising) {
    cv::max(gy, 0.0, rising);
    cv::subtract(cv::Scalar::all(0.0), gy, gy);
    cv::max(gy, 0.0, gy);
}

void BandLaneDetectionImpl::erodeLonePixelsInPlace(cv::Mat& edges) {
    const cv::Mat kernel = cv::getStructuringElement(cvcompat::MORPH_RECT, cv::Size(3, 3), cv::Point(1, 1));
    cv::erode(edges, edges, kernel, cv::Point(-1, -1), 1, cvcompat::BORDER_CONSTANT,
              cv::morphologyDefaultBorderValue());
}

void BandLaneDetectionImpl::Band_comp::computePScore() {
    pscore = 0.0f;
    const int d = right - left;
    if (d <= 0) return;
    const double w = width;
    if (d > 1.7 * w || 0.58 * w > d) return;
    const double margin = 0.05 * w;
    if (center > right - margin || left + margin > center) return;
    const double a = left_strength, b = right_strength;
    // Both edges zero (or not numbers) give no ratio and no score.
    const double ratio = std::min(a, b) / std::max(a, b);
    if (!(ratio >= 0.33)) return;
    const double s = a + b;
    if (ref_strength / 10.0 > s) return;

    const double h = s * 0.5;
    const double balance = 1.0 - std::fabs(h - ref_strength) / (h + ref_strength);
    const double widthTerm =
        std::exp(-static_cast<double>(std::fabs(static_cast<float>(d) - width)) / (0.8 * w));
    const double centreTerm =
        std::exp(-std::fabs(static_cast<double>(left + right) * 0.5 - center) / (0.5 * w));
    pscore = static_cast<float>(balance * s * widthTerm * centreTerm);
}

}  // namespace qxalgo
