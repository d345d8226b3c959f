// The image functions on a 4096 x 3072 grey picture, each beside its OpenCV counterpart.
// OpenCV runs on one thread, as the library does, so that the figures compare the loops
// and not the number of cores.
#include "image_function.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

using Bitmap_Image::Image;

// The picture holds 4096 x 3072 = 12,582,912 one-byte pixels, and perPicture reports its byte
// count from these same two constants, so changing them changes every throughput figure.
const int kWidth = 4096;
const int kHeight = 3072;

// Values are uniform in [0, 256) with an exclusive upper bound, so every byte from 0 to 255 can
// occur. A fixed seed gives the same picture on every run, so the library and OpenCV always see
// identical input.
cv::Mat randomPicture(uint64_t seed) {
    cv::Mat mat(kHeight, kWidth, CV_8UC1);
    cv::RNG(seed).fill(mat, cv::RNG::UNIFORM, 0, 256);
    return mat;
}

// The destination is stepped by rowSize() rather than by the width, and only mat.cols bytes are
// copied into each row, so any bytes past the width in an Image row are left as constructed.
Image toImage(const cv::Mat& mat) {
    Image image(static_cast<uint32_t>(mat.cols), static_cast<uint32_t>(mat.rows), 1, 1);
    for (int r = 0; r < mat.rows; ++r) std::memcpy(image.data() + static_cast<size_t>(r) * image.rowSize(), mat.ptr(r), mat.cols);
    return image;
}

// Members are initialised in declaration order, so a and b are filled before imageA and imageB
// copy them. Each output buffer is allocated once here, so the timed loops measure only the
// operation and not allocation.
struct Pictures {
    cv::Mat a = randomPicture(1), b = randomPicture(2), out = cv::Mat(kHeight, kWidth, CV_8UC1);
    Image imageA = toImage(a), imageB = toImage(b), imageOut = Image(kWidth, kHeight);
    std::vector<uint8_t> table;
    cv::Mat tableMat = cv::Mat(1, 256, CV_8UC1);
    Pictures() {
        // This runs inside the first benchmark to call pictures(), before that benchmark's timed
        // loop, so every OpenCV figure is taken with one thread.
        cv::setNumThreads(1);
        cv::RNG(3).fill(tableMat, cv::RNG::UNIFORM, 0, 256);
        // The vector copies the same 256 random bytes as tableMat, so both lookup-table benchmarks
        // map through one identical table.
        table.assign(tableMat.begin<uint8_t>(), tableMat.end<uint8_t>());
    }
};

Pictures& pictures() {
    // A function-local static builds the roughly 12 MB pictures on the first call only. That cost
    // stays outside every timed loop, and all benchmarks share the same buffers.
    static Pictures p;
    return p;
}

void perPicture(benchmark::State& state) {
    // Each iteration counts as one whole picture, 12,582,912 bytes, whatever region the benchmark
    // actually touches; the product is formed in int64_t after the cast.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kWidth * kHeight);
}

