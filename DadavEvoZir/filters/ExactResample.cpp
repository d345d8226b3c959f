// Bilinear resize of a white-margined picture into an 8-bit colour canvas, as cv::resize
// and convertTo make it (see ExactResample.h): the taps and weights are worked out as
// resize works them out and every product and sum is taken in the same order and precision.

#include "ExactResample.h"

#include "ThreadShares.h"

#include <opencv2/core/hal/intrin.hpp>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace qxalgo {

namespace {

// cv::resize's bilinear interpolation along one axis, from a source of `from` samples to
// `to`: per destination index the two source indices and their weights, worked out as
// resize works them out (single-precision positions, the same clamping at the ends).
struct LinearTaps {
    std::vector<int> first, second;
    std::vector<float> w0, w1;
};

LinearTaps linearTaps(int from, int to, bool clampWeights) {
    LinearTaps taps;
    taps.first.resize(static_cast<std::size_t>(to));
    taps.second.resize(static_cast<std::size_t>(to));
    taps.w0.resize(static_cast<std::size_t>(to));
    taps.w1.resize(static_cast<std::size_t>(to));
    const double scale = 1.0 / (static_cast<double>(to) / from);
    for (int d = 0; d < to; ++d) {
        float f = static_cast<float>((d + 0.5) * scale - 0.5);
        int s = cvFloor(f);
        f -= static_cast<float>(s);
        int next = s + 1;
        if (clampWeights) {
            // Columns: beyond either end the nearest source column alone.
            if (s < 0) f = 0.0f, s = 0, next = 1;
            if (s >= from - 1) f = 0.0f, s = from - 1, next = -1;
            if (next >= from) next = -1;
        } else {
            // Rows: the weights stay, the rows are clamped into the source.
            s = std::min(std::max(s, 0), from - 1);
            next = std::min(std::max(next, 0), from - 1);
        }
        const std::size_t k = static_cast<std::size_t>(d);
        taps.first[k] = s;
        taps.second[k] = next;
        taps.w0[k] = 1.0f - f;
        taps.w1[k] = f;
    }
    return taps;
}

// The destination range [begin, end) whose taps reach the source range [lo, hi).
std::pair<int, int> reachingRange(const LinearTaps& taps, int lo, int hi) {
    const int n = static_cast<int>(taps.first.size());
    auto reaches = [&](int d) {
        const std::size_t k = static_cast<std::size_t>(d);
        const int a = taps.first[k];
        const int b = taps.second[k] < 0 ? a : taps.second[k];
        return (a >= lo && a < hi) || (b >= lo && b < hi);
    };
    int begin = 0;
    while (begin < n && !reaches(begin)) ++begin;
    int end = n;
    while (end > begin && !reaches(end - 1)) --end;
    return {begin, end};
}

constexpr float kWhite16 = 65025.0f;  // white of an 8-bit level kept at 16 bits

// The picture a resize reads, at 16-bit levels: either an 8-bit colour picture brought up
// by 255 with white margins around it (the margined picture, never made), or a 16-bit
// picture as it is.
struct LevelSource {
    const cv::Mat* pixels = nullptr;
    bool eightBit = false;
    int x1 = 0, y1 = 0;       // where the pixels stand in the source
    int cols = 0, rows = 0;   // the source's size, margins included
    int channels = 3;

