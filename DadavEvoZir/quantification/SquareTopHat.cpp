#include "SquareTopHat.h"

#include "OpenCvCompat.h"

#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

namespace qxalgo {

namespace {

// Written as OpenCV's own minimum and maximum are, so that the compiler may use the
// processor's vector minimum and maximum; equal to std::min and std::max on the values
// allowed here.
struct Lesser {
    static float pick(float a, float b) { return b < a ? b : a; }
#if CV_SIMD128
    static cv::v_float32x4 pick(const cv::v_float32x4& a, const cv::v_float32x4& b) { return cv::v_min(a, b); }
#endif
    static float outside() { return std::numeric_limits<float>::infinity(); }
};
struct Greater {
    static float pick(float a, float b) { return a < b ? b : a; }
#if CV_SIMD128
    static cv::v_float32x4 pick(const cv::v_float32x4& a, const cv::v_float32x4& b) { return cv::v_max(a, b); }
#endif
    static float outside() { return -std::numeric_limits<float>::infinity(); }
};

// Finite and no -0: the minimum and maximum of any of these values is one value,
// whichever order they are compared in.
bool onlyOrderedValues(const cv::Mat& m) {
    for (int r = 0; r < m.rows; ++r) {
        const float* row = m.ptr<float>(r);
        for (int c = 0; c < m.cols; ++c)
            if (!std::isfinite(row[c]) || (row[c] == 0.0f && std::signbit(row[c]))) return false;
    }
    return true;
}

// Positions of a line of n values with r outside values before and at least r after it,
// padded to whole blocks of k = 2r + 1.
std::size_t paddedLength(int n, int r) {
    const std::size_t k = static_cast<std::size_t>(2 * r + 1);
    const std::size_t wanted = static_cast<std::size_t>(n) + 2 * static_cast<std::size_t>(r);
    return (wanted + k - 1) / k * k;
}

// The running blocks along one line: g[j] picks over its block from the block's start to
// j, h[j] from j to the block's end. The window of output i, padded positions i .. i + 2r,
// is then h[i] picked with g[i + 2r].
template <class Op>
void filterRows(const cv::Mat& src, cv::Mat& dst, int r, const cv::Range& rows) {
    const int n = src.cols;
    const std::size_t k = static_cast<std::size_t>(2 * r + 1);
    const std::size_t length = paddedLength(n, r);
    std::vector<float> padded(length, Op::outside()), g(length), h(length);
    for (int y = rows.start; y < rows.end; ++y) {
        const float* in = src.ptr<float>(y);
        std::copy(in, in + n, padded.begin() + r);
        for (std::size_t b = 0; b < length; b += k) {
            g[b] = padded[b];
            for (std::size_t j = b + 1; j < b + k; ++j) g[j] = Op::pick(g[j - 1], padded[j]);
            h[b + k - 1] = padded[b + k - 1];
            for (std::size_t j = b + k - 1; j-- > b;) h[j] = Op::pick(h[j + 1], padded[j]);
        }
        float* out = dst.ptr<float>(y);
        for (int i = 0; i < n; ++i)
            out[i] = Op::pick(h[static_cast<std::size_t>(i)], g[static_cast<std::size_t>(i) + 2 * r]);
    }
}

// Columns this wide go through the blocks together, a row of the strip at a time, four
// at a time where the processor has vectors. The last strip is filled up with outside
// values.
constexpr int kStripWidth = 64;

template <class Op>
void pickStrip(const float* a, const float* b, float* out) {
#if CV_SIMD128
    for (int c = 0; c < kStripWidth; c += 4) cv::v_store(out + c, Op::pick(cv::v_load(a + c), cv::v_load(b + c)));
#else
    for (int c = 0; c < kStripWidth; ++c) out[c] = Op::pick(a[c], b[c]);
#endif
}

template <class Op>
void filterColumns(const cv::Mat& src, cv::Mat& dst, int r, const cv::Range& strips) {
    constexpr std::size_t w = kStripWidth;
    const int n = src.rows;
    const std::size_t k = static_cast<std::size_t>(2 * r + 1);
    const std::size_t length = paddedLength(n, r);
    std::vector<float> outside(w, Op::outside()), part(w, Op::outside()), g(length * w), h(length * w);
    alignas(16) float line[w];
    for (int s = strips.start; s < strips.end; ++s) {
        const int x = s * kStripWidth;
        const int width = std::min(kStripWidth, src.cols - x);
        // Row j of the padded strip: an image row or outside values.
        auto padded = [&](std::size_t j) -> const float* {
            if (j < static_cast<std::size_t>(r) || j - static_cast<std::size_t>(r) >= static_cast<std::size_t>(n))
                return outside.data();
            const float* row = src.ptr<float>(static_cast<int>(j - static_cast<std::size_t>(r))) + x;
            if (width == kStripWidth) return row;
            std::copy(row, row + width, part.begin());
            return part.data();
        };
        for (std::size_t b = 0; b < length; b += k) {
            const float* first = padded(b);
            std::copy(first, first + w, &g[b * w]);
            for (std::size_t j = b + 1; j < b + k; ++j) pickStrip<Op>(&g[(j - 1) * w], padded(j), &g[j * w]);
            const std::size_t last = b + k - 1;
            const float* end = padded(last);
            std::copy(end, end + w, &h[last * w]);
            for (std::size_t j = last; j-- > b;) pickStrip<Op>(&h[(j + 1) * w], padded(j), &h[j * w]);
        }
        // Every value of the strip is read above before any is written: dst may be src.
        for (int y = 0; y < n; ++y) {
            pickStrip<Op>(&h[static_cast<std::size_t>(y) * w],
                          &g[(static_cast<std::size_t>(y) + 2 * static_cast<std::size_t>(r)) * w], line);
            std::copy(line, line + width, dst.ptr<float>(y) + x);
        }
    }
}

// Erosion (Lesser) or dilation (Greater) by the square, clipped to the image; in place
// when dst is src.
template <class Op>
void filterSquare(const cv::Mat& src, cv::Mat& dst, int r) {
    cv::parallel_for_(cv::Range(0, src.rows), [&](const cv::Range& rows) { filterRows<Op>(src, dst, r, rows); });
    const int strips = (src.cols + kStripWidth - 1) / kStripWidth;
    cv::parallel_for_(cv::Range(0, strips), [&](const cv::Range& range) { filterColumns<Op>(dst, dst, r, range); });
}

}  // namespace

void squareTopHat(const cv::Mat& src, int radius, cv::Mat& dst) {
    CV_Assert(src.type() == CV_32FC1);
    const int r = std::min(std::max(radius, 0), std::max(src.rows, src.cols));
    // OpenCV's square over a view also reaches the pixels around the view, in the image the
    // view is part of: a view goes to OpenCV too.
    if (src.empty() || src.isSubmatrix() || !onlyOrderedValues(src)) {
        const cv::Mat element =
            cv::getStructuringElement(cvcompat::MORPH_RECT, cv::Size(2 * r + 1, 2 * r + 1), cv::Point(r, r));
        cv::morphologyEx(src, dst, cvcompat::MORPH_TOPHAT, element, cv::Point(-1, -1), 1, cvcompat::BORDER_CONSTANT,
                         cv::morphologyDefaultBorderValue());
        return;
    }
    // The opening is built in dst, as OpenCV's top-hat does; from a copy of src when dst
    // holds src's pixels.
    const cv::Mat source = src.data == dst.data ? src.clone() : src;
    dst.create(src.size(), CV_32FC1);
    cv::Mat opened = dst;
    filterSquare<Lesser>(source, opened, r);
    filterSquare<Greater>(opened, opened, r);
    cv::subtract(source, opened, dst);
}

}  // namespace qxalgo
