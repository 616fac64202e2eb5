// The separation pipeline around a trivial graph (stems[s] = (s + 1) × mix), so that inference
// costs almost nothing and everything else shows: decoding, resampling, segments with
// overlap-add, writing six stems; and peak memory. Writing is compared with opusenc one after
// another against ours one after another, and six at once against six at once. The whole job's
// cost is printed as seconds per minute of audio; a share of the published CPU cost of htdemucs
// follows only as a labelled estimate, since that figure was not measured here. Everything the
// benchmark writes lives in one temporary folder, removed at the end.
//
//   separation_bench [--benchmark_filter=...]

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app/separation/separation_worker.h"
#include "audio/import.h"
#include "audio/opus_write.h"
#include "audio_bench_util.h"
#include "core/instrument.h"
#include "library/library.h"
#include "platform/background.h"
#include "separation/onnx.h"
#include "separation/resample.h"
#include "support/library_access.h"
#include "support/temp_dir.h"
#include "support/test_graphs.h"

namespace {

namespace fs = std::filesystem;
using namespace sonterra;

// Used both as the song's length and to turn the whole job's seconds into seconds per minute of
// audio.
constexpr double kSeconds = 240;                 // a four-minute song
constexpr double kPublishedCostPerSecond = 0.4;  // htdemucs on a CPU, published: 0.35 to 0.45 s/s

// One folder, created on first call, that every helper writes into. main removes it at the end.
const fs::path& work_dir() {
    static const test::TempDir dir("separation-bench");
    return dir.path();
}

// Any failed shell command ends the whole program with status 1, since later steps need its files.
void run(const std::string& command) {
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
}

// The graph file is made once, on first use, inside the work folder.
const fs::path& graph() {
    static const fs::path path = [] {
        fs::path p = work_dir() / "scale.onnx";
        test::make_graph("scale", p);
        return p;
    }();
    return path;
}

// Four minutes of stereo FLAC at 48 kHz: input resampling runs too.
const fs::path& song() {
    // Synthesises the song with sox on first call. Every later benchmark reuses the same file.
    static const fs::path path = [] {
        fs::path p = work_dir() / "song.flac";
        run("sox -R -n -r 48000 -c 2 -b 16 '" + p.string() + "' synth " + std::to_string(kSeconds) +
            " pinknoise vol 0.3 2>/dev/null");
        return p;
    }();
    return path;
}

// Decoded once, so benchmarks that need samples do not time decoding. It dereferences without
// checking, so decoding must succeed.
const audio::DecodedAudio& decoded() {
    static const audio::DecodedAudio audio = *audio::import::decode_file(song());
    return audio;
}

separation::OnnxDemucs& engine() {
    // One shared engine. warm runs one second of constant 0.1 at 44.1 kHz once, so session set-up
    // happens before any timed separation.
    static separation::OnnxDemucs e(graph(), platform::cores_to_use());
    static const bool warm = [] {
        const std::vector<float> second(2 * 44100, 0.1f);
        return e.separate(second, 44100, [](float) { return true; }).has_value();  // the session
    }();
    (void)warm;
    return e;
}

// Separated once from the whole decoded song. The writers and the WAVs for opusenc all use these
// stems.
const separation::Stems& stems() {
    static const separation::Stems s =
        *engine().separate(decoded().samples, decoded().sample_rate, [](float) { return true; });
    return s;
}

// Returns the kB figure after field in /proc/self/status. atol skips the spaces and stops at "
// kB". Returns 0 when the field is absent.
long status_kib(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
    }
    return 0;
}

void BM_Decode(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(audio::import::decode_file(song()));
}

void BM_ResampleIn(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(separation::resample_stereo(decoded().samples, 48000, 44100));
}

// Segments, overlap-add and the output resampling of six stems, from 44.1 kHz input.
void BM_SegmentsAndOverlapAdd(benchmark::State& state) {
    // Resampled before the loop, so only separate, including its output resampling, is timed.
    const std::vector<float> input = separation::resample_stereo(decoded().samples, 48000, 44100);
    for (auto _ : state)
        benchmark::DoNotOptimize(engine().separate(input, 44100, [](float) { return true; }));
}

void BM_ResampleOutSixStems(benchmark::State& state) {
    // The 44.1 kHz song is resampled back to 48 kHz six times per iteration, once per stem.
    const std::vector<float> stem = separation::resample_stereo(decoded().samples, 48000, 44100);
    for (auto _ : state) {
        for (int i = 0; i < 6; ++i)
            benchmark::DoNotOptimize(separation::resample_stereo(stem, 44100, 48000));
    }
}

// Writes to <key>.opus in the work folder, overwriting the same six files each iteration.
void BM_WriteSixStemsOneByOne(benchmark::State& state) {
    for (auto _ : state) {
        for (core::Instrument instrument : core::Instrument::ALL) {
            benchmark::DoNotOptimize(audio::opus_write::write_file(
                work_dir() / (std::string(instrument.key()) + ".opus"), stems()[instrument.index()],
                48000, audio::OpusSettings{}));
        }
    }
}

