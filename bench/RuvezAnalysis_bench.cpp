// The rolling-ball re-quantification of a gel of 20 lanes x 1500 rows, in one thread and
// on OpenCV's threads.
#include "RuvezAnalysis.h"
#include "SyntheticCapture.h"

#include <benchmark/benchmark.h>

#include <time.h>

#include <cmath>

namespace {

using BandLane2D = qxalgo::BandLaneDetection::BandLane2D;

struct Gel {
    qxalgo::Image image;
    std::vector<BandLane2D> lanes;
    qxalgo::BandLaneDetection::ROI frame;
    cv::Mat pixels;
};

const Gel& gel() {
    static const Gel g = [] {
        testsupport::CapturePlan plan;
        plan.width = 1400;
        plan.height = 1500;
        plan.background = 6000;
        plan.gradientY = 2.0;
        plan.noise = 0.5;
        testsupport::FramePlan membrane;
        membrane.width = plan.width;
        membrane.height = plan.height;
        membrane.numLanes = 20;
        membrane.bandsPerLane = 8;
        plan.frames = {membrane};
        const testsupport::Capture capture = testsupport::generateCapture(plan);
        Gel out;
        out.pixels = capture.channels.at(0);
        qxalgo::storeMat(out.pixels, out.image);
        const testsupport::TrueFrame& truth = capture.frames.at(0);
        out.frame = {truth.x1, truth.y1, truth.x2, truth.y2};
        for (const testsupport::TrueLane& tl : truth.lanes) {
            BandLane2D lane;
            lane.lane.x1 = static_cast<int>(std::lround(tl.xTop));
            lane.lane.x2 = static_cast<int>(std::lround(tl.xBottom));
            lane.lane.y1 = truth.y1;
            lane.lane.y2 = truth.y2;
            lane.lane.width = static_cast<int>(tl.width);
            for (const testsupport::TrueBand& tb : tl.bands) {
                qxalgo::BandLaneDetection::Band2D band;
                band.x1 = tb.x1;
                band.y1 = tb.y1;
                band.x2 = tb.x2;
                band.y2 = tb.y2;
                band.band_s_x = 1.0;
                lane.bands.push_back(band);
            }
            out.lanes.push_back(lane);
        }
        return out;
    }();
    return g;
}

// Processor time of the whole process, OpenCV's worker threads included.
double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Runs body once per iteration with OpenCV limited to the given threads; the counter
// cpu_ms is the processor time of one iteration over every thread.
template <typename Body>
void timedWithThreads(benchmark::State& state, int threads, const Body& body) {
    const int saved = cv::getNumThreads();
    cv::setNumThreads(threads);
    double cpu = 0.0;
    for (auto _ : state) {
        const double start = cpuSeconds();
        body();
        cpu += cpuSeconds() - start;
    }
    cv::setNumThreads(saved);
    state.counters["cpu_ms"] = 1e3 * cpu / static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(gel().lanes.size()));
}

// The whole band re-measurement: decoding, profiles, baselines, subtraction, measures;
// ball radius and OpenCV threads.
void BM_AnalyisRBBG(benchmark::State& state) {
    const Gel& g = gel();
    timedWithThreads(state, static_cast<int>(state.range(1)), [&] {
        std::vector<BandLane2D> lanes = g.lanes;
        rollingball::analyisRBBG(g.image, lanes, 0, g.frame, static_cast<int>(state.range(0)));
        benchmark::DoNotOptimize(lanes.data());
    });
}
BENCHMARK(BM_AnalyisRBBG)
    ->ArgsProduct({{10, 30, 100}, {1, 8}})
    ->ArgNames({"radius", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The rolling ball alone on the 8-bit image: profiles, baselines and subtraction.
void BM_RollingBallBackground(benchmark::State& state) {
    const Gel& g = gel();
    cv::Mat profile;
    g.pixels.convertTo(profile, CV_8U, 1.0 / 256);
    timedWithThreads(state, static_cast<int>(state.range(1)), [&] {
        cv::Mat corrected = profile.clone();
        rollingball::rollingballBG(profile, corrected, g.lanes, static_cast<int>(state.range(0)));
        benchmark::DoNotOptimize(corrected.data);
    });
}
BENCHMARK(BM_RollingBallBackground)
    ->ArgsProduct({{30}, {1, 8}})
    ->ArgNames({"radius", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
