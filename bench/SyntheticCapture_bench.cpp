/*
 * Times generating a 2000 x 1500 tilted, curved, noisy synthetic capture for one and for three
 * channels. Throughput counts every pixel of every channel.
 */
#include "SyntheticCapture.h"

#include <benchmark/benchmark.h>

namespace {

void BM_GenerateCapture(benchmark::State& state) {
    testsupport::CapturePlan plan;
    plan.width = 2000;
    plan.height = 1500;
    plan.noise = 1.0;
    plan.tiltDeg = 2.0;
    plan.smile = 8.0;
    // range(0) is the channel count, and channels[0] on the next line needs at least one channel.
    plan.channels.assign(static_cast<std::size_t>(state.range(0)), testsupport::Polarity::LightOnDark);
    plan.channels[0] = testsupport::Polarity::DarkOnLight;
    plan.frames = testsupport::layoutMembranes(plan.width, plan.height, 1, 12, 8);
    for (auto _ : state) {
        testsupport::Capture capture = testsupport::generateCapture(plan);
        benchmark::DoNotOptimize(capture.channels.data());
    }
    state.SetItemsProcessed(state.iterations() * plan.width * plan.height * state.range(0));
}
BENCHMARK(BM_GenerateCapture)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);

}  // namespace
