// The library's share of an import of 10,000 songs, next to the file reading it follows:
// fingerprinting the 10,000 files, recording them as new songs appended to the open list
// (one transaction per batch of 500, as an import may), and reading the 10,000-song open
// list back. The database work should cost less than the fingerprints. Beside them, one setting
// written in a commit of its own, as most commands write: the commit's cost, the look at which
// file the library's name names before it included.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "library/fingerprint.h"
#include "library/library.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using sonterra::library::Fingerprint;
using sonterra::library::InferredName;
using sonterra::library::Library;
using sonterra::library::db::Transaction;

constexpr int kSongs = 10000;
constexpr int kBatch = 500;
// Just over 128 KiB, so that both 64 KiB ends are read, as for any real song file.
constexpr std::size_t kFileBytes = 132 * 1024;

// 10,000 files of distinct pseudo-random bytes, made once.
struct Corpus {
    sonterra::test::TempDir made{"bench-files"};
    fs::path dir = made.path();
    std::vector<std::string> paths;

    Corpus() {
        std::vector<char> bytes(kFileBytes);
        std::uint64_t x = 0x9e3779b97f4a7c15ull;
        for (int i = 0; i < kSongs; ++i) {
            for (auto& b : bytes) {
                x ^= x << 13;
                x ^= x >> 7;
                x ^= x << 17;
                b = static_cast<char>(x);
            }
            auto path = dir / ("Artist " + std::to_string(i % 97) + " - Song " + std::to_string(i) +
                               ".mp3");
            std::ofstream(path, std::ios::binary).write(bytes.data(), bytes.size());
            paths.push_back(path.string());
        }
    }
};

Corpus& corpus() {
    static Corpus c;
    return c;
}

std::vector<Fingerprint> fingerprints() {
    std::vector<Fingerprint> out;
    for (const auto& p : corpus().paths) out.push_back(*sonterra::library::fingerprint::of_file(p));
    return out;
}

// Registers every file and appends it to the open list, as the import does under the lock:
// the list's songs are kept in memory rather than looked up in the list for each file.
void record_all(Library& lib, const std::vector<Fingerprint>& fps) {
    const auto list = *lib.open_playlist();
    std::unordered_set<std::int64_t> held;
    const auto order = lib.set_list_order(list);
    for (std::int64_t id : *order) held.insert(id);
    for (int start = 0; start < kSongs; start += kBatch) {
        auto tx = lib.transaction();
        for (int i = start; i < start + kBatch && i < kSongs; ++i) {
            const InferredName name{"Song " + std::to_string(i), "Artist " + std::to_string(i % 97),
                                    true};
            const auto id = *lib.add_song_from_file(corpus().paths[i], fps[i], name);
            if (held.insert(id).second) (void)*lib.append_to_set_list(list, id);
        }
        if (!tx->commit()) std::abort();
    }
}

void BM_Fingerprint10k(benchmark::State& state) {
    corpus();
    for (auto _ : state) {
        for (const auto& p : corpus().paths) {
            auto fp = sonterra::library::fingerprint::of_file(p);
            benchmark::DoNotOptimize(fp);
        }
    }
    state.SetItemsProcessed(state.iterations() * kSongs);
}

void BM_Record10kNewSongs(benchmark::State& state) {
    const auto fps = fingerprints();
    for (auto _ : state) {
        state.PauseTiming();
        std::optional<sonterra::test::TempDir> dir(std::in_place, "bench-db");
        std::optional<Library> lib(*Library::open(*dir / "library.db"));
        state.ResumeTiming();
        record_all(*lib, fps);
        state.PauseTiming();
        lib.reset();
        dir.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kSongs);
}

void BM_Read10kSongOpenList(benchmark::State& state) {
    const sonterra::test::TempDir dir("bench-db");
    {
        auto lib = Library::open(dir / "library.db");
        record_all(*lib, fingerprints());
    }
    std::optional<Library> lib(*Library::open(dir / "library.db"));
    for (auto _ : state) {
        const auto list = *lib->open_playlist();
        auto songs = lib->set_list_songs(list);
        if (!songs || songs->size() != kSongs) std::abort();
        benchmark::DoNotOptimize(songs);
    }
    state.SetItemsProcessed(state.iterations() * kSongs);
}

void BM_CommitOneSetting(benchmark::State& state) {
    const sonterra::test::TempDir dir("bench-db");
    std::optional<Library> lib(*Library::open(dir / "library.db"));
    std::uint64_t n = 0;
    for (auto _ : state) {
        if (!lib->set_setting("volume", std::to_string(n++))) std::abort();
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_Fingerprint10k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CommitOneSetting)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Record10kNewSongs)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Read10kSongOpenList)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
