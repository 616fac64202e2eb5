// The stem writer against `opusenc --bitrate 160 --vbr --comp 10` on the same 48 kHz stereo
// input: one stem against one run, and six stems written at once (as the separation writes them,
// one thread each) against six runs at once. Prints opusenc's time over ours for each: 1 or more
// means we keep up.

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "audio/opus_write.h"
#include "audio_bench_util.h"

namespace {

using audio_bench::scratch;

// Kept as text because it is spliced into both sox synth clauses and printed with %s, so the
// fixture and the report always agree on the length.
constexpr const char* kSeconds = "60";

// Interleaved stereo floats shared by every writer benchmark. make_fixtures fills it before
// RunSpecifiedBenchmarks; called earlier, the writers would get an empty vector.
std::vector<float>& samples() {
    static std::vector<float> s;
    return s;
}

// Synthesizes the 48 kHz stereo stem once as a WAV for opusenc, then has sox turn that same WAV
// into raw 32-bit floats for our writer. The stem is pink noise mixed with two sines under a
// tremolo, at -6 dB. -R asks sox for repeatable output.
void make_fixtures() {
    const auto dir = scratch();
    const std::string wav = (dir / "stem.wav").string();
    const std::string raw = (dir / "stem.f32").string();
    audio_bench::make(std::string("sox -R -n -r 48000 -e floating-point -b 32 -c 2 '") + wav +
                      "' synth " + kSeconds + " pinknoise synth " + kSeconds +
                      " sine mix 220 sine mix 331 tremolo 3 40 gain -6");
    // Our writer gets the very same samples, read before timing starts.
    audio_bench::make("sox -R '" + wav + "' -t f32 '" + raw + "'");
    // The whole raw file is read before any timing, so file reading never counts against our
    // writer.
    std::ifstream in(raw, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>()};
    // Any trailing bytes short of a whole float are dropped by the division. For 60 s of stereo:
    // 60 × 48000 × 2 = 5,760,000 floats from 23,040,000 bytes.
    samples().resize(bytes.size() / sizeof(float));
    // A byte copy into the float vector avoids reading the char buffer through a float pointer; an
    // empty file leaves an empty vector.
    std::memcpy(samples().data(), bytes.data(), samples().size() * sizeof(float));
}

// Each iteration encodes the full stem and overwrites the same ours.opus file, so iterations do
// identical work.
void BM_StemWriter(benchmark::State& state) {
    const auto out = scratch() / "ours.opus";
    for (auto _ : state) {
        auto written = sonterra::audio::opus_write::write_file(out, samples(), 48000,
                                                               sonterra::audio::OpusSettings{});
        // On failure the error text is reported and the loop is left at once; the benchmark may
        // not iterate after SkipWithError.
        if (!written) {
            state.SkipWithError(written.error().text().c_str());
            return;
        }
        benchmark::DoNotOptimize(*written);
    }
}

// opusenc reads the WAV that the raw samples came from, so both sides encode the same audio at 160
// kbit/s VBR with complexity 10.
void BM_Opusenc(benchmark::State& state) {
    const std::string in = (scratch() / "stem.wav").string();
    const std::string out = (scratch() / "opusenc.opus").string();
    for (auto _ : state) {
        if (!audio_bench::run_peer(
                {"opusenc", "--quiet", "--bitrate", "160", "--vbr", "--comp", "10", in, out})) {
            state.SkipWithError("opusenc failed");
            return;
        }
    }
}

// Shared by both six-at-once benchmarks, so each side runs the same number of encodes.
constexpr int kStems = 6;

// Threads are started and joined inside the timed loop, so their start-up counts as it would in
// the separation. Each thread writes its own oursN.opus and its own slot of written, so no two
// threads share a file or a flag.
void BM_StemWriterSixAtOnce(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<std::thread> writers;
        std::array<bool, kStems> written{};
        for (int i = 0; i < kStems; ++i) {
            writers.emplace_back([&written, i] {
                written[i] = sonterra::audio::opus_write::write_file(
                                 scratch() / ("ours" + std::to_string(i) + ".opus"), samples(),
                                 48000, sonterra::audio::OpusSettings{})
                                 .has_value();
            });
        }
        // Joining before the check makes each thread's result visible here.
        for (auto& w : writers) w.join();
        // A single failed stem fails the whole iteration.
        if (std::find(written.begin(), written.end(), false) != written.end()) {
            state.SkipWithError("a stem could not be written");
            return;
        }
    }
}

void BM_OpusencSixAtOnce(benchmark::State& state) {
    const std::string in = (scratch() / "stem.wav").string();
    std::vector<std::vector<std::string>> runs;
    for (int i = 0; i < kStems; ++i) {
        runs.push_back({"opusenc", "--quiet", "--bitrate", "160", "--vbr", "--comp", "10", in,
                        (scratch() / ("opusenc" + std::to_string(i) + ".opus")).string()});
    }
    for (auto _ : state) {
        if (!audio_bench::run_peers_at_once(runs)) {
            state.SkipWithError("opusenc failed");
            return;
        }
    }
}

// Real time is needed because the work runs in other threads or processes, whose CPU time the main
// thread would not see.
BENCHMARK(BM_StemWriter)->Unit(benchmark::kMillisecond)->UseRealTime()->Apply(audio_bench::spread);
BENCHMARK(BM_Opusenc)->Unit(benchmark::kMillisecond)->UseRealTime()->Apply(audio_bench::spread);
BENCHMARK(BM_StemWriterSixAtOnce)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Apply(audio_bench::spread);
BENCHMARK(BM_OpusencSixAtOnce)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Apply(audio_bench::spread);

}  // namespace

// make_fixtures runs only after the arguments are accepted, so a bad flag exits before sox is ever
// called.
int main(int argc, char** argv) {
    auto args = audio_bench::with_defaults(argc, argv);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    make_fixtures();
    // The reporter keeps each run's times so that the pairs below can be looked up after the run.
    audio_bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::printf("\nms per run (min/median/max of the repetitions), %s s of 48 kHz stereo a stem\n",
                kSeconds);
    const struct {
        const char* label;
        const char* ours;
        const char* peer;
    } pairs[] = {{"one stem, one opusenc", "BM_StemWriter/real_time", "BM_Opusenc/real_time"},
                 {"six stems at once, six opusenc at once", "BM_StemWriterSixAtOnce/real_time",
                  "BM_OpusencSixAtOnce/real_time"}};
    for (const auto& pair : pairs) {
        const auto ours = reporter.time_of(pair.ours);
        const auto peer = reporter.time_of(pair.peer);
        // A pair is left out when either of its times is missing.
        if (!ours || !peer) continue;
        // For example, opusenc at a median of 900 ms and ours at 1000 ms gives 0.90, under the
        // 0.95 goal.
        std::printf("%s: opusenc %s, ours %s, ratio (opusenc / ours) %.2f (goal >= 0.95)\n",
                    pair.label, peer->text("%.1f").c_str(), ours->text("%.1f").c_str(),
                    peer->median / ours->median);
    }
    // Removes the fixtures only after every benchmark has finished reading them.
    audio_bench::remove_scratch();
    return 0;
}
