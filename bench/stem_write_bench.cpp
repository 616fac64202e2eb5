// The stem writer against `opusenc --bitrate 160 --vbr --comp 10` on the same
// 48 kHz stereo input. Prints opusenc's time over ours: 1 or more means we keep up.

#include <fcntl.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "audio/opus_write.h"
#include "audio_bench_util.h"

namespace {

using audio_bench::scratch;

constexpr const char* kSeconds = "60";

std::vector<float>& samples() {
    static std::vector<float> s;
    return s;
}

void make_fixtures() {
    const auto dir = scratch();
    const std::string wav = (dir / "stem.wav").string();
    const std::string raw = (dir / "stem.f32").string();
    audio_bench::make(std::string("sox -R -n -r 48000 -e floating-point -b 32 -c 2 '") + wav +
                      "' synth " + kSeconds + " pinknoise synth " + kSeconds +
                      " sine mix 220 sine mix 331 tremolo 3 40 gain -6");
    // Our writer gets the very same samples, read before timing starts.
    audio_bench::make("sox -R '" + wav + "' -t f32 '" + raw + "'");
    std::ifstream in(raw, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>()};
    samples().resize(bytes.size() / sizeof(float));
    std::memcpy(samples().data(), bytes.data(), samples().size() * sizeof(float));
}

void BM_StemWriter(benchmark::State& state) {
    const auto out = scratch() / "ours.opus";
    for (auto _ : state) {
        auto written = sonterra::audio::opus_write::write_file(out, samples(), 48000,
                                                               sonterra::audio::OpusSettings{});
        if (!written) {
            state.SkipWithError(written.error().text().c_str());
            return;
        }
        benchmark::DoNotOptimize(*written);
    }
}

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

BENCHMARK(BM_StemWriter)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Opusenc)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    auto args = audio_bench::with_defaults(argc, argv);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    make_fixtures();
    audio_bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const auto ours = reporter.time_of("BM_StemWriter/real_time");
    const auto peer = reporter.time_of("BM_Opusenc/real_time");
    if (ours && peer) {
        std::printf(
            "stem writer (%s s, 48 kHz stereo): opusenc %.1f ms, ours %.1f ms, ratio (opusenc / "
            "ours) "
            "%.2f (goal >= 0.95)\n",
            kSeconds, peer->median, ours->median, peer->median / ours->median);
    }
    audio_bench::remove_scratch();
    return 0;
}
