// Frame detection on a 3000 x 2000 capture, through each of its two paths, and the image
// functions of the blob step at that size.
#include "AutoFrame.h"

#include "SyntheticCapture.h"
#include "image_function.h"

#include "TestSupport.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

// The 3000 x 2000 size of both the generated capture and the binary scene, so every benchmark here
// works on the same 6 000 000 pixels.
const int kWidth = 3000;
const int kHeight = 2000;

// Two membranes on dark surroundings; with noise the blob step answers, without it the
// contour path does.
qxalgo::Image capture(double noise) {
    testsupport::CapturePlan plan;
    plan.width = kWidth;
    plan.height = kHeight;
    plan.frames = testsupport::layoutMembranes(kWidth, kHeight, 2, 8, 5);
    plan.background = 20000;
    plan.surroundings = 3000;
    plan.bandPeak = 15000;
    plan.noise = noise;
    qxalgo::Image image;
    // Only channel 0 of the generated capture becomes the image under test.
    qxalgo::storeMat(testsupport::generateCapture(plan).channels[0], image);
    return image;
}

// Each iteration builds a fresh AutoFrame and an empty ROI list, so no detector state or earlier
// result carries into the next call. The frames counter holds the count from the last iteration
// only.
void runDetection(benchmark::State& state, const qxalgo::Image& image, qxalgo::ImageMode mode) {
    testsupport::QuietStdout quiet;
    size_t frames = 0;
    for (auto _ : state) {
        std::vector<qxalgo::BandLaneDetection::ROI> found;
        qxalgo::AutoFrame().runAutoFrameDetection(image, found, 0.0f, mode);
        frames = found.size();
        benchmark::DoNotOptimize(found.data());
    }
    state.counters["frames"] = static_cast<double>(frames);
}

void BM_FrameDetection_BlobStep(benchmark::State& state) {
    // The static capture is generated once, on the first run and before the timed loop, then
    // shared by every later run of this benchmark.
    static const qxalgo::Image image = capture(3.0);
    runDetection(state, image, qxalgo::ImageMode_Chemi);
}
BENCHMARK(BM_FrameDetection_BlobStep)->Unit(benchmark::kMillisecond);

// Uses the same noisy capture as the blob-step benchmark with only the mode changed, so the two
// timings differ by mode alone.
void BM_FrameDetection_ContourPath(benchmark::State& state) {
    static const qxalgo::Image image = capture(3.0);
    runDetection(state, image, qxalgo::ImageMode_Vis);
}
BENCHMARK(BM_FrameDetection_ContourPath)->Unit(benchmark::kMillisecond);

// Repeats the contour-path call with 2.0f in place of 0.0f as the third argument. It reports no
// frames counter.
void BM_FrameDetection_ContourPathTurned(benchmark::State& state) {
    static const qxalgo::Image image = capture(3.0);
    testsupport::QuietStdout quiet;
    for (auto _ : state) {
        std::vector<qxalgo::BandLaneDetection::ROI> found;
        qxalgo::AutoFrame().runAutoFrameDetection(image, found, 2.0f, qxalgo::ImageMode_Vis);
        benchmark::DoNotOptimize(found.data());
    }
}
BENCHMARK(BM_FrameDetection_ContourPathTurned)->Unit(benchmark::kMillisecond);

// Produces one byte per pixel, as the memset of kWidth x kHeight bytes implies. Everything is 0
// except a block of 255 spanning columns 300 to 2699 and rows 200 to 1799, which is 2400 x 1600.
Bitmap_Image::Image binaryScene() {
    Bitmap_Image::Image image(kWidth, kHeight);
    std::memset(image.data(), 0, static_cast<size_t>(kWidth) * kHeight);
    for (int y = 200; y < 1800; ++y) std::memset(image.data() + static_cast<size_t>(y) * kWidth + 300, 255, 2400);
    return image;
}

void BM_Histogram(benchmark::State& state) {
    const Bitmap_Image::Image image = binaryScene();
    std::vector<uint32_t> histogram;
    for (auto _ : state) {
        // The histogram vector is reused across iterations. The scene holds only the values 0 and
        // 255.
        Image_Function::Histogram(image, histogram);
        benchmark::DoNotOptimize(histogram.data());
    }
}
BENCHMARK(BM_Histogram)->Unit(benchmark::kMillisecond);

void BM_Threshold(benchmark::State& state) {
    const Bitmap_Image::Image image = binaryScene();
    Bitmap_Image::Image out(kWidth, kHeight);
    for (auto _ : state) {
        // A threshold of 128 falls between the scene's only two values, 0 and 255.
        Image_Function::Threshold(image, out, 128);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_Threshold)->Unit(benchmark::kMillisecond);

void BM_BinaryOpening(benchmark::State& state) {
    const Bitmap_Image::Image scene = binaryScene();
    Bitmap_Image::Image image(kWidth, kHeight);
    for (auto _ : state) {
        // Erode and dilate change image in place, so the scene is copied back first; without the
        // copy, later iterations would open an already opened image. The copy is timed together
        // with the opening.
        image.copy(scene);
        Image_Function::BinaryErode(image, 5, 5);
        Image_Function::BinaryDilate(image, 5, 5);
        benchmark::DoNotOptimize(image.data());
    }
}
BENCHMARK(BM_BinaryOpening)->Unit(benchmark::kMillisecond);

}  // namespace
