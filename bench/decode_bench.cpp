// The song decoder against `ffmpeg -threads 1 -i F -f f32le -` on the same MP3,
// AAC and FLAC files. Prints ffmpeg's time over ours: 1 or more means we keep up.

#include <fcntl.h>

#include "audio/import.h"
#include "audio_bench_util.h"

namespace {

using audio_bench::scratch;

const char* const kFiles[] = {"song.mp3", "song.m4a", "song.flac"};

void make_fixtures() {
    const auto dir = scratch();
    const std::string wav = (dir / "song.wav").string();
    // Three minutes of 44.1 kHz stereo with tones and noise, as dense as music.
    audio_bench::make(
        "sox -R -n -r 44100 -b 16 -c 2 '" + wav +
        "' synth 180 pinknoise synth 180 sine mix 220 sine mix 331 tremolo 3 40 gain -6");
    const std::string ff = "ffmpeg -nostdin -v error -y -i '" + wav + "' ";
    audio_bench::make(ff + "-c:a libmp3lame -b:a 192k '" + (dir / "song.mp3").string() + "'");
    audio_bench::make(ff + "-c:a aac -b:a 192k '" + (dir / "song.m4a").string() + "'");
    audio_bench::make(ff + "-c:a flac '" + (dir / "song.flac").string() + "'");
}

void BM_Decode(benchmark::State& state) {
    const auto path = scratch() / kFiles[state.range(0)];
    for (auto _ : state) {
        auto decoded = sonterra::audio::import::decode_file(path);
        if (!decoded) {
            state.SkipWithError(decoded.error().text().c_str());
            return;
        }
        benchmark::DoNotOptimize(decoded->samples.data());
    }
    state.SetLabel(kFiles[state.range(0)]);
}

void BM_Ffmpeg(benchmark::State& state) {
    const auto path = (scratch() / kFiles[state.range(0)]).string();
    for (auto _ : state) {
        if (!audio_bench::run_peer({"ffmpeg", "-nostdin", "-v", "error", "-threads", "1", "-i",
                                    path, "-f", "f32le", "-"})) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
    }
    state.SetLabel(kFiles[state.range(0)]);
}

BENCHMARK(BM_Decode)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Ffmpeg)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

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
    for (int i = 0; i < 3; ++i) {
        const auto ours = reporter.time_of("BM_Decode/" + std::to_string(i) + "/real_time");
        const auto peer = reporter.time_of("BM_Ffmpeg/" + std::to_string(i) + "/real_time");
        if (!ours || !peer) continue;
        std::printf(
            "decode %s: ffmpeg %.1f ms, ours %.1f ms, ratio (ffmpeg / ours) %.2f (goal >= 0.95)\n",
            kFiles[i], peer->median, ours->median, peer->median / ours->median);
    }
    audio_bench::remove_scratch();
    return 0;
}
