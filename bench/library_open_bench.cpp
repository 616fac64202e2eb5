// What start-up pays to open a library of 20,000 songs: the whole open as start-up runs it,
// which reads every page to check the file before anything is written, next to the check
// alone (PRAGMA quick_check). The open without the check costs the difference. Each is
// measured with the file in the system's cache and, as at the first start after a boot, with
// its pages dropped from the cache first (posix_fadvise, which the system may ignore in part).
//
// The library: 20,000 songs with long paths, names, lengths, loudness and last-played times,
// all of them in the open list, a tempo row and a saved mix for every fourth song, and lyrics
// for every twentieth.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "core/mixer.h"
#include "library/fingerprint.h"
#include "library/library.h"
#include "support/library_access.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using sonterra::library::Fingerprint;
using sonterra::library::InferredName;
using sonterra::library::Library;
using sonterra::library::Tempo;
namespace db = sonterra::library::db;

constexpr int kSongs = 20000;

template <class R>
auto must(R&& result) {
    if (!result) std::abort();
    return std::forward<R>(result);
}
template <class R>
void check(const R& result) {
    if (!result) std::abort();
}

struct Made {
    sonterra::test::TempDir dir{"bench-open"};
    fs::path path = dir / "library.db";

    Made() {
        auto lib = must(Library::open(path));
        auto tx = must(lib->transaction());
        const std::int64_t list = *must(lib->open_playlist());
        std::string lyrics;
        for (int i = 0; i < 60; ++i)
            lyrics += "A line of the song as a singer pastes it, " + std::to_string(i) + "\n";
        for (int i = 0; i < kSongs; ++i) {
            const std::string artist = "Artist " + std::to_string(i % 613);
            const std::string title = "Song number " + std::to_string(i);
            const std::string file = "/home/someone/Music/" + artist + "/Album " +
                                     std::to_string(i % 1777) + "/" + std::to_string(i % 17) + " " +
                                     title + ".flac";
            const auto fp = Fingerprint{static_cast<std::uint64_t>(30000000 + i),
                                        0x9e3779b97f4a7c15ull * static_cast<std::uint64_t>(i + 1)};
            const std::int64_t id =
                *must(lib->add_song_from_file(file, fp, InferredName{title, artist, true}));
            check(lib->set_audio_facts(id, 44100LL * (180 + i % 240), 44100));
            check(lib->set_loudness(id, -14.0 - (i % 90) / 10.0, 0.9f));
            if (i % 3 == 0) check(lib->mark_played(id));
            check(lib->append_to_set_list(list, id));
            if (i % 4 == 0) {
                check(lib->save_tempo(id, Tempo{96.0 + i % 80, 0.12, 4, 0.8, 0.4, false}));
                check(lib->save_mixer(id, sonterra::core::Mixer{}));
            }
            if (i % 20 == 0) check(lib->save_lyrics(id, lyrics));
        }
        check(tx->commit());
    }
};

Made& made() {
    static Made m;
    return m;
}

void drop_from_cache(const fs::path& path) {
    for (const char* suffix : {"", "-wal", "-shm"}) {
        const int fd = ::open((path.string() + suffix).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        (void)::fdatasync(fd);
        (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

void report_size(benchmark::State& state) {
    state.counters["file_MiB"] =
        static_cast<double>(fs::file_size(made().path)) / (1024.0 * 1024.0);
}

// The whole open, as start-up runs it.
void BM_Open20kSongLibrary(benchmark::State& state) {
    const bool cold = state.range(0) != 0;
    made();
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            drop_from_cache(made().path);
            state.ResumeTiming();
        }
        std::optional<Library> lib(*must(Library::open(made().path)));
        benchmark::DoNotOptimize(lib);
        state.PauseTiming();
        lib.reset();
        state.ResumeTiming();
    }
    report_size(state);
}

// The check alone, on a connection already open.
void BM_QuickCheck20kSongLibrary(benchmark::State& state) {
    const bool cold = state.range(0) != 0;
    made();
    auto c = must(db::Connection::open(made().path));
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            drop_from_cache(made().path);
            state.ResumeTiming();
        }
        auto report = c->query_text("PRAGMA quick_check");
        if (!report || *report != std::optional<std::string>("ok")) std::abort();
    }
    report_size(state);
}

BENCHMARK(BM_Open20kSongLibrary)->ArgName("cold")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuickCheck20kSongLibrary)
    ->ArgName("cold")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
