// Cost of the time-stretcher: produce on a six-stem 48 kHz source, as the share of one core
// that one second of output audio takes, and side by side with SoundTouch and Rubber Band
// stretching the same mix (already summed to stereo for them) at the same speeds. SoundTouch
// runs twice: at its own defaults, and with our sizes (40 ms frames overlapping by half, a
// search over 20 ms), where it does the same amount of searching as we do. Ours also runs with
// its plain search, which the screened one must match. At the end the ratio of each peer's
// time to ours is printed, from the medians of interleaved repetitions, with the spread of ours.
#include <SoundTouch.h>
#include <benchmark/benchmark.h>
#include <rubberband/RubberBandStretcher.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "audio_bench_util.h"
#include "core/stretch.h"

namespace {

using namespace sonterra;

constexpr std::uint32_t kRate = 48000;
constexpr std::uint64_t kFrames = kRate * 30;
constexpr std::size_t kBlock = 512;  // output frames per call, a usual device period
constexpr std::size_t kSecond = kRate;

// Six stems that behave a little like music: tones with harmonics under slow swells, and for
// the drums decaying noise bursts on a 120 bpm grid.
const core::Source& stems() {
    static const core::Source source = [] {
        core::Source s;
        s.is_stems = true;
        s.rate = kRate;
        std::mt19937 rng(1);
        std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
        const double roots[] = {220.0, 0.0, 55.0, 146.8, 261.6, 329.6};
        for (std::size_t i = 0; i < core::kInstrumentCount; ++i) {
            auto& st = s.stems[i];
            st.resize(kFrames * 2);
            for (std::uint64_t f = 0; f < kFrames; ++f) {
                const double t = static_cast<double>(f) / kRate;
                double v = 0.0;
                if (i == 1) {
                    const double since = std::fmod(t, 0.5);
                    v = 0.5 * std::exp(-since * 30.0) * noise(rng);
                } else {
                    const double swell = 0.6 + 0.4 * std::sin(2.0 * M_PI * 0.25 * t + i);
                    for (int k = 1; k <= 4; ++k) {
                        v += swell * 0.15 / k * std::sin(2.0 * M_PI * roots[i] * k * t);
                    }
                }
                st[2 * f] = static_cast<float>(v);
                st[2 * f + 1] = static_cast<float>(v * 0.9);
            }
        }
        return s;
    }();
    return source;
}

core::Mixer mixer() {
    core::Mixer m;
    m.gains[3] = 0.5f;
    return m;
}

// The same material summed to stereo once, for the peers and for "ours on the mix".
const core::Source& mix() {
    static const core::Source source = [] {
        core::Source s;
        s.is_stems = false;
        s.rate = kRate;
        s.original.resize(kFrames * 2);
        core::Transport t;
        t.length = kFrames;
        t.playing = true;
        core::Runs runs;
        core::render(s.original, mixer(), stems(), t, runs);
        return s;
    }();
    return source;
}

void report(benchmark::State& state, std::uint64_t output_frames) {
    // CPU seconds per second of output audio: the share of one core it keeps busy.
    state.counters["cpu_per_audio_s"] =
        benchmark::Counter(static_cast<double>(output_frames) / kRate,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Produce(benchmark::State& state, bool six_stems, bool plain_search) {
    const double speed = static_cast<double>(state.range(0)) / 100.0;
    const core::Source& source = six_stems ? stems() : mix();
    core::Mixer m = six_stems ? mixer() : core::Mixer{};
    if (!six_stems) m.master = 1.0f;
    core::Transport transport;
    transport.length = kFrames;
    transport.loop = core::Transport::Loop{0, kFrames};
    transport.playing = true;
    core::Stretch stretch(kRate);
    if (plain_search) stretch.search().method = core::StartSearch::Method::Plain;
    stretch.reset();
    stretch.bypass = false;
    stretch.speed = speed;
    std::vector<float> out(kBlock * 2);
    std::uint64_t frames = 0;
    for (auto _ : state) {
        for (std::size_t done = 0; done < kSecond; done += kBlock) {
            benchmark::DoNotOptimize(core::produce(out, m, source, transport, stretch));
            frames += kBlock;
        }
    }
    report(state, frames);
}

// Wraps around the mix so that the peers never run dry.
struct MixReader {
    const std::vector<float>& data = mix().original;
    std::uint64_t at = 0;
    const float* next(std::size_t frames) {
        if ((at + frames) * 2 > data.size()) at = 0;
        const float* p = data.data() + at * 2;
        at += frames;
        return p;
    }
};

void BM_SoundTouch(benchmark::State& state, bool our_sizes) {
    const double speed = static_cast<double>(state.range(0)) / 100.0;
    soundtouch::SoundTouch st;
    st.setSampleRate(kRate);
    st.setChannels(2);
    st.setTempo(speed);
    if (our_sizes) {
        st.setSetting(SETTING_SEQUENCE_MS, 40);
        st.setSetting(SETTING_OVERLAP_MS, 20);
        st.setSetting(SETTING_SEEKWINDOW_MS, 20);
    }
    MixReader reader;
    std::vector<float> out(kBlock * 2);
    const auto feed = static_cast<std::size_t>(std::ceil(kBlock * speed));
    std::uint64_t frames = 0;
    for (auto _ : state) {
        std::size_t got = 0;
        while (got < kSecond) {
            while (st.numSamples() < kBlock) st.putSamples(reader.next(feed), feed);
            got += st.receiveSamples(out.data(), kBlock);
            benchmark::DoNotOptimize(out.data());
        }
        frames += got;
    }
    report(state, frames);
}

void BM_RubberBand(benchmark::State& state, bool finer) {
    using RB = RubberBand::RubberBandStretcher;
    const double speed = static_cast<double>(state.range(0)) / 100.0;
    RB::Options options = RB::OptionProcessRealTime;
    options |= finer ? RB::OptionEngineFiner : RB::OptionEngineFaster;
    RB rb(kRate, 2, options, 1.0 / speed);
    MixReader reader;
    std::vector<float> left(kBlock * 4), right(kBlock * 4);
    std::vector<float> out_left(kBlock), out_right(kBlock);
    float* in[2] = {left.data(), right.data()};
    float* outs[2] = {out_left.data(), out_right.data()};
    std::uint64_t frames = 0;
    for (auto _ : state) {
        std::size_t got = 0;
        while (got < kSecond) {
            while (rb.available() < static_cast<int>(kBlock)) {
                const std::size_t want = std::min<std::size_t>(
                    std::max<std::size_t>(rb.getSamplesRequired(), 1), left.size());
                const float* p = reader.next(want);
                for (std::size_t f = 0; f < want; ++f) {
                    left[f] = p[2 * f];
                    right[f] = p[2 * f + 1];
                }
                rb.process(in, want, false);
            }
            got += rb.retrieve(outs, kBlock);
            benchmark::DoNotOptimize(out_left.data());
        }
        frames += got;
    }
    report(state, frames);
}

void speeds(benchmark::internal::Benchmark* b) {
    for (int percent : {50, 60, 70, 80, 90}) b->Arg(percent);
    b->Unit(benchmark::kMillisecond);
    audio_bench::spread(b);
}

BENCHMARK_CAPTURE(BM_Produce, six_stems, true, false)->Apply(speeds);
BENCHMARK_CAPTURE(BM_Produce, mix, false, false)->Apply(speeds);
BENCHMARK_CAPTURE(BM_Produce, mix_plain_search, false, true)->Apply(speeds);
BENCHMARK_CAPTURE(BM_SoundTouch, defaults, false)->Apply(speeds);
BENCHMARK_CAPTURE(BM_SoundTouch, our_sizes, true)->Apply(speeds);
BENCHMARK_CAPTURE(BM_RubberBand, faster, false)->Apply(speeds);
BENCHMARK_CAPTURE(BM_RubberBand, finer, true)->Apply(speeds);

}  // namespace

int main(int argc, char** argv) {
    auto args = audio_bench::with_defaults(argc, argv);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    audio_bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf(
        "\nCPU time per second of output, ms (min/median/max), and each peer's median over ours "
        "on the same mix (above 1: ours is faster)\n");
    auto share = [&](const std::string& who, int speed) {
        return reporter.counter_of(who + "/" + std::to_string(speed), "cpu_per_audio_s");
    };
    for (int speed : {50, 60, 70, 80, 90}) {
        const auto ours = share("BM_Produce/mix", speed);
        if (!ours) continue;
        const auto ms = [](audio_bench::Spread s) {
            return audio_bench::Spread{s.min * 1e3, s.median * 1e3, s.max * 1e3};
        };
        std::printf("speed 0.%d: ours %s", speed / 10, ms(*ours).text().c_str());
        if (const auto stems = share("BM_Produce/six_stems", speed)) {
            std::printf(" (six stems %s)", ms(*stems).text().c_str());
        }
        for (const char* who :
             {"BM_Produce/mix_plain_search", "BM_SoundTouch/defaults", "BM_SoundTouch/our_sizes",
              "BM_RubberBand/faster", "BM_RubberBand/finer"}) {
            if (const auto peer = share(who, speed)) {
                std::printf("\n    %-28s %8.2f", who, peer->median / ours->median);
            }
        }
        std::printf("\n");
    }
    return 0;
}
