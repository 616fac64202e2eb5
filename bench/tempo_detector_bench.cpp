// The tempo detector on a four-minute drum track, alone and together with the conversion of the
// decoded stem (48 kHz stereo) that comes before it in a measurement.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "tempo/detector.h"
#include "tempo/resample.h"

namespace {

constexpr double kSeconds = 240.0;

// Hats on every beat at 123 BPM, a kick on every fourth, a little noise under it all.
std::vector<float> drum_track(double rate) {
    std::vector<float> out(static_cast<std::size_t>(kSeconds * rate));
    std::mt19937 gen(3);
    for (float& v : out) v = static_cast<float>(0.01 * (gen() / 4294967296.0 - 0.5));
    const double beat = 60.0 / 123.0;
    for (int i = 0; 0.1 + i * beat < kSeconds; ++i) {
        const auto at = static_cast<std::size_t>((0.1 + i * beat) * rate);
        const auto hat = static_cast<std::size_t>(0.025 * rate);
        for (std::size_t k = 0; k < hat && at + k < out.size(); ++k) {
            out[at + k] += static_cast<float>(0.4 * (gen() / 4294967296.0 - 0.5) *
                                              std::exp(-(k / rate) / 0.008));
        }
        if (i % 4 != 0) continue;
        double phase = 0.0;
        for (std::size_t k = 0; k < static_cast<std::size_t>(0.3 * rate) && at + k < out.size();
             ++k) {
            const double t = k / rate;
            phase += 2.0 * std::numbers::pi * (50.0 + 100.0 * std::exp(-t / 0.02)) / rate;
            out[at + k] += static_cast<float>(0.9 * std::sin(phase) * std::exp(-t / 0.08));
        }
    }
    return out;
}

void BM_DetectMono(benchmark::State& state) {
    const auto input = drum_track(22050);
    for (auto _ : state) {
        auto estimate = sonterra::tempo::detect_mono(input);
        benchmark::DoNotOptimize(estimate);
    }
}
BENCHMARK(BM_DetectMono)->Unit(benchmark::kMillisecond);

void BM_ConvertAndDetect(benchmark::State& state) {
    const auto one = drum_track(48000);
    std::vector<float> stereo;
    stereo.reserve(2 * one.size());
    for (float v : one) stereo.insert(stereo.end(), {v, v});
    for (auto _ : state) {
        auto estimate =
            sonterra::tempo::detect_mono(sonterra::tempo::to_detector_input(stereo, 48000));
        benchmark::DoNotOptimize(estimate);
    }
}
BENCHMARK(BM_ConvertAndDetect)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
