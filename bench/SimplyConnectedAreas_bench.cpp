// Connected areas with their bounding rectangles on a 3000 x 2000 mask, beside OpenCV's
// labelling with statistics on the same mask: smooth blobs, and raw noise (many small
// areas and many touches between provisional labels).
#include "SimplyConnectedAreas.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <benchmark/benchmark.h>

#include <vector>

namespace {

const int kWidth = 3000;
const int kHeight = 2000;

cv::Mat noise(double density) {
    cv::Mat values(kHeight, kWidth, CV_32FC1);
    cv::RNG rng(20260);
    rng.fill(values, cv::RNG::UNIFORM, 0.0, 1.0);
    cv::Mat mask;
    cv::compare(values, density, mask, cv::CMP_LT);
    return mask;
}

// Blurred noise cut at its mean: round blobs of a few dozen pixels across, a few thousand
// of them.
cv::Mat blobs() {
    cv::Mat values(kHeight, kWidth, CV_32FC1);
    cv::RNG rng(20261);
    rng.fill(values, cv::RNG::UNIFORM, 0.0, 1.0);
    cv::GaussianBlur(values, values, cv::Size(0, 0), 6.0);
    cv::Mat mask;
    cv::compare(values, cv::mean(values)[0] + 0.004, mask, cv::CMP_GT);
    return mask;
}

const cv::Mat& mask(int kind) {
    static const cv::Mat smooth = blobs();
    static const cv::Mat raw = noise(0.5);
    return kind == 0 ? smooth : raw;
}

// range(0): 0 blobs, 1 noise; range(1): connectivity 4 or 8.
void BM_SimplyConnectedAreas_Rects(benchmark::State& state) {
    const cv::Mat& m = mask(static_cast<int>(state.range(0)));
    qxalgo::SimplyConnectedAreas areas(&qxalgo::SimplyConnectedAreas::isNonZero, state.range(1) == 4);
    std::vector<cv::Rect> rects;
    int64_t count = 0;
    for (auto _ : state) {
        count = areas.search_all_rects(m, rects);
        benchmark::DoNotOptimize(rects.data());
        areas.clear_memory();
    }
    state.counters["areas"] = static_cast<double>(count);
    state.SetItemsProcessed(state.iterations() * m.total());
}

// range(2): OpenCV's worker threads, 1 or its default (0); the labelling above is
// single-threaded.
void BM_OpenCv_ConnectedComponentsWithStats(benchmark::State& state) {
    const cv::Mat& m = mask(static_cast<int>(state.range(0)));
    const int savedThreads = cv::getNumThreads();
    if (state.range(2) == 1) cv::setNumThreads(1);
    cv::Mat labels, stats, centroids;
    int count = 0;
    for (auto _ : state) {
        count = cv::connectedComponentsWithStats(m, labels, stats, centroids, static_cast<int>(state.range(1)), CV_32S);
        benchmark::DoNotOptimize(stats.data);
    }
    cv::setNumThreads(savedThreads);
    state.counters["areas"] = count - 1;
    state.SetItemsProcessed(state.iterations() * m.total());
}

}  // namespace

// Wall time: OpenCV's labelling may run on several threads.
BENCHMARK(BM_SimplyConnectedAreas_Rects)->ArgsProduct({{0, 1}, {4, 8}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenCv_ConnectedComponentsWithStats)
    ->ArgsProduct({{0, 1}, {4, 8}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
