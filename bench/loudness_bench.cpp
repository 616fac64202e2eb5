// The loudness meter against libebur128's integrated mode on the same samples, fed the
// way the player feeds it (32768 frames at a time). Prints libebur128's time over ours.

#include <benchmark/benchmark.h>
#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <numbers>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio_bench_util.h"
#include "core/loudness.h"

namespace {

// Frames per feed. The meter takes spans of floats, so it is fed 2 × kChunkFrames floats at a
// time, while libebur128 is given frame counts.
constexpr std::size_t kChunkFrames = 32768;

// Four minutes of stereo "programme": tones and noise whose level moves, a pause, and
// (optionally) a long digital-silence tail, as songs often end.
std::vector<float> programme(std::uint32_t rate, double seconds, double silent_tail) {
    // The vector is zero-filled, so the tail and the pause stay digital silence without any
    // writes.
    const auto frames = static_cast<std::size_t>(seconds * rate);
    const auto tail = static_cast<std::size_t>(silent_tail * rate);
    std::vector<float> x(2 * (frames + tail), 0.0f);
    // The fixed seed makes every call produce the same noise, so all three inputs start from the
    // same sequence.
    std::uint32_t seed = 12345;
    auto noise = [&seed] {
        // Linear congruential step. Dividing by 2^32 maps the state to [0, 1), and subtracting 0.5
        // gives [-0.5, 0.5).
        seed = seed * 1664525u + 1013904223u;
        return static_cast<double>(seed) / 4294967296.0 - 0.5;
    };
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        // Frames between 100 s and 102 s are skipped, which also leaves the noise sequence
        // unadvanced. A 30-second programme never reaches this pause.
        if (t > 100.0 && t < 102.0) continue;  // a pause
        // The level swings between 0.05 and 0.55 with a 20-second period.
        const double level = 0.3 + 0.25 * std::sin(2.0 * std::numbers::pi * 0.05 * t);
        // Left and right weight the tone differently and take separate noise draws, so the
        // channels are not identical.
        const double tone = std::sin(2.0 * std::numbers::pi * 220.0 * t) +
                            0.5 * std::sin(2.0 * std::numbers::pi * 331.0 * t);
        x[2 * i] = static_cast<float>(level * (0.5 * tone + noise()));
        x[2 * i + 1] = static_cast<float>(level * (0.4 * tone + noise()));
    }
    return x;
}

struct Input {
    const char* name;
    std::uint32_t rate;
    std::vector<float> samples;
};

const std::vector<Input>& inputs() {
    static const std::vector<Input> all = {
        {"song_44k", 44100, programme(44100, 240.0, 0.0)},
        {"song_48k_silent_tail", 48000, programme(48000, 210.0, 30.0)},
        {"song_48k_then_210s_silence", 48000, programme(48000, 30.0, 210.0)},
    };
    return all;
}

void BM_LoudnessMeter(benchmark::State& state) {
    const Input& in = inputs()[static_cast<std::size_t>(state.range(0))];
    for (auto _ : state) {
        // Made inside the loop so each iteration starts empty and pays for construction, as
        // libebur128 pays for init.
        sonterra::core::LoudnessMeter meter(in.rate);
        const std::span<const float> all(in.samples);
        // at counts floats. The last chunk is shorter: 44.1 kHz × 240 s = 10,584,000 frames, which
        // is 322 full chunks (10,551,296 frames) plus 32,704 frames.
        for (std::size_t at = 0; at < all.size(); at += 2 * kChunkFrames) {
            meter.feed(all.subspan(at, std::min(2 * kChunkFrames, all.size() - at)));
        }
        auto result = meter.integrated();
        benchmark::DoNotOptimize(result);
    }
    state.SetLabel(in.name);
    // Items are frames, so the rate is comparable with BM_Libebur128.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(in.samples.size() / 2));
}

void BM_Libebur128(benchmark::State& state) {
    const Input& in = inputs()[static_cast<std::size_t>(state.range(0))];
    for (auto _ : state) {
        ebur128_state* st = ebur128_init(2, in.rate, EBUR128_MODE_I | EBUR128_MODE_SAMPLE_PEAK);
        const std::size_t frames = in.samples.size() / 2;
        // Here at counts frames, so the pointer is advanced by 2 × at floats.
        for (std::size_t at = 0; at < frames; at += kChunkFrames) {
            ebur128_add_frames_float(st, in.samples.data() + 2 * at,
                                     std::min(kChunkFrames, frames - at));
        }
        // Integrated loudness and both channel peaks are read and kept alive, so the work on them
        // cannot be dropped.
        double lufs = 0.0, peak_l = 0.0, peak_r = 0.0;
        ebur128_loudness_global(st, &lufs);
        ebur128_sample_peak(st, 0, &peak_l);
        ebur128_sample_peak(st, 1, &peak_r);
        benchmark::DoNotOptimize(lufs);
        benchmark::DoNotOptimize(peak_l);
        benchmark::DoNotOptimize(peak_r);
        ebur128_destroy(&st);
    }
    state.SetLabel(in.name);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(in.samples.size() / 2));
}

// One run per input (arguments 0, 1, 2), timed by wall clock.
BENCHMARK(BM_LoudnessMeter)
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Apply(audio_bench::spread);
BENCHMARK(BM_Libebur128)
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Apply(audio_bench::spread);

using audio_bench::RatioReporter;

}  // namespace

int main(int argc, char** argv) {
    auto args = audio_bench::with_defaults(argc, argv);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    // Keeps each run's results so main can pair them after all benchmarks end.
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\nms (min/median/max), and libebur128's median over ours\n");
    for (std::size_t i = 0; i < inputs().size(); ++i) {
        // "<name>/<arg>/real_time" is how the benchmark library names a run with one argument and
        // UseRealTime.
        const auto ours = reporter.time_of("BM_LoudnessMeter/" + std::to_string(i) + "/real_time");
        const auto peer = reporter.time_of("BM_Libebur128/" + std::to_string(i) + "/real_time");
        // A pair with either side missing, for example one filtered out by --benchmark_filter, is
        // skipped.
        if (!ours || !peer) continue;
        // A ratio above 1 means libebur128 took longer than our meter.
        std::printf("%-28s ours %s, libebur128 %s, ratio %.2f\n", inputs()[i].name,
                    ours->text().c_str(), peer->text().c_str(), peer->median / ours->median);
    }
    return 0;
}
