// One whole tempo measurement of a four-minute drums stem, as detect_tempo runs it (decode the
// Ogg Opus file, mix and resample to the detector's input, detect), each of its stages alone, and
// ffmpeg decoding the same file.
#include <benchmark/benchmark.h>
#include <fcntl.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <random>
#include <vector>

#include "app/tempo/tempo_commands.h"
#include "audio/import.h"
#include "audio/opus_write.h"
#include "audio_bench_util.h"
#include "tempo/detector.h"
#include "tempo/resample.h"

namespace {

constexpr double kSeconds = 240.0;
constexpr double kRate = 48000.0;

// Interleaved stereo: hats on every beat at 123 BPM, a kick on every fourth, noise under it all.
std::vector<float> drum_track() {
    // 240 s × 48000 = 11,520,000 frames per channel.
    const auto frames = static_cast<std::size_t>(kSeconds * kRate);
    std::vector<float> mono(frames);
    std::mt19937 gen(3);
    // mt19937 yields 32-bit values, so dividing by 2^32 gives [0, 1), and subtracting 0.5 gives
    // [-0.5, 0.5).
    auto noise = [&] { return gen() / 4294967296.0 - 0.5; };
    for (float& v : mono) v = static_cast<float>(0.01 * noise());
    const double beat = 60.0 / 123.0;
    // The beat is 60/123 ≈ 0.4878 s, with the first hit at 0.1 s. i runs from 0 to 491, because
    // 0.1 + 492 × 0.4878 passes 240 s. That gives 492 hats and, from i % 4 == 0, 123 kicks.
    for (int i = 0; 0.1 + i * beat < kSeconds; ++i) {
        const auto at = static_cast<std::size_t>((0.1 + i * beat) * kRate);
        // 1200 frames is 25 ms at 48 kHz, decaying with an 8 ms time constant. The bound check
        // cuts a hit that would run past the end.
        for (std::size_t k = 0; k < 1200 && at + k < frames; ++k) {
            mono[at + k] += static_cast<float>(0.4 * noise() * std::exp(-(k / kRate) / 0.008));
        }
        if (i % 4 != 0) continue;
        double phase = 0.0;
        // 14400 frames is 0.3 s. The pitch falls from 150 Hz toward 50 Hz with a 20 ms time
        // constant. Accumulating phase step by step keeps the waveform continuous while the
        // frequency changes.
        for (std::size_t k = 0; k < 14400 && at + k < frames; ++k) {
            const double t = k / kRate;
            phase += 2.0 * std::numbers::pi * (50.0 + 100.0 * std::exp(-t / 0.02)) / kRate;
            mono[at + k] += static_cast<float>(0.9 * std::sin(phase) * std::exp(-t / 0.08));
        }
    }
    std::vector<float> stereo;
    stereo.reserve(2 * frames);
    // Both channels get the same value, so mixing down to mono changes nothing but the level.
    for (float v : mono) stereo.insert(stereo.end(), {v, v});
    return stereo;
}

// The static initializer writes drums.opus once, on the first call. Each benchmark calls this
// before its loop, so the encode is never timed. The program exits on failure because no benchmark
// can run without the file.
const std::filesystem::path& drums_stem() {
    static const std::filesystem::path path = [] {
        auto p = audio_bench::scratch() / "drums.opus";
        auto written = sonterra::audio::opus_write::write_file(p, drum_track(), 48000,
                                                               sonterra::audio::OpusSettings{});
        if (!written) {
            std::fprintf(stderr, "writing the stem: %s\n", written.error().text().c_str());
            std::exit(1);
        }
        return p;
    }();
    return path;
}

// The program exits rather than skipping, since the two benchmarks that call this cannot run
// without decoded samples.
sonterra::audio::DecodedAudio decoded() {
    auto d = sonterra::audio::import::decode_file(drums_stem());
    if (!d) {
        std::fprintf(stderr, "decoding the stem: %s\n", d.error().text().c_str());
        std::exit(1);
    }
    return std::move(*d);
}

void BM_WholeMeasurement(benchmark::State& state) {
    const auto& path = drums_stem();
    for (auto _ : state) {
        auto estimate = sonterra::app::measure_drums(path);
        // Both layers are checked: the outer result, and the estimate inside it.
        if (!estimate || !*estimate) state.SkipWithError("no measurement");
        benchmark::DoNotOptimize(estimate);
    }
}
BENCHMARK(BM_WholeMeasurement)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Decode(benchmark::State& state) {
    const auto& path = drums_stem();
    for (auto _ : state) {
        auto d = sonterra::audio::import::decode_file(path);
        benchmark::DoNotOptimize(d);
    }
}
BENCHMARK(BM_Decode)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same file through ffmpeg's libopus decoder, for scale: most of a measurement is libopus.
void BM_DecodeByFfmpeg(benchmark::State& state) {
    const std::string path = drums_stem().string();
    for (auto _ : state) {
        // -c:a placed before -i picks libopus as the decoder. The output goes to /dev/null as raw
        // f32le, so only decoding and conversion are timed. -nostdin keeps ffmpeg from reading the
        // terminal.
        if (!audio_bench::run_peer({"ffmpeg", "-nostdin", "-loglevel", "error", "-c:a", "libopus",
                                    "-i", path, "-f", "f32le", "-y", "/dev/null"})) {
            state.SkipWithError("ffmpeg failed");
        }
    }
}
BENCHMARK(BM_DecodeByFfmpeg)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DetectorInput(benchmark::State& state) {
    // The decode happens once, outside the loop, so only the conversion is timed.
    const auto stem = decoded();
    for (auto _ : state) {
        auto input = sonterra::tempo::to_detector_input(stem.samples, stem.sample_rate);
        benchmark::DoNotOptimize(input);
    }
}
BENCHMARK(BM_DetectorInput)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Detect(benchmark::State& state) {
    const auto stem = decoded();
    // The input is prepared outside the loop, so only detection is timed.
    const auto input = sonterra::tempo::to_detector_input(stem.samples, stem.sample_rate);
    for (auto _ : state) {
        auto estimate = sonterra::tempo::detect_mono(input);
        benchmark::DoNotOptimize(estimate);
    }
}
BENCHMARK(BM_Detect)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Deletes the scratch files, drums.opus included, after every benchmark has run.
    audio_bench::remove_scratch();
    return 0;
}
