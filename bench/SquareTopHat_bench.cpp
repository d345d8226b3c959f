// The square top-hat of a 2000 x 1500 float image, as the quantification makes it for its
// rolling background, with OpenCV's default threads and with one; OpenCV's morphology of
// the same image beside it.
#include "SquareTopHat.h"

#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace {

const cv::Mat& picture() {
    static const cv::Mat m = [] {
        cv::Mat p(1500, 2000, CV_32FC1);
        cv::RNG random(11);
        random.fill(p, cv::RNG::UNIFORM, 0.0, 65535.0);
        // Whole grey levels, as a 16-bit file gives.
        p.convertTo(p, CV_16U);
        p.convertTo(p, CV_32F);
        return p;
    }();
    return m;
}

void BM_SquareTopHat(benchmark::State& state) {
    const int radius = static_cast<int>(state.range(0));
    const int threads = static_cast<int>(state.range(1));
    const int before = cv::getNumThreads();
    if (threads > 0) cv::setNumThreads(threads);
    cv::Mat out;
    for (auto _ : state) {
        qxalgo::squareTopHat(picture(), radius, out);
        benchmark::DoNotOptimize(out.data);
    }
    cv::setNumThreads(before);
}
BENCHMARK(BM_SquareTopHat)
    ->Args({30, 0})
    ->Args({30, 1})
    ->Args({150, 0})
    ->ArgNames({"radius", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_OpenCvTopHat(benchmark::State& state) {
    const int radius = static_cast<int>(state.range(0));
    const cv::Mat element = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * radius + 1, 2 * radius + 1));
    cv::Mat out;
    for (auto _ : state) {
        cv::morphologyEx(picture(), out, cv::MORPH_TOPHAT, element, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
                         cv::morphologyDefaultBorderValue());
        benchmark::DoNotOptimize(out.data);
    }
}
BENCHMARK(BM_OpenCvTopHat)->Arg(30)->ArgName("radius")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