// Each expansion defines a library and an OpenCV benchmark on the same two inputs, both writing
// into the preallocated output, and registers both with microsecond units.
#define TWO_INPUT_PAIR(name, opencvCall)                                                  \
    void BM_##name##_library(benchmark::State& state) {                                   \
        Pictures& p = pictures();                                                         \
        for (auto _ : state) Image_Function::name(p.imageA, p.imageB, p.imageOut);        \
        perPicture(state);                                                                \
    }                                                                                     \
    void BM_##name##_opencv(benchmark::State& state) {                                    \
        Pictures& p = pictures();                                                         \
        for (auto _ : state) opencvCall(p.a, p.b, p.out);                                 \
        perPicture(state);                                                                \
    }                                                                                     \
    BENCHMARK(BM_##name##_library)->Unit(benchmark::kMicrosecond);                        \
    BENCHMARK(BM_##name##_opencv)->Unit(benchmark::kMicrosecond);

// These wrappers give each OpenCV call the plain (a, b, out) signature that TWO_INPUT_PAIR calls
// it with.
void opencvMax(const cv::Mat& a, const cv::Mat& b, cv::Mat& out) { cv::max(a, b, out); }
void opencvMin(const cv::Mat& a, const cv::Mat& b, cv::Mat& out) { cv::min(a, b, out); }
void opencvSubtract(const cv::Mat& a, const cv::Mat& b, cv::Mat& out) { cv::subtract(a, b, out); }
void opencvAnd(const cv::Mat& a, const cv::Mat& b, cv::Mat& out) { cv::bitwise_and(a, b, out); }
void opencvOr(const cv::Mat& a, const cv::Mat& b, cv::Mat& out) { cv::bitwise_or(a, b, out); }
void opencvXor(const cv::Mat& a, const cv::Mat& b, cv::Mat& out) { cv::bitwise_xor(a, b, out); }
void opencvAbsdiff(const cv::Mat& a, const cv::Mat& b, cv::Mat& out) { cv::absdiff(a, b, out); }

// Each line expands to BM_<name>_library and BM_<name>_opencv plus their registrations.
TWO_INPUT_PAIR(AbsoluteDifference, opencvAbsdiff)
TWO_INPUT_PAIR(Subtract, opencvSubtract)
TWO_INPUT_PAIR(BitwiseAnd, opencvAnd)
TWO_INPUT_PAIR(BitwiseOr, opencvOr)
TWO_INPUT_PAIR(BitwiseXor, opencvXor)
TWO_INPUT_PAIR(Maximum, opencvMax)
TWO_INPUT_PAIR(Minimum, opencvMin)

#define PAIR(name, libraryBody, opencvBody)                                               \
    void BM_##name##_library(benchmark::State& state) {                                   \
        Pictures& p = pictures();                                                         \
        for (auto _ : state) {                                                            \
            libraryBody;                                                                  \
        }                                                                                 \
        perPicture(state);                                                                \
    }                                                                                     \
    void BM_##name##_opencv(benchmark::State& state) {                                    \
        Pictures& p = pictures();                                                         \
        for (auto _ : state) {                                                            \
            opencvBody;                                                                   \
        }                                                                                 \
        perPicture(state);                                                                \
    }                                                                                     \
    BENCHMARK(BM_##name##_library)->Unit(benchmark::kMicrosecond);                        \
    BENCHMARK(BM_##name##_opencv)->Unit(benchmark::kMicrosecond);

PAIR(Invert, Image_Function::Invert(p.imageA, p.imageOut), cv::bitwise_not(p.a, p.out))
PAIR(LookupTable, Image_Function::LookupTable(p.imageA, p.imageOut, p.table), cv::LUT(p.a, p.tableMat, p.out))
void opencvGamma(const cv::Mat& in, cv::Mat& out) {
    // The table is rebuilt inside every timed call, so its cost is part of the OpenCV figure. For
    // i = 128: (128/255)^0.45 * 255 ≈ 187, which saturate_cast rounds into a byte.
    cv::Mat lut(1, 256, CV_8UC1);
    for (int i = 0; i < 256; ++i) lut.at<uint8_t>(i) = cv::saturate_cast<uint8_t>(std::pow(i / 255.0, 0.45) * 255.0);
    cv::LUT(in, lut, out);
}
PAIR(GammaCorrection, Image_Function::GammaCorrection(p.imageA, p.imageOut, 1.0, 0.45), opencvGamma(p.a, p.out))
PAIR(Normalize, Image_Function::Normalize(p.imageA, 0, 0, p.imageOut, 0, 0, 2048, 3072),
     cv::normalize(p.a(cv::Rect(0, 0, 2048, 3072)), p.out, 0, 255, cv::NORM_MINMAX))
PAIR(Sum, benchmark::DoNotOptimize(Image_Function::Sum(p.imageA)), benchmark::DoNotOptimize(cv::sum(p.a)))
void opencvColumnSums(const cv::Mat& in) {
    // Reducing along dimension 0 collapses the rows into one sum per column, giving 4096 values.
    // CV_32S is wide enough, since a column of 3072 bytes sums to at most 3072 * 255 = 783,360.
    cv::Mat sums;
    cv::reduce(in, sums, 0, cv::REDUCE_SUM, CV_32S);
    benchmark::DoNotOptimize(sums.data);
}
PAIR(ProjectionProfileColumns, benchmark::DoNotOptimize(Image_Function::ProjectionProfile(p.imageA, true)),
     opencvColumnSums(p.a))
PAIR(Copy, Image_Function::Copy(p.imageA, 0, 0, p.imageOut, 0, 0, kWidth, kHeight), p.a.copyTo(p.out))
PAIR(Fill, Image_Function::Fill(p.imageOut, 0, 0, kWidth, kHeight, 7), p.out.setTo(7))
PAIR(IsEqual, benchmark::DoNotOptimize(Image_Function::IsEqual(p.imageA, p.imageA)),
     benchmark::DoNotOptimize(cv::countNonZero(p.a != p.a) == 0))
PAIR(FlipBoth, Image_Function::Flip(p.imageA, p.imageOut, true, true), cv::flip(p.a, p.out, -1))

void BM_Transpose_library(benchmark::State& state) {
    Pictures& p = pictures();
    // A transpose needs a 3072-wide, 4096-high output, which the shared imageOut does not have, so
    // this one is allocated outside the loop.
    Image out(kHeight, kWidth);
    for (auto _ : state) Image_Function::Transpose(p.imageA, out);
    perPicture(state);
}
void BM_Transpose_opencv(benchmark::State& state) {
    Pictures& p = pictures();
    // cv::transpose allocates out on the first iteration and reuses it afterwards, because the
    // shape never changes.
    cv::Mat out;
    for (auto _ : state) cv::transpose(p.a, out);
    perPicture(state);
}
BENCHMARK(BM_Transpose_library)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Transpose_opencv)->Unit(benchmark::kMicrosecond);

// Halving and doubling, nearest neighbour.
void BM_Resize_library(benchmark::State& state) {
    Pictures& p = pictures();
    // Argument 0 means halving (2048 x 1536); any other value multiplies both sides, so 2 gives
    // 8192 x 6144. Throughput still counts the input pixels.
    const uint32_t factor = static_cast<uint32_t>(state.range(0));
    Image out = factor == 0 ? Image(kWidth / 2, kHeight / 2) : Image(kWidth * factor, kHeight * factor);
    for (auto _ : state) Image_Function::Resize(p.imageA, out);
    perPicture(state);
}
void BM_Resize_opencv(benchmark::State& state) {
    Pictures& p = pictures();
    const int factor = static_cast<int>(state.range(0));
    // Gives the same output sizes as the library side for each argument.
    const cv::Size size = factor == 0 ? cv::Size(kWidth / 2, kHeight / 2) : cv::Size(kWidth * factor, kHeight * factor);
    cv::Mat out;
    for (auto _ : state) cv::resize(p.a, out, size, 0, 0, cv::INTER_NEAREST);
    perPicture(state);
}
BENCHMARK(BM_Resize_library)->Arg(0)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Resize_opencv)->Arg(0)->Arg(2)->Unit(benchmark::kMicrosecond);

