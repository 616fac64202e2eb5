// Cost of the audio callback: six stereo stems mixed, stretched and clicked at several block
// sizes. The figures that matter are the share of one core that one second of audio takes,
// and the worst block's time as a share of the block's own duration.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <vector>

#include "core/click.h"
#include "player/fill.h"

namespace {

using namespace sonterra;

const core::Source& stems(std::uint32_t rate) {
    static std::map<std::uint32_t, core::Source> cache;
    auto it = cache.find(rate);
    if (it != cache.end()) return it->second;
    core::Source s;
    s.is_stems = true;
    s.rate = rate;
    const std::uint64_t frames = static_cast<std::uint64_t>(rate) * 30;
    for (std::size_t i = 0; i < core::kInstrumentCount; ++i) {
        s.stems[i].resize(frames * 2);
        for (std::uint64_t f = 0; f < frames * 2; ++f) {
            s.stems[i][f] = 0.1f * std::sin(0.0007f * static_cast<float>((i + 1) * f));
        }
    }
    return cache.emplace(rate, std::move(s)).first->second;
}

// CPU time of this thread: a block's own cost, without the time the scheduler gave others.
double thread_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// speed, source rate, device rate, metronome on
void BM_Fill(benchmark::State& state, float speed, std::uint32_t rate, std::uint32_t device_rate,
             bool metronome) {
    const std::size_t block = static_cast<std::size_t>(state.range(0));
    const core::Source& source = stems(rate);  // built once, outside the timing
    player::Controls controls = player::Controls::create();
    controls->reset_for_load(source.frames(), rate, true);
    controls->gains[3].store(0.5f);
    controls->speed.store(speed);
    controls->volume.store(0.8f);
    controls->metronome_off.store(!metronome);
    controls->bpm.store(128.0f);
    controls->first_beat.store(0.2f);
    controls->grid_set.store(true);
    controls->playing.store(true);
    player::CallbackState cb(
        rate, core::Metronome{core::click::gerar(rate, 1000.0), core::click::gerar(rate, 1500.0)});
    std::optional<player::Resampler> resampler;
    if (device_rate != rate) resampler.emplace(rate, device_rate);
    core::Transport transport;
    transport.length = source.frames();
    std::vector<float> out(block * 2);
    std::uint64_t frames = 0;
    auto keep_playing = [&] {
        if (!controls->playing.load()) {
            controls->seek_request.store(0);
            controls->playing.store(true);
        }
    };
    for (auto _ : state) {
        player::fill(out, *controls, source, transport, resampler ? &*resampler : nullptr, cb);
        benchmark::DoNotOptimize(out.data());
        frames += block;
        keep_playing();
    }
    // Then blocks one by one, each timed on its own (the clock's own cost included).
    std::vector<double> costs(2000);
    for (double& cost : costs) {
        const double start = thread_seconds();
        player::fill(out, *controls, source, transport, resampler ? &*resampler : nullptr, cb);
        cost = thread_seconds() - start;
        keep_playing();
    }
    std::sort(costs.begin(), costs.end());
    const double worst = costs.back();
    // The 99.9th percentile: what the work itself costs at its heaviest, where the
    // slowest alone also catches what other processes did to this one's caches.
    const double rare = costs[costs.size() - 1 - costs.size() / 1000];
    // Percent of one core that one second of audio costs: cpu time / audio time × 100.
    state.counters["core_pct"] =
        benchmark::Counter(static_cast<double>(frames) / device_rate / 100.0,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // The slowest block (in CPU time) against the time it has before the device needs it.
    const double period = static_cast<double>(block) / device_rate;
    state.counters["worst_block_pct"] = 100.0 * worst / period;
    state.counters["p999_block_pct"] = 100.0 * rare / period;
}

}  // namespace

BENCHMARK_CAPTURE(BM_Fill, speed_1, 1.0f, 48000, 48000, false)->Arg(64)->Arg(512)->Arg(4096);
BENCHMARK_CAPTURE(BM_Fill, speed_0_8_clicks, 0.8f, 48000, 48000, true)
    ->Arg(64)
    ->Arg(512)
    ->Arg(4096);
BENCHMARK_CAPTURE(BM_Fill, speed_1_to_44100, 1.0f, 48000, 44100, true)->Arg(512);
BENCHMARK_CAPTURE(BM_Fill, at_192k_speed_0_8_clicks, 0.8f, 192000, 192000, true)
    ->Arg(512)
    ->Arg(4096);
BENCHMARK_CAPTURE(BM_Fill, at_192k_speed_0_5_clicks, 0.5f, 192000, 192000, true)->Arg(512);

BENCHMARK_MAIN();
