#include "SquareTopHat.h"

#include "OpenCvCompat.h"
#include "ThreadShares.h"

#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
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
// whichever order they are compared in. Read as bits, four at a time where the processor
// has vectors, so that the test costs little beside the filtering.
bool onlyOrderedValues(const cv::Mat& m) {
    constexpr std::uint32_t exponent = 0x7f800000u, negativeZero = 0x80000000u;
    for (int r = 0; r < m.rows; ++r) {
        const std::uint32_t* row = m.ptr<std::uint32_t>(r);
        int c = 0;
#if CV_SIMD128
        const cv::v_uint32x4 exponentBits = cv::v_setall_u32(exponent), negativeZeroBits = cv::v_setall_u32(negativeZero);
        cv::v_uint32x4 odd = cv::v_setzero_u32();
        for (; c + 4 <= m.cols; c += 4) {
            const cv::v_uint32x4 bits = cv::v_load(row + c);
            odd = odd | ((bits & exponentBits) == exponentBits) | (bits == negativeZeroBits);
        }
        if (cv::v_check_any(odd)) return false;
#endif
        for (; c < m.cols; ++c)
            if ((row[c] & exponent) == exponent || row[c] == negativeZero) return false;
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

// W lines side by side, a position of all of them at a time, four values at a time where
// the processor has vectors: the running picks of neighbouring positions depend on each
// other, those of neighbouring lines do not.
template <class Op, std::size_t W>
void pickLanes(const float* a, const float* b, float* out) {
#if CV_SIMD128
    for (std::size_t c = 0; c < W; c += 4) cv::v_store(out + c, Op::pick(cv::v_load(a + c), cv::v_load(b + c)));
#else
    for (std::size_t c = 0; c < W; ++c) out[c] = Op::pick(a[c], b[c]);
#endif
}

// The running blocks of van Herk and Gil & Werman along W padded lines of `length`
// positions, at(j) giving position j of every line: g[j] picks over its block from the
// block's start to j, h[j] from j to the block's end. The window of output i, padded
// positions i .. i + 2r, is then h[i] picked with g[i + 2r].
template <class Op, std::size_t W, class At>
void runningBlocks(At at, std::size_t length, std::size_t k, float* g, float* h) {
    for (std::size_t b = 0; b < length; b += k) {
        const float* first = at(b);
        std::copy(first, first + W, g + b * W);
        for (std::size_t j = b + 1; j < b + k; ++j) pickLanes<Op, W>(g + (j - 1) * W, at(j), g + j * W);
        const std::size_t last = b + k - 1;
        const float* end = at(last);
        std::copy(end, end + W, h + last * W);
        for (std::size_t j = last; j-- > b;) pickLanes<Op, W>(h + (j + 1) * W, at(j), h + j * W);
    }
}

// Rows go through the blocks this many at a time, laid side by side in a buffer: value x
// of row i at position x * kRowGroup + i. Laying them there and back is done four by four
// with vector transposes where the processor has vectors. The buffers of this pass and
// the column pass below are allocated in each of OpenCV's worker threads, whose heaps the
// C library keeps for the life of the process: groups and strips are kept narrow, at a
// few per cent of the filter's time, so that those heaps stay small.
constexpr std::size_t kRowGroup = 8;

// Rows y0 .. y0 + count - 1 of src into the buffer from `to`; the lines of the group past
// count get outside values.
void layRowsSideBySide(const cv::Mat& src, int y0, std::size_t count, float outside, float* to) {
    constexpr std::size_t w = kRowGroup;
    const int n = src.cols;
    std::size_t i = 0;
#if CV_SIMD128
    for (; i + 4 <= count; i += 4) {
        const float* r0 = src.ptr<float>(y0 + static_cast<int>(i));
        const float* r1 = src.ptr<float>(y0 + static_cast<int>(i) + 1);
        const float* r2 = src.ptr<float>(y0 + static_cast<int>(i) + 2);
        const float* r3 = src.ptr<float>(y0 + static_cast<int>(i) + 3);
        int x = 0;
        for (; x + 4 <= n; x += 4) {
            cv::v_float32x4 c0, c1, c2, c3;
            cv::v_transpose4x4(cv::v_load(r0 + x), cv::v_load(r1 + x), cv::v_load(r2 + x), cv::v_load(r3 + x), c0, c1,
                               c2, c3);
            float* at = to + static_cast<std::size_t>(x) * w + i;
            cv::v_store(at, c0);
            cv::v_store(at + w, c1);
            cv::v_store(at + 2 * w, c2);
            cv::v_store(at + 3 * w, c3);
        }
        for (; x < n; ++x) {
            float* at = to + static_cast<std::size_t>(x) * w + i;
            at[0] = r0[x];
            at[1] = r1[x];
            at[2] = r2[x];
            at[3] = r3[x];
        }
    }
#endif
    for (; i < count; ++i) {
        const float* row = src.ptr<float>(y0 + static_cast<int>(i));
        for (int x = 0; x < n; ++x) to[static_cast<std::size_t>(x) * w + i] = row[x];
    }
    for (; i < w; ++i)
        for (int x = 0; x < n; ++x) to[static_cast<std::size_t>(x) * w + i] = outside;
}

template <class Op>
void filterRows(const cv::Mat& src, cv::Mat& dst, int r, const cv::Range& groups) {
    constexpr std::size_t w = kRowGroup;
    const int n = src.cols;
    const std::size_t k = static_cast<std::size_t>(2 * r + 1);
    const std::size_t length = paddedLength(n, r);
    const std::size_t front = static_cast<std::size_t>(r);
    std::vector<float> padded(length * w, Op::outside()), g(length * w), h(length * w);
    alignas(16) float lines[4][w];
    for (int group = groups.start; group < groups.end; ++group) {
        const int y0 = group * static_cast<int>(w);
        const std::size_t count = static_cast<std::size_t>(std::min(static_cast<int>(w), src.rows - y0));
        layRowsSideBySide(src, y0, count, Op::outside(), &padded[front * w]);
        runningBlocks<Op, w>([&](std::size_t j) { return &padded[j * w]; }, length, k, g.data(), h.data());
        // Every value of the rows is read above before any is written: dst may be src.
        float* rows[w];
        for (std::size_t i = 0; i < count; ++i) rows[i] = dst.ptr<float>(y0 + static_cast<int>(i));
        auto pickAt = [&](int x, float* line) {
            const std::size_t at = static_cast<std::size_t>(x);
            pickLanes<Op, w>(&h[at * w], &g[(at + 2 * front) * w], line);
        };
        int x = 0;
#if CV_SIMD128
        for (; x + 4 <= n; x += 4) {
            for (int q = 0; q < 4; ++q) pickAt(x + q, lines[q]);
            std::size_t i = 0;
            for (; i + 4 <= count; i += 4) {
                cv::v_float32x4 c0, c1, c2, c3;
                cv::v_transpose4x4(cv::v_load(lines[0] + i), cv::v_load(lines[1] + i), cv::v_load(lines[2] + i),
                                   cv::v_load(lines[3] + i), c0, c1, c2, c3);
                cv::v_store(rows[i] + x, c0);
                cv::v_store(rows[i + 1] + x, c1);
                cv::v_store(rows[i + 2] + x, c2);
                cv::v_store(rows[i + 3] + x, c3);
            }
            for (; i < count; ++i)
                for (int q = 0; q < 4; ++q) rows[i][x + q] = lines[q][i];
        }
#endif
        for (; x < n; ++x) {
            pickAt(x, lines[0]);
            for (std::size_t i = 0; i < count; ++i) rows[i][x] = lines[0][i];
        }
    }
}

// Columns go through the blocks this many at a time, straight from the image's rows. The
// last strip is filled up with outside values.
constexpr std::size_t kStripWidth = 16;

template <class Op>
void filterColumns(const cv::Mat& src, cv::Mat& dst, int r, const cv::Range& strips) {
    constexpr std::size_t w = kStripWidth;
    const int n = src.rows;
    const std::size_t k = static_cast<std::size_t>(2 * r + 1);
    const std::size_t length = paddedLength(n, r);
    const std::size_t front = static_cast<std::size_t>(r);
    std::vector<float> outside(w, Op::outside()), part(w, Op::outside()), g(length * w), h(length * w);
    alignas(16) float line[w];
    for (int s = strips.start; s < strips.end; ++s) {
        const int x = s * static_cast<int>(w);
        const std::size_t width = static_cast<std::size_t>(std::min(static_cast<int>(w), src.cols - x));
        // Row j of the padded strip: an image row or outside values.
        auto at = [&](std::size_t j) -> const float* {
            if (j < front || j - front >= static_cast<std::size_t>(n)) return outside.data();
            const float* row = src.ptr<float>(static_cast<int>(j - front)) + x;
            if (width == w) return row;
            std::copy(row, row + width, part.begin());
            return part.data();
        };
        runningBlocks<Op, w>(at, length, k, g.data(), h.data());
        // Every value of the strip is read above before any is written: dst may be src.
        for (int y = 0; y < n; ++y) {
            const std::size_t row = static_cast<std::size_t>(y);
            pickLanes<Op, w>(&h[row * w], &g[(row + 2 * front) * w], line);
            std::copy(line, line + width, dst.ptr<float>(y) + x);
        }
    }
}

// Erosion (Lesser) or dilation (Greater) by the square, clipped to the image; in place
// when dst is src.
template <class Op>
void filterSquare(const cv::Mat& src, cv::Mat& dst, int r) {
    const double n = pixelShares(src.rows, src.cols);
    const int groups = (src.rows + static_cast<int>(kRowGroup) - 1) / static_cast<int>(kRowGroup);
    cv::parallel_for_(
        cv::Range(0, groups), [&](const cv::Range& range) { filterRows<Op>(src, dst, r, range); }, n);
    const int strips = (src.cols + static_cast<int>(kStripWidth) - 1) / static_cast<int>(kStripWidth);
    cv::parallel_for_(
        cv::Range(0, strips), [&](const cv::Range& range) { filterColumns<Op>(dst, dst, r, range); }, n);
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
    // A square of one pixel opens nothing: every value less itself is +0.
    if (r == 0) {
        dst.create(src.size(), CV_32FC1);
        dst.setTo(cv::Scalar::all(0.0));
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

void erodeAlongRows(const cv::Mat& src, cv::Mat& dst, int radius) {
    CV_Assert(src.type() == CV_32FC1);
    const int r = std::min(std::max(radius, 0), src.cols);
    if (src.empty() || src.isSubmatrix() || r == 0 || !onlyOrderedValues(src)) {
        const cv::Mat element = cv::getStructuringElement(cvcompat::MORPH_RECT, cv::Size(2 * r + 1, 1), cv::Point(r, 0));
        cv::erode(src, dst, element, cv::Point(-1, -1), 1, cvcompat::BORDER_CONSTANT,
                  cv::morphologyDefaultBorderValue());
        return;
    }
    // Every value of a group of rows is read before any of it is written: in place is fine.
    if (dst.data != src.data) dst.create(src.size(), CV_32FC1);
    const int groups = (src.rows + static_cast<int>(kRowGroup) - 1) / static_cast<int>(kRowGroup);
    filterRows<Lesser>(src, dst, r, cv::Range(0, groups));
}

}  // namespace qxalgo
