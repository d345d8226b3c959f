#include "SyntheticCapture.h"

#include <benchmark/benchmark.h>

namespace {

void BM_GenerateCapture(benchmark::State& state) {
    testsupport::CaptureSpec spec;
    spec.width = 2000;
    spec.height = 1500;
    spec.noise = 1.0;
    spec.tiltDeg = 2.0;
    spec.smile = 8.0;
    spec.channels.assign(static_cast<std::size_t>(state.range(0)), testsupport::Polarity::LightOnDark);
    spec.channels[0] = testsupport::Polarity::DarkOnLight;
    spec.frames = testsupport::layoutMembranes(spec.width, spec.height, 1, 12, 8);
    for (auto _ : state) {
        testsupport::Capture capture = testsupport::generateCapture(spec);
        benchmark::DoNotOptimize(capture.channels.data());
    }
    state.SetItemsProcessed(state.iterations() * spec.width * spec.height * state.range(0));
}
BENCHMARK(BM_GenerateCapture)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);

}  // namespace