// Six stems written at once, one thread each, as the worker writes them.
void BM_WriteSixStemsAtOnce(benchmark::State& state) {
    // Each thread captures its instrument by value. stems() may first run inside these threads,
    // and C++ initialises a function-local static only once even then.
    for (auto _ : state) {
        std::vector<std::thread> writers;
        for (core::Instrument instrument : core::Instrument::ALL) {
            writers.emplace_back([instrument] {
                benchmark::DoNotOptimize(audio::opus_write::write_file(
                    work_dir() / (std::string(instrument.key()) + ".opus"),
                    stems()[instrument.index()], 48000, audio::OpusSettings{}));
            });
        }
        // The time includes starting and joining the threads.
        for (auto& w : writers) w.join();
    }
}

// The same stems as 16-bit WAV files, for opusenc.
const std::vector<fs::path>& stem_wavs() {
    // Made once, outside any timed loop. Each stem is dumped as raw 32-bit floats, converted by
    // sox to 16-bit WAV, and the raw file is then deleted.
    static const std::vector<fs::path> wavs = [] {
        std::vector<fs::path> made;
        for (core::Instrument instrument : core::Instrument::ALL) {
            const fs::path raw = work_dir() / (std::string(instrument.key()) + ".f32");
            const auto& s = stems()[instrument.index()];
            // The temporary stream closes at the end of this statement, so the file is complete
            // before sox reads it.
            std::ofstream(raw, std::ios::binary)
                .write(reinterpret_cast<const char*>(s.data()),
                       static_cast<std::streamsize>(s.size() * sizeof(float)));
            const fs::path wav = work_dir() / (std::string(instrument.key()) + ".wav");
            run("sox -R -t f32 -r 48000 -c 2 '" + raw.string() + "' -b 16 '" + wav.string() +
                "' 2>/dev/null");
            fs::remove(raw);
            made.push_back(wav);
        }
        return made;
    }();
    return wavs;
}

// 160 kbit/s VBR at complexity 10. Each stem gets its own output peer<i>.opus, so parallel runs do
// not write to the same file.
std::vector<std::string> opusenc(const fs::path& wav, std::size_t i) {
    return {
        "opusenc", "--quiet",    "--bitrate",
        "160",     "--comp",     "10",
        "--vbr",   wav.string(), (work_dir() / ("peer" + std::to_string(i) + ".opus")).string()};
}

// Six opusenc runs one after another.
void BM_SixOpusencRuns(benchmark::State& state) {
    const auto& wavs = stem_wavs();
    for (auto _ : state) {
        for (std::size_t i = 0; i < wavs.size(); ++i) {
            // A failure marks the benchmark as skipped with an error. The remaining runs still go
            // ahead.
            if (!audio_bench::run_peer(opusenc(wavs[i], i))) state.SkipWithError("opusenc failed");
        }
    }
}

// Six opusenc runs at once.
void BM_SixOpusencRunsAtOnce(benchmark::State& state) {
    const auto& wavs = stem_wavs();
    std::vector<std::vector<std::string>> runs;
    // Command lines are built before the loop, so only the runs themselves are timed.
    for (std::size_t i = 0; i < wavs.size(); ++i) runs.push_back(opusenc(wavs[i], i));
    for (auto _ : state) {
        if (!audio_bench::run_peers_at_once(runs)) state.SkipWithError("opusenc failed");
    }
}

// The worker's whole job on one song, timed stage by stage from its progress reports, with
// the peak resident memory it adds.
void BM_WholeJob(benchmark::State& state) {
    const fs::path db = work_dir() / "library.db";
    // The DELETE and INSERT below leave exactly one song row, marked 'running', pointing at the
    // FLAC file.
    auto library = *library::Library::open(db);
    (void)test::execute(library, "DELETE FROM songs");
    (void)test::execute(
        library,
        "INSERT INTO songs (original_path, fingerprint, artist, title, added_at, "
        "separation_state) VALUES (?1, 'fp', 'Bench', 'Song', datetime('now'), 'running')",
        {song().string()});
    const auto id = test::connection(library).last_insert_rowid();
    // The queue gets its own engine instance, separate from engine(), and stores stems under
    // instruments/.
    app::Queue queue{work_dir() / "instruments",
                     std::make_unique<separation::OnnxDemucs>(graph(), platform::cores_to_use()),
                     {}};
    // Never set, so every job runs to its end.
    std::atomic<bool> cancel{false};
    std::map<std::string, double> stage_seconds;
    double peak_mib = 0;
    for (auto _ : state) {
        // The resident size before the job is the baseline. After the peak reset on the next line,
        // VmHWM minus baseline is what the job added.
        const long baseline = status_kib("VmRSS:");
        { std::ofstream("/proc/self/clear_refs") << "5"; }  // resets the peak
        using Clock = std::chrono::steady_clock;
        auto last = Clock::now();
        std::string current;
        // Each report closes the stage that was running and opens the new one. Reports that repeat
        // a stage add to its total. Example: stage A reported at 0 s and stage B at 2 s, with the
        // job ending at 5 s, gives A 2 s and B 3 s.
        const app::ProgressSink sink = [&](const app::Progress& p) {
            const std::string stage(app::Progress::text(p.stage));
            const auto now = Clock::now();
            if (!current.empty())
                stage_seconds[current] += std::chrono::duration<double>(now - last).count();
            current = stage;
            last = now;
        };
        auto song_row = **library.song(id);
        auto outcome = app::separate_one(library, queue, song_row, sink, cancel);
        // A failed job, or one that does not end Ready, marks the run skipped. Its stage times are
        // still added.
        if (!outcome || *outcome != app::JobOutcome::Ready) state.SkipWithError("job failed");
        // Times the last stage up to the return of separate_one.
        stage_seconds[current] += std::chrono::duration<double>(Clock::now() - last).count();
        peak_mib = std::max(peak_mib, (status_kib("VmHWM:") - baseline) / 1024.0);
    }
    const double n = static_cast<double>(state.iterations());
    double total = 0;
    // Each stage becomes a counter "<stage>_s", averaged over iterations, and the sum is the whole
    // job's time.
    for (auto& [stage, seconds] : stage_seconds) {
        state.counters[stage + "_s"] = seconds / n;
        total += seconds / n;
    }
    state.counters["peak_over_baseline_MiB"] = peak_mib;
    // Everything but (almost free) inference, per minute of the song.
    state.counters["overhead_s_per_audio_min"] = total / (kSeconds / 60.0);
}