    bool insideRow(int r) const { return r >= y1 && r < y1 + pixels->rows; }
    float level(int r, int c, int k) const {
        const int x = c - x1;
        const int y = r - y1;
        if (y < 0 || y >= pixels->rows || x < 0 || x >= pixels->cols) return kWhite16;
        if (eightBit) return static_cast<float>(pixels->ptr<uint8_t>(y)[x * channels + k]) * 255.0f;
        return static_cast<float>(pixels->ptr<uint16_t>(y)[x * channels + k]);
    }
};

uint8_t toEightBits(uint16_t level) {
    // The 16-bit level divided by 255 and rounded, in single precision as convertTo does.
    return cv::saturate_cast<uint8_t>(static_cast<float>(level) * static_cast<float>(1.0 / 255.0));
}

void writeLevel(uint8_t* out, int x, int k, int channels, uint16_t level) {
    const uint8_t v = toEightBits(level);
    if (channels == 3) {
        out[x * 3 + k] = v;
    } else {
        out[x * 3] = out[x * 3 + 1] = out[x * 3 + 2] = v;  // grey becomes colour as GRAY2BGR makes it
    }
}

// Everything of an 8-bit colour canvas outside columns [x0, x1) of rows [y0, y1) made
// white, in bands of rows: the canvas is written once, instead of filled white first and
// then mostly written over.
void whiteOutside(cv::Mat& canvas, int x0, int x1, int y0, int y1) {
    const std::size_t rowBytes = static_cast<std::size_t>(canvas.cols) * 3;
    x0 = std::min(std::max(0, x0), canvas.cols);
    x1 = std::min(std::max(x0, x1), canvas.cols);
    const std::size_t left = static_cast<std::size_t>(x0) * 3;
    const std::size_t right = static_cast<std::size_t>(x1) * 3;
    cv::parallel_for_(cv::Range(0, canvas.rows), [&](const cv::Range& band) {
        for (int y = band.start; y < band.end; ++y) {
            uint8_t* row = canvas.ptr<uint8_t>(y);
            if (y < y0 || y >= y1 || x0 >= x1) {
                std::memset(row, 255, rowBytes);
            } else {
                std::memset(row, 255, left);
                std::memset(row + right, 255, rowBytes - right);
            }
        }
    }, qxalgo::pixelShares(canvas.rows, canvas.cols));
}

// resize's shrink to exactly half: each canvas pixel the average of a 2 x 2 block, in
// integers; the canvas pixels no block of the pixels reaches are made white.
void resampleHalves(const LevelSource& src, cv::Mat& canvas) {
    const int cn = src.channels;
    const int xa = std::max(0, src.x1 / 2), xb = std::min(canvas.cols, (src.x1 + src.pixels->cols + 1) / 2);
    const int ya = std::max(0, src.y1 / 2), yb = std::min(canvas.rows, (src.y1 + src.pixels->rows + 1) / 2);
    whiteOutside(canvas, xa, xb, ya, yb);
    for (int y = ya; y < yb; ++y) {
        uint8_t* out = canvas.ptr<uint8_t>(y);
        for (int x = xa; x < xb; ++x) {
            for (int k = 0; k < cn; ++k) {
                const double sum = static_cast<double>(src.level(2 * y, 2 * x, k)) + src.level(2 * y, 2 * x + 1, k) +
                                   src.level(2 * y + 1, 2 * x, k) + src.level(2 * y + 1, 2 * x + 1, k);
                writeLevel(out, x, k, cn, static_cast<uint16_t>((static_cast<int>(sum) + 2) >> 2));
            }
        }
    }
}

// Per canvas column of a span starting at column `first`: where its taps stand in a row of
// the pixels (in samples; -1 for the white margin), whether it has a second tap, and its
// weights. The columns [inner, innerEnd) (counted from `first`) have both taps in the
// pixels, the second one pixel after the first: the run the fast loops take; the few
// columns on either side of it (white margin, a single tap) take the general one.
struct ColumnTaps {
    int first = 0;
    std::vector<int> a, b;
    std::vector<uint8_t> single;
    std::vector<float> weights;  // w0, w1 of each column in turn
    float w0(std::size_t d) const { return weights[2 * d]; }
    float w1(std::size_t d) const { return weights[2 * d + 1]; }
    std::size_t inner = 0, innerEnd = 0;
};

ColumnTaps columnTaps(const LevelSource& src, const LinearTaps& across, std::pair<int, int> xs) {
    const int cn = src.channels;
    const std::size_t span = static_cast<std::size_t>(xs.second - xs.first);
    ColumnTaps taps;
    taps.first = xs.first;
    taps.a.resize(span);
    taps.b.resize(span);
    taps.single.resize(span);
    taps.weights.resize(2 * span);
    auto sampleAt = [&](int c) {
        const int x = c - src.x1;
        return x >= 0 && x < src.pixels->cols ? x * cn : -1;
    };
    std::vector<uint8_t> inner(span);
    for (std::size_t d = 0; d < span; ++d) {
        const std::size_t t = static_cast<std::size_t>(xs.first) + d;
        taps.a[d] = sampleAt(across.first[t]);
        taps.single[d] = across.second[t] < 0;
        taps.b[d] = taps.single[d] ? -1 : sampleAt(across.second[t]);
        taps.weights[2 * d] = across.w0[t];
        taps.weights[2 * d + 1] = across.w1[t];
        inner[d] = !taps.single[d] && taps.a[d] >= 0 && taps.b[d] == taps.a[d] + cn;
    }
    // The taps only move right from column to column, so the inner columns are one run;
    // were they not, every column would take the general loop.
    std::size_t begin = 0;
    while (begin < span && !inner[begin]) ++begin;
    std::size_t end = begin;
    while (end < span && inner[end]) ++end;
    bool run = true;
    for (std::size_t d = end; d < span; ++d) run = run && !inner[d];
    taps.inner = run ? begin : 0;
    taps.innerEnd = run ? end : 0;
    return taps;
}

// The samples of the row of the pixels `y` as 16-bit levels in single precision: an 8-bit
// level times 255 (exact in a float, as is every 16-bit level).
void rowLevels(const LevelSource& src, int y, float* levels) {
    const std::size_t n = static_cast<std::size_t>(src.pixels->cols) * static_cast<std::size_t>(src.channels);
    std::size_t i = 0;
    if (src.eightBit) {
        const uint8_t* bytes = src.pixels->ptr<uint8_t>(y);
#if CV_SIMD128
        // Eight bytes at a time (v_load_expand_q would read four through a misaligned int).
        const cv::v_float32x4 unit = cv::v_setall_f32(255.0f);
        for (; i + 8 <= n; i += 8) {
            cv::v_uint32x4 lo, hi;
            cv::v_expand(cv::v_load_expand(bytes + i), lo, hi);
            cv::v_store(levels + i, cv::v_cvt_f32(cv::v_reinterpret_as_s32(lo)) * unit);
            cv::v_store(levels + i + 4, cv::v_cvt_f32(cv::v_reinterpret_as_s32(hi)) * unit);
        }
#endif
        for (; i < n; ++i) levels[i] = static_cast<float>(bytes[i]) * 255.0f;
    } else {
        const uint16_t* words = src.pixels->ptr<uint16_t>(y);
#if CV_SIMD128
        for (; i + 4 <= n; i += 4)
            cv::v_store(levels + i, cv::v_cvt_f32(cv::v_reinterpret_as_s32(cv::v_load_expand(words + i))));
#endif
        for (; i < n; ++i) levels[i] = static_cast<float>(words[i]);
    }
}

// One source row r resampled across the span, as resize's first pass makes it: per sample
// p = level_a * w0, q = level_b * w1, p + q (or level_a * 1 for a single tap), with white
// for the margin. `levels` holds room for the row's samples and 4 more; `line` for the
// span's samples and 4 more (the colour loop writes a fourth sample, the next column's
// first, before that column is written).
void resampleRowAcross(const LevelSource& src, const ColumnTaps& taps, int r, float* levels, float* line) {
    const int cn = src.channels;
    const int y = r - src.y1;
    const bool margin = y < 0 || y >= src.pixels->rows;
    const std::size_t span = taps.a.size();
    auto general = [&](std::size_t from, std::size_t to) {
        auto level = [&](int at) { return margin || at < 0 ? kWhite16 : levels[at]; };
        for (std::size_t d = from; d < to; ++d) {
            const int a = taps.a[d];
            const int b = taps.b[d];
            float* out = line + d * static_cast<std::size_t>(cn);
            if (taps.single[d]) {
                for (int k = 0; k < cn; ++k) out[k] = level(a < 0 ? -1 : a + k) * 1.0f;
                continue;
            }
            const float w0 = taps.w0(d);
            const float w1 = taps.w1(d);
            for (int k = 0; k < cn; ++k) {
                const float p = level(a < 0 ? -1 : a + k) * w0;
                const float q = level(b < 0 ? -1 : b + k) * w1;
                out[k] = p + q;
            }
        }
    };
    if (margin) {
        general(0, span);
        return;
    }
    rowLevels(src, y, levels);
    const std::size_t begin = taps.inner;
    const std::size_t end = taps.innerEnd;
    general(0, begin);
    std::size_t d = begin;
    if (cn == 3) {
#if CV_SIMD128
        // Both taps' three samples at once (and one sample more, written over later).
        for (; d < end; ++d) {
            const float* at = levels + taps.a[d];
            const cv::v_float32x4 p = cv::v_load(at) * cv::v_setall_f32(taps.w0(d));
            const cv::v_float32x4 q = cv::v_load(at + 3) * cv::v_setall_f32(taps.w1(d));
            cv::v_store(line + 3 * d, p + q);
        }
#endif
        for (; d < end; ++d) {
            const float* at = levels + taps.a[d];
            const float w0 = taps.w0(d);
            const float w1 = taps.w1(d);
            for (int k = 0; k < 3; ++k) {
                const float p = at[k] * w0;
                const float q = at[k + 3] * w1;
                line[3 * d + k] = p + q;
            }
        }
    } else {
#if CV_SIMD128
        // Four columns at once: the two taps of two columns in each vector, times their
        // weights, then the first products and the second products gathered and added.
        for (; d + 4 <= end; d += 4) {
            const cv::v_float32x4 x =
                cv::v_load_halves(levels + taps.a[d], levels + taps.a[d + 1]) * cv::v_load(&taps.weights[2 * d]);
            const cv::v_float32x4 z =
                cv::v_load_halves(levels + taps.a[d + 2], levels + taps.a[d + 3]) * cv::v_load(&taps.weights[2 * d + 4]);
            cv::v_float32x4 lo, hi, p, q;
            cv::v_zip(x, z, lo, hi);
            cv::v_zip(lo, hi, p, q);
            cv::v_store(line + d, p + q);
        }
#endif
        for (; d < end; ++d) {
            const float* at = levels + taps.a[d];
            const float p = at[0] * taps.w0(d);
            const float q = at[1] * taps.w1(d);
            line[d] = p + q;
        }
    }
    general(end, span);
}

// One canvas row from its two resampled source rows, as resize's second pass and the
// conversion to 8 bits make it: level = saturate_cast<uint16_t>(top * b0 + bottom * b1),
// then saturate_cast<uint8_t>(level * (1 / 255.f)), written as colour (grey repeated).
template <int Channels>
void resampleRowDown(const float* top, const float* bottom, float b0, float b1, std::size_t n, uint8_t* out) {
    const float toEight = static_cast<float>(1.0 / 255.0);
    std::size_t i = 0;
#if CV_SIMD128
    // Rounding after clamping to [0, 65535] is clamping after rounding, as 0 and 65535 are
    // whole: the level saturate_cast gives (the sums are far below where cvRound fails).
    const cv::v_float32x4 vb0 = cv::v_setall_f32(b0), vb1 = cv::v_setall_f32(b1);
    const cv::v_float32x4 zero = cv::v_setzero_f32(), most = cv::v_setall_f32(65535.0f);
    const cv::v_float32x4 scale = cv::v_setall_f32(toEight);
    auto eightOf = [&](std::size_t at) {
        const cv::v_float32x4 p = cv::v_load(top + at) * vb0;
        const cv::v_float32x4 q = cv::v_load(bottom + at) * vb1;
        const cv::v_int32x4 level = cv::v_round(cv::v_min(cv::v_max(p + q, zero), most));
        return cv::v_round(cv::v_cvt_f32(level) * scale);
    };
    for (; i + 16 <= n; i += 16) {
        const cv::v_int16x8 lo = cv::v_pack(eightOf(i), eightOf(i + 4));
        const cv::v_int16x8 hi = cv::v_pack(eightOf(i + 8), eightOf(i + 12));
        const cv::v_uint8x16 eight = cv::v_pack_u(lo, hi);
        if (Channels == 3) {
            cv::v_store(out + i, eight);
        } else {
            cv::v_store_interleave(out + 3 * i, eight, eight, eight);
        }
    }
#endif
    for (; i < n; ++i) {
        const float p = top[i] * b0;
        const float q = bottom[i] * b1;
        const uint16_t level = cv::saturate_cast<uint16_t>(p + q);
        const uint8_t eight = cv::saturate_cast<uint8_t>(static_cast<float>(level) * toEight);
        if (Channels == 3) {
            out[i] = eight;
        } else {
            out[3 * i] = out[3 * i + 1] = out[3 * i + 2] = eight;
        }
    }
}

// cv::resize of the source to the canvas's size with bilinear interpolation, at 16-bit
// levels, each result brought to 8 bits: only the canvas pixels whose interpolation reaches
// the pixels are computed, the rest is made white (the canvas comes unfilled, 8-bit colour).
void resampleInto(const LevelSource& src, cv::Mat& canvas) {
    CV_Assert(canvas.type() == CV_8UC3);
    CV_Assert(src.channels == 1 || src.channels == 3);
    const int width = canvas.cols;
    const int height = canvas.rows;
    const int cn = src.channels;
    const double scaleX = 1.0 / (static_cast<double>(width) / src.cols);
    const double scaleY = 1.0 / (static_cast<double>(height) / src.rows);
    if (std::abs(scaleX - 2.0) < DBL_EPSILON && std::abs(scaleY - 2.0) < DBL_EPSILON) {
        resampleHalves(src, canvas);
        return;
    }

    const LinearTaps across = linearTaps(src.cols, width, true);
    const LinearTaps down = linearTaps(src.rows, height, false);
    const std::pair<int, int> xs = reachingRange(across, src.x1, src.x1 + src.pixels->cols);
    const std::pair<int, int> ys = reachingRange(down, src.y1, src.y1 + src.pixels->rows);
    if (xs.first >= xs.second || ys.first >= ys.second) {
        whiteOutside(canvas, 0, 0, 0, 0);
        return;
    }
    whiteOutside(canvas, xs.first, xs.second, ys.first, ys.second);
    const int span = xs.second - xs.first;
    const std::size_t lineLength = static_cast<std::size_t>(span) * static_cast<std::size_t>(cn);
    const std::size_t rowLength = static_cast<std::size_t>(src.pixels->cols) * static_cast<std::size_t>(cn);
    const ColumnTaps taps = columnTaps(src, across, xs);

    // Bands of rows on OpenCV's threads; every pixel is computed as on one thread.
    const double shares = qxalgo::pixelShares(ys.second - ys.first, span);
    cv::parallel_for_(cv::Range(ys.first, ys.second), [&](const cv::Range& band) {
        // Each source row is resampled once per band: the two highest rows fetched are
        // kept, and the second row of a destination row is its first or the one below.
        // One buffer: the two lines, then the levels of the row being resampled, each
        // with room for 4 samples more.
        std::vector<float> buffer(2 * (lineLength + 4) + rowLength + 4, 0.0f);
        float* lines[2] = {buffer.data(), buffer.data() + lineLength + 4};
        float* levels = buffer.data() + 2 * (lineLength + 4);
        int held[2] = {-1, -1};
        auto row = [&](int r) -> const float* {
            for (int b = 0; b < 2; ++b)
                if (held[b] == r) return lines[b];
            const int b = held[0] < held[1] ? 0 : 1;
            resampleRowAcross(src, taps, r, levels, lines[b]);
            held[b] = r;
            return lines[b];
        };
        for (int y = band.start; y < band.end; ++y) {
            const std::size_t t = static_cast<std::size_t>(y);
            const float* top = row(down.first[t]);
            const float* bottom = row(down.second[t]);
            uint8_t* out = canvas.ptr<uint8_t>(y) + static_cast<std::size_t>(xs.first) * 3;
            if (cn == 3) {
                resampleRowDown<3>(top, bottom, down.w0[t], down.w1[t], lineLength, out);
            } else {
                resampleRowDown<1>(top, bottom, down.w0[t], down.w1[t], lineLength, out);
            }
        }
    }, shares);
}

}  // namespace

void resizeOntoEightBitCanvas(const cv::Mat& pixels, cv::Point at, cv::Size sourceSize, cv::Mat& canvas) {
    CV_Assert(canvas.type() == CV_8UC3);
    CV_Assert(pixels.type() == CV_8UC3 || pixels.type() == CV_16UC1 || pixels.type() == CV_16UC3);
    LevelSource levels;
    levels.pixels = &pixels;
    levels.eightBit = pixels.depth() == CV_8U;
    levels.x1 = at.x;
    levels.y1 = at.y;
    levels.cols = sourceSize.width;
    levels.rows = sourceSize.height;
    levels.channels = pixels.channels();
    resampleInto(levels, canvas);
}

}  // namespace qxalgo
