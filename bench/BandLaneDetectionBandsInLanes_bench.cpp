// detect_new over the 12 lanes of a 2000 x 1500 frame (the wide-image path, with its
// 3 x 3 smoothing), lanes from the generator's truth.
#include "BandLaneDetectionImpl.h"
#include "SyntheticCapture.h"
#include "TestSupport.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

using qxalgo::BandLaneDetection;
using BandLane2D = BandLaneDetection::BandLane2D;

// Holds the image, the frame rectangle and the lanes that go into detect_new, all taken from the
// generator's truth.
struct Gel {
    qxalgo::Image image;
    BandLaneDetection::ROI frame;
    std::vector<BandLane2D> lanes;
};

const Gel& gel() {
    // The lambda runs once, on first use, outside any timed loop. The frame starts at (40, 40) and
    // covers 1920 x 1420 of the 2000 x 1500 capture.
    static const Gel g = [] {
        testsupport::CapturePlan plan;
        plan.width = 2000;
        plan.height = 1500;
        testsupport::FramePlan f;
        f.x = 40;
        f.y = 40;
        f.width = 1920;
        f.height = 1420;
        f.numLanes = 12;
        f.bandsPerLane = 8;
        plan.frames = {f};
        plan.noise = 2.0;
        const testsupport::Capture cap = testsupport::generateCapture(plan);
        Gel out;
        qxalgo::storeMat(cap.channels[0], out.image);
        const testsupport::TrueFrame& tf = cap.frames[0];
        out.frame.x1 = tf.x1;
        out.frame.y1 = tf.y1;
        out.frame.x2 = tf.x2;
        out.frame.y2 = tf.y2;
        for (const auto& t : tf.lanes) {
            BandLane2D l;
            // Lane ends are rounded from the true top and bottom centres, for example 123.6
            // becomes 124. Every lane runs from the frame's first row y1 to its last row y2.
            l.lane.x1 = static_cast<int>(std::lround(t.xTop));
            l.lane.x2 = static_cast<int>(std::lround(t.xBottom));
            l.lane.y1 = tf.y1;
            l.lane.y2 = tf.y2;
            l.lane.width = static_cast<int>(std::lround(t.width));
            l.lane.update_flag = true;
            out.lanes.push_back(l);
        }
        return out;
    }();
    return g;
}

void BM_DetectNew12Lanes2000x1500(benchmark::State& state) {
    const Gel& g = gel();
    size_t bands = 0;
    testsupport::StdoutCapture quiet;  // the detector's progress lines are not the measurement
    for (auto _ : state) {
        // Each iteration gets a fresh copy of the truth lanes and an empty result, so nothing from
        // an earlier call feeds into the next.
        std::vector<BandLane2D> lanes = g.lanes, result;
        // Creating and destroying the detector happen inside the loop, so both are part of the
        // measured time.
        std::unique_ptr<BandLaneDetection> d(qxalgo::createBandLaneDetectorPtr());
        d->detect_new(g.image, g.frame, lanes, 0, result);
        bands = 0;
        // The bands counter sums the bands of every lane returned by the last iteration.
        for (const BandLane2D& l : result) bands += l.bands.size();
        benchmark::DoNotOptimize(result.data());
    }
    state.counters["bands"] = static_cast<double>(bands);
}
BENCHMARK(BM_DetectNew12Lanes2000x1500)->Unit(benchmark::kMillisecond);

}  // namespace