// Registration order sets the run order. Decode and ResampleIn have no UseRealTime, so they report
// CPU time.
BENCHMARK(BM_Decode)->Unit(benchmark::kMillisecond)->Iterations(1)->Apply(audio_bench::spread);
BENCHMARK(BM_ResampleIn)->Unit(benchmark::kMillisecond)->Iterations(1)->Apply(audio_bench::spread);
BENCHMARK(BM_SegmentsAndOverlapAdd)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime()
    ->Apply(audio_bench::spread);
BENCHMARK(BM_ResampleOutSixStems)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Apply(audio_bench::spread);
BENCHMARK(BM_WriteSixStemsOneByOne)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime()
    ->Apply(audio_bench::spread);
BENCHMARK(BM_SixOpusencRuns)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime()
    ->Apply(audio_bench::spread);
BENCHMARK(BM_WriteSixStemsAtOnce)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime()
    ->Apply(audio_bench::spread);
BENCHMARK(BM_SixOpusencRunsAtOnce)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime()
    ->Apply(audio_bench::spread);
BENCHMARK(BM_WholeJob)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime()
    ->Apply(audio_bench::spread);

}  // namespace

int main(int argc, char** argv) {
    auto args = audio_bench::with_defaults(argc, argv, 3);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    audio_bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\n(min/median/max of the repetitions)\n");
    // Run names follow the library's form for Iterations(1) with UseRealTime:
    // "<name>/iterations:1/real_time".
    const struct {
        const char* label;
        const char* ours;
        const char* peer;
    } pairs[] = {
        {"six stems one after another, six opusenc one after another",
         "BM_WriteSixStemsOneByOne/iterations:1/real_time",
         "BM_SixOpusencRuns/iterations:1/real_time"},
        {"six stems at once, six opusenc at once", "BM_WriteSixStemsAtOnce/iterations:1/real_time",
         "BM_SixOpusencRunsAtOnce/iterations:1/real_time"},
    };
    for (const auto& pair : pairs) {
        const auto ours = reporter.time_of(pair.ours);
        const auto peer = reporter.time_of(pair.peer);
        if (!ours || !peer) continue;
        // A ratio above 1 means opusenc took longer than our writer.
        std::printf("%s: opusenc %s ms, ours %s ms, ratio (opusenc / ours) %.2f\n", pair.label,
                    peer->text("%.0f").c_str(), ours->text("%.0f").c_str(),
                    peer->median / ours->median);
    }
    const std::string job = "BM_WholeJob/iterations:1/real_time";
    // Absent when BM_WholeJob did not run, for example when it was filtered out.
    if (const auto minute = reporter.counter_of(job, "overhead_s_per_audio_min")) {
        std::printf("whole job but inference: %s s per minute of audio\n", minute->text().c_str());
        // Seconds per minute divided by 60 gives seconds per second of audio, which is then taken
        // as a share of 0.4. Example: 3 s per minute → 0.05 s/s → 12.5 %.
        std::printf(
            "    estimate only: %.1f %% of htdemucs's published CPU cost (%.2f s per s of audio, "
            "not measured here)\n",
            100.0 * minute->median / 60.0 / kPublishedCostPerSecond, kPublishedCostPerSecond);
    }
    if (const auto peak = reporter.counter_of(job, "peak_over_baseline_MiB")) {
        std::printf("peak memory the job adds: %s MiB\n", peak->text("%.0f").c_str());
    }
    std::error_code ignored;
    // The error_code overload does not throw, so a failed removal cannot change the exit status.
    // This deletes the song, stems, WAVs and database together.
    fs::remove_all(work_dir(), ignored);
    return 0;
}
