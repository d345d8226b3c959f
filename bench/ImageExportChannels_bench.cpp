// The export's per-channel colour chain and the overlay on two 2000 x 1500 16-bit channels,
// beside the time it takes only to decode them.
#include "ImageExport.h"
#include "SyntheticCapture.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

// Index-matched per channel: paras[i] holds the export settings for images[i].
struct Channels {
    std::vector<qxalgo::Image> images;
    std::vector<Export::ImagePara> paras;
};

const Channels& channels() {
    // Built once, on the first call, and shared by every benchmark, so generating the capture
    // never falls inside a timed loop.
    static const Channels c = [] {
        testsupport::CapturePlan plan;
        plan.width = 2000;
        plan.height = 1500;
        plan.frames = testsupport::layoutMembranes(2000, 1500, 2, 12, 8);
        plan.channels = {testsupport::Polarity::LightOnDark, testsupport::Polarity::LightOnDark};
        plan.channelGain = {1.0, 0.4};
        plan.background = 4000;
        plan.bandPeak = 60000;  // some bands saturate
        plan.noise = 0.5;
        const testsupport::Capture capture = testsupport::generateCapture(plan);
        Channels out;
        for (const cv::Mat& m : capture.channels) {
            qxalgo::Image img;
            qxalgo::storeMat(m, img);
            out.images.push_back(img);
        }
        // Two parameter sets, one per entry of plan.channels; the loops below index both vectors
        // with i from 0 to 1.
        out.paras.resize(2);
        // Channel 0 is coloured pure green (0, 255, 0) and channel 1 magenta (255, 0, 255).
        out.paras[0].r = 0;
        out.paras[0].g = 255;
        out.paras[0].b = 0;
        out.paras[1].r = 255;
        out.paras[1].g = 0;
        out.paras[1].b = 255;
        for (Export::ImagePara& p : out.paras) {
            p.backgroundDetection = "black";
            p.auto_contrast = true;
            p.saturation = true;
            p.channelType = qxalgo::ChType_Fluo;
        }
        return out;
    }();
    return c;
}

// The steps the pipeline runs on channel i of a fluorescence capture, flips aside.
void chain(qxalgo::Image& img, Export::ImagePara p, int i) {
    const qxalgo::ImageMode mode = qxalgo::ImageMode_Fluo;
    const int sign = -1;
    std::vector<std::vector<bool>> mask;
    // The mask is taken first, from the pixels before contrast or colour change them;
    // performSaturation reuses it at the end.
    Export::findSaturatedPixels(img, sign, mask);
    // p is a by-value copy, so whatever this call does to it stays inside chain and never reaches
    // c.paras.
    Export::calculateAutoContrast(img, p, mode, i, p.channelType);
    Export::runImageContrast(img, img, p);
    // From here each step reads a temporary copy and writes into img, so its source is the
    // previous step's finished result.
    Export::runBackgroundCorrection(qxalgo::Image(img), img, mode, 0);
    Export::runChannelFalseColor(qxalgo::Image(img), img, mode, p.r, p.g, p.b, 0, sign, false, p.channelType);
    Export::performSaturation(qxalgo::Image(img), img, mode, false, mask);
}

void BM_DecodeBothChannels(benchmark::State& state) {
    const Channels& c = channels();
    for (auto _ : state) {
        // Decoding alone, with no colour steps, gives the baseline the chain's time is compared
        // with.
        for (const qxalgo::Image& img : c.images) benchmark::DoNotOptimize(qxalgo::decodeImage(img, -1).data);
    }
}
BENCHMARK(BM_DecodeBothChannels)->Unit(benchmark::kMillisecond);

void BM_ChainBothChannels(benchmark::State& state) {
    const Channels& c = channels();
    for (auto _ : state) {
        // The chain writes in place, so each iteration works on fresh copies; the copying of both
        // channels is inside the timed loop.
        std::vector<qxalgo::Image> images = c.images;
        for (int i = 0; i < 2; ++i) chain(images[static_cast<size_t>(i)], c.paras[static_cast<size_t>(i)], i);
        benchmark::DoNotOptimize(images.data());
    }
}
BENCHMARK(BM_ChainBothChannels)->Unit(benchmark::kMillisecond);

void BM_OverlayOfTwoColouredChannels(benchmark::State& state) {
    const Channels& c = channels();
    // The channels are coloured once, outside the timed loop, so that loop times only runOverlay.
    std::vector<qxalgo::Image> coloured = c.images;
    for (int i = 0; i < 2; ++i) chain(coloured[static_cast<size_t>(i)], c.paras[static_cast<size_t>(i)], i);
    for (auto _ : state) {
        // A fresh copy each iteration, so every overlay starts from the same coloured channels.
        std::vector<qxalgo::Image> images = coloured;
        std::vector<std::string> names{"ch0", "ch1"};
        // {0, 1} puts both channels into the overlay, named by the matching entries of names.
        Export::runOverlay(images, qxalgo::ImageMode_Fluo, c.paras, {0, 1}, names);
        benchmark::DoNotOptimize(images.data());
    }
}
BENCHMARK(BM_OverlayOfTwoColouredChannels)->Unit(benchmark::kMillisecond);

// The single steps on one channel, to see where the chain's time goes.
void BM_Step(benchmark::State& state) {
    const Channels& c = channels();
    const qxalgo::Image& src = c.images[0];
    Export::ImagePara p = c.paras[0];
    std::vector<std::vector<bool>> mask;
    // The mask and the coloured picture are made before timing starts; only case 5 uses them.
    Export::findSaturatedPixels(src, -1, mask);
    qxalgo::Image coloured = src;
    Export::runChannelFalseColor(src, coloured, qxalgo::ImageMode_Fluo, 0, 255, 0, 0, -1, false, 3);
    for (auto _ : state) {
        // Each case starts from a copy of the original channel, so its time covers that one step
        // plus this copy.
        qxalgo::Image img = src;
        // range(0) runs from 0 to 5 through DenseRange, one case per step of the chain.
        switch (state.range(0)) {
            case 0: {
                std::vector<std::vector<bool>> m;
                Export::findSaturatedPixels(img, -1, m);
                break;
            }
            case 1: Export::calculateAutoContrast(img, p, qxalgo::ImageMode_Fluo, 0, 3); break;
            case 2: Export::runImageContrast(img, img, p); break;
            // These steps read src rather than an earlier step's output, so each case times its
            // step on its own.
            case 3: Export::runBackgroundCorrection(src, img, qxalgo::ImageMode_Fluo, 0); break;
            case 4: Export::runChannelFalseColor(src, img, qxalgo::ImageMode_Fluo, 0, 255, 0, 0, -1, false, 3); break;
            // Saturation marks are laid on the pre-coloured picture, as they are at the end of the
            // chain.
            case 5: Export::performSaturation(coloured, img, qxalgo::ImageMode_Fluo, false, mask); break;
        }
        benchmark::DoNotOptimize(img.getBuffer().data());
    }
}
BENCHMARK(BM_Step)
    ->ArgName("find_saturated0_auto1_contrast2_background3_falsecolour4_marks5")
    ->DenseRange(0, 5)
    ->Unit(benchmark::kMillisecond);

}  // namespace
