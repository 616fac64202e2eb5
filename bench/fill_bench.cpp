// Cost of the audio callback: six 48 kHz stereo stems mixed at several block sizes. The
// figure that matters is the share of one core that one second of audio takes.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "player/fill.h"

namespace {

using namespace sonterra;

constexpr std::uint32_t kRate = 48000;
constexpr std::uint64_t kFrames = kRate * 60;

const core::Source& stems() {
    static const core::Source source = [] {
        core::Source s;
        s.is_stems = true;
        for (std::size_t i = 0; i < core::kInstrumentCount; ++i) {
            s.stems[i].resize(kFrames * 2);
            for (std::uint64_t f = 0; f < kFrames * 2; ++f) {
                s.stems[i][f] = 0.1f * std::sin(0.0007f * static_cast<float>((i + 1) * f));
            }
        }
        return s;
    }();
    return source;
}

void BM_Fill(benchmark::State& state, float speed, std::uint32_t device_rate) {
    const std::size_t block = static_cast<std::size_t>(state.range(0));
    const core::Source& source = stems();  // built once, outside the timing
    player::Controls controls = player::Controls::create();
    controls->reset_for_load(kFrames, kRate, true);
    controls->gains[3].store(0.5f);
    controls->speed.store(speed);
    controls->volume.store(0.8f);
    controls->playing.store(true);
    core::Metronome clicks;
    clicks.ordinary.assign(2400, 0.1f);
    clicks.accent.assign(2400, 0.2f);
    player::CallbackState cb(kRate, clicks);
    std::optional<player::Resampler> resampler;
    if (device_rate != kRate) resampler.emplace(kRate, device_rate);
    core::Transport transport;
    transport.length = kFrames;
    std::vector<float> out(block * 2);
    std::uint64_t frames = 0;
    for (auto _ : state) {
        player::fill(out, *controls, source, transport, resampler ? &*resampler : nullptr, cb);
        benchmark::DoNotOptimize(out.data());
        frames += block;
        if (!controls->playing.load()) {
            controls->seek_request.store(0);
            controls->playing.store(true);
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(frames));
    // Percent of one core that one second of audio costs: cpu time / audio time × 100.
    state.counters["core_pct"] =
        benchmark::Counter(static_cast<double>(frames) / device_rate / 100.0,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK_CAPTURE(BM_Fill, speed_1, 1.0f, 48000)->Arg(64)->Arg(512)->Arg(4096);
BENCHMARK_CAPTURE(BM_Fill, speed_0_8, 0.8f, 48000)->Arg(64)->Arg(512)->Arg(4096);
BENCHMARK_CAPTURE(BM_Fill, speed_1_to_44100, 1.0f, 44100)->Arg(512);

BENCHMARK_MAIN();
