// The export's canvas step alone, on one thread: a picture resampled onto the canvas of
// the export size (placeOnExportCanvas with white margins, resizeOntoExportCanvas
// without), as the pipeline runs it on each picture.
#include "Image.h"
#include "ImageExport.h"
#include "ScopedState.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

namespace {

cv::Mat eightBitColour() {
    static const cv::Mat m = [] {
        cv::Mat c(1500, 2000, CV_8UC3);
        cv::RNG rng(3);
        rng.fill(c, cv::RNG::UNIFORM, 0, 256);
        return c;
    }();
    return m;
}

cv::Mat sixteenBitGrey() {
    static const cv::Mat m = [] {
        cv::Mat g(1500, 2000, CV_16UC1);
        cv::RNG rng(4);
        rng.fill(g, cv::RNG::UNIFORM, 0, 65536);
        return g;
    }();
    return m;
}

// Times step(picture) on a fresh picture holding source, on one thread, and reports the
// canvas pixels made per second.
template <typename Step>
void timeCanvasStep(benchmark::State& state, const cv::Mat& source, cv::Size target, const Step& step) {
    const testsupport::ScopedThreads one(1);
    for (auto _ : state) {
        state.PauseTiming();
        qxalgo::Image picture;
        qxalgo::storeMat(source, picture);
        state.ResumeTiming();
        if (!step(picture)) state.SkipWithError("not placed");
        benchmark::DoNotOptimize(picture);
    }
    state.counters["Mpx/s"] = benchmark::Counter(static_cast<double>(target.area()) * 1e-6 * state.iterations(),
                                                 benchmark::Counter::kIsRate);
}

// range(0), range(1): the margins across and down on each side.
void BM_PlaceEightBitColourWithMargins(benchmark::State& state) {
    const int across = static_cast<int>(state.range(0));
    const int down = static_cast<int>(state.range(1));
    const Export::Offset offset{across, across, down, down};
    const cv::Size target(2008, 1535);
    timeCanvasStep(state, eightBitColour(), target, [&](qxalgo::Image& picture) {
        Export::placeOnExportCanvas(picture, offset, target);
        return true;
    });
}
// Grows a little (2000 + 2 * 2 across) and shrinks a little (2000 + 2 * 20).
BENCHMARK(BM_PlaceEightBitColourWithMargins)->Args({2, 10})->Args({20, 30})->Unit(benchmark::kMillisecond);

// range(0), range(1): the canvas size.
void BM_ResizeSixteenBitGrey(benchmark::State& state) {
    const cv::Size target(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    timeCanvasStep(state, sixteenBitGrey(), target,
                   [&](qxalgo::Image& picture) { return Export::resizeOntoExportCanvas(picture, target); });
}
BENCHMARK(BM_ResizeSixteenBitGrey)->Args({2008, 1506})->Args({1900, 1425})->Unit(benchmark::kMillisecond);

// The same 8-bit colour picture resized without margins (the pipeline's other 8-bit path).
void BM_ResizeEightBitColour(benchmark::State& state) {
    const cv::Size target(2008, 1506);
    timeCanvasStep(state, eightBitColour(), target,
                   [&](qxalgo::Image& picture) { return Export::resizeOntoExportCanvas(picture, target, true); });
}
BENCHMARK(BM_ResizeEightBitColour)->Unit(benchmark::kMillisecond);

}  // namespace
