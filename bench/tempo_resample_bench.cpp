// Converting a decoded drums stem (48 kHz stereo) into the detector's input: the largest cost of
// a tempo measurement.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "tempo/resample.h"

namespace {

// The fixed seed gives the same noise on every run, with samples in [-0.5, 0.5).
std::vector<float> stereo_noise(std::size_t frames) {
    std::mt19937 gen(1);
    std::vector<float> s(2 * frames);
    for (float& v : s) v = static_cast<float>(gen() / 4294967296.0 - 0.5);
    return s;
}

void BM_ToDetectorInput48k(benchmark::State& state) {
    // The argument is the length in seconds: 60 or 240, per the registration below.
    const auto seconds = static_cast<std::size_t>(state.range(0));
    const auto input = stereo_noise(seconds * 48000);
    for (auto _ : state) {
        auto out = sonterra::tempo::to_detector_input(input, 48000);
        benchmark::DoNotOptimize(out.data());
    }
    // kIsRate divides the total by the measured time, giving seconds of audio converted per
    // second. For example, 10 iterations on 60 s of input in 0.5 s gives 1200.
    state.counters["audio_s_per_s"] =
        benchmark::Counter(static_cast<double>(seconds) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ToDetectorInput48k)->Arg(60)->Arg(240)->Unit(benchmark::kMillisecond);

// Covers a source rate other than 48 kHz, at a fixed 60 s.
void BM_ToDetectorInput44k1(benchmark::State& state) {
    const auto input = stereo_noise(60 * 44100);
    for (auto _ : state) {
        auto out = sonterra::tempo::to_detector_input(input, 44100);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_ToDetectorInput44k1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
