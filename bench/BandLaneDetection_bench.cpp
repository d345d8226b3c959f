// detect on a 2000 x 1500 16-bit frame with 12 lanes.
#include "BandLaneDetectionImpl.h"
#include "SyntheticCapture.h"

#include <benchmark/benchmark.h>

#include <iostream>
#include <vector>

namespace {

// The image is built once on first use: noise 6, a 0.5 degree tilt, and 12 lanes of 6 bands in a
// frame the size of the whole image.
const qxalgo::Image& benchImage() {
    static const qxalgo::Image image = [] {
        testsupport::CapturePlan plan;
        plan.width = 2000;
        plan.height = 1500;
        plan.noise = 6.0;
        plan.tiltDeg = 0.5;
        testsupport::FramePlan f;
        f.width = 2000;
        f.height = 1500;
        f.numLanes = 12;
        f.bandsPerLane = 6;
        plan.frames = {f};
        const testsupport::Capture capture = testsupport::generateCapture(plan);
        qxalgo::Image img;
        qxalgo::storeMat(capture.channels[0], img);
        return img;
    }();
    return image;
}

void BM_DetectTwelveLanes(benchmark::State& state) {
    const qxalgo::Image& image = benchImage();
    qxalgo::BandLaneDetection::ROI frame;
    // x2 and y2 are the last column and row of the 2000 x 1500 image; x1 and y1 keep the ROI's
    // default values.
    frame.x2 = 1999;
    frame.y2 = 1499;
    // The detector's log is not what is measured.
    std::cout.setstate(std::ios::failbit);
    size_t lanes = 0;
    for (auto _ : state) {
        // The detector is created with new and deleted inside the loop, so both steps are included
        // in the timing.
        qxalgo::BandLaneDetection* d = qxalgo::createBandLaneDetectorPtr();
        std::vector<qxalgo::BandLaneDetection::BandLane2D> result;
        d->detect(image, frame, result);
        delete d;
        lanes = result.size();
        benchmark::DoNotOptimize(result);
    }
    // Clearing the failbit restores std::cout. While it was set, every insertion wrote nothing.
    std::cout.clear();
    state.counters["lanes"] = static_cast<double>(lanes);
}
BENCHMARK(BM_DetectTwelveLanes)->Unit(benchmark::kMillisecond);

}  // namespace
