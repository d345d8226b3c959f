// Quantification of a full gel: 12 lanes x 8 bands on a 2000 x 1500 16-bit image, against
// the whole image as background rectangle and a top-hat of radius 30.
#include "BandLaneDetectionImpl.h"
#include "Image.h"
#include "SyntheticCapture.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <iostream>
#include <memory>
#include <streambuf>
#include <vector>

namespace {

using qxalgo::BandLaneDetection;

// Swallows the detector's log lines for the benchmark's lifetime.
class NullBuffer : public std::streambuf {
protected:
    // Returning c rather than EOF tells the stream that the write succeeded, so std::cout never
    // enters a failed state. With no put area set, every character reaches overflow and is
    // dropped.
    int overflow(int c) override { return c; }
};

struct Gel {
    qxalgo::Image image;
    std::vector<BandLaneDetection::BandLane2D> lanes;
    int cols = 0, rows = 0;
};

// The frame covers the whole image and every lane spans rows 0 to height - 1. Each true band
// rectangle is copied unchanged into its lane.
const Gel& gel() {
    static const Gel g = [] {
        testsupport::CapturePlan plan;
        plan.width = 2000;
        plan.height = 1500;
        plan.noise = 1.0;
        testsupport::FramePlan frame;
        frame.width = plan.width;
        frame.height = plan.height;
        frame.numLanes = 12;
        frame.bandsPerLane = 8;
        plan.frames = {frame};
        const testsupport::Capture capture = testsupport::generateCapture(plan);
        Gel out;
        qxalgo::storeMat(capture.channels[0], out.image);
        out.cols = plan.width;
        out.rows = plan.height;
        for (const auto& tl : capture.frames[0].lanes) {
            BandLaneDetection::BandLane2D lane;
            lane.lane.x1 = static_cast<int>(std::lround(tl.xTop));
            lane.lane.y1 = 0;
            lane.lane.x2 = static_cast<int>(std::lround(tl.xBottom));
            lane.lane.y2 = plan.height - 1;
            // The width is truncated, not rounded like the ends: 40.7 becomes 40.
            lane.lane.width = static_cast<int>(tl.width);
            for (const auto& tb : tl.bands) {
                BandLaneDetection::Band2D b;
                b.x1 = tb.x1;
                b.y1 = tb.y1;
                b.x2 = tb.x2;
                b.y2 = tb.y2;
                lane.bands.push_back(b);
            }
            out.lanes.push_back(lane);
        }
        return out;
    }();
    return g;
}

void BM_QuantifyTwelveLanesEightBands(benchmark::State& state) {
    const Gel& g = gel();
    NullBuffer null;
    // The saved buffer is put back after the loop. Leaving std::cout pointing at null would make
    // later writes use a buffer destroyed when this function returns.
    std::streambuf* saved = std::cout.rdbuf(&null);
    std::size_t bands = 0;
    for (auto _ : state) {
        // analyis receives a fresh copy of the lanes each iteration, and the band count is read
        // from that copy after the call.
        std::vector<BandLaneDetection::BandLane2D> lanes = g.lanes;
        std::unique_ptr<BandLaneDetection> det(qxalgo::createBandLaneDetectorPtr());
        // The rectangle's corners are inclusive, so it runs from (0, 0) to (1999, 1499) on this
        // image.
        det->analyis(g.image, lanes, 0, BandLaneDetection::ROI{0, 0, g.cols - 1, g.rows - 1}, 30);
        bands = 0;
        for (const auto& lane : lanes) bands += lane.bands.size();
        benchmark::DoNotOptimize(lanes.data());
    }
    std::cout.rdbuf(saved);
    state.counters["bands"] = static_cast<double>(bands);
}
BENCHMARK(BM_QuantifyTwelveLanesEightBands)->Unit(benchmark::kMillisecond);

}  // namespace