void opencvRotate(const cv::Mat& in, cv::Mat& out) {
    // Rotates by 0.3 radians about (2047.5, 1535.5), the centre of a 4096 x 3072 grid. The
    // translation terms keep that centre fixed: c*2047.5 + s*1535.5 + (2047.5 - 2047.5c - 1535.5s)
    // = 2047.5.
    const double s = std::sin(0.3), c = std::cos(0.3);
    const cv::Mat map = (cv::Mat_<double>(2, 3) << c, s, 2047.5 - 2047.5 * c - 1535.5 * s, -s, c,
                         1535.5 + 2047.5 * s - 1535.5 * c);
    // WARP_INVERSE_MAP makes the matrix map output coordinates to input ones. Output pixels whose
    // source lies outside the picture take the constant border value.
    cv::warpAffine(in, out, map, in.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT);
}
void opencvShift(const cv::Mat& in, cv::Mat& out) {
    // Without the inverse flag the matrix moves content by +10.25 in x and -3.5 in y; the
    // fractional offsets force bilinear blending between neighbours.
    const cv::Mat map = (cv::Mat_<double>(2, 3) << 1, 0, 10.25, 0, 1, -3.5);
    cv::warpAffine(in, out, map, in.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT);
}
PAIR(Rotate, Image_Function::Rotate(p.imageA, 2047.5, 1535.5, p.imageOut, 2047.5, 1535.5, 0.3), opencvRotate(p.a, p.out))
PAIR(Shift, Image_Function::Shift(p.imageA, p.imageOut, 10.25, -3.5), opencvShift(p.a, p.out))

}  // namespace
