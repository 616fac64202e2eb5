// Opening a folder of 10,000 small song files, as the open_folder command does: the whole
// command, and its time split into the walk, the fingerprints and the database work, which
// is all that runs under the library lock. "new" registers every file in an empty library;
// "known" opens the same folder again, so every file is found by fingerprint. "cold" evicts
// the files from the page cache first (per file, with posix_fadvise), "warm" leaves them.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/import/import_commands.h"
#include "app/import/scan.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using sonterra::app::App;

constexpr int kSongs = 10000;
constexpr int kArtists = 100;
constexpr std::size_t kFileBytes = 16 * 1024;

// 100 artist folders of 100 songs each, distinct bytes in every file.
struct Corpus {
    sonterra::test::TempDir made{"bench-import"};
    fs::path dir = made.path();
    fs::path music = dir / "music";
    std::vector<fs::path> files;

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
            const fs::path folder = music / ("Artist " + std::to_string(i % kArtists));
            fs::create_directories(folder);
            const fs::path path = folder / ("Song " + std::to_string(i) + ".mp3");
            std::ofstream(path, std::ios::binary).write(bytes.data(), bytes.size());
            files.push_back(path);
        }
    }

    // Drops the files' pages (and the folders') from the page cache.
    void evict() const {
        ::sync();
        for (const fs::path& f : files) {
            const int fd = ::open(f.c_str(), O_RDONLY);
            if (fd < 0) continue;
            ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
            ::close(fd);
        }
    }
};

const Corpus& corpus() {
    static const Corpus c;
    return c;
}

// An App on a fresh library file, as the program has one.
std::shared_ptr<App> fresh_app(const fs::path& dir) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    auto library = sonterra::library::Library::open(dir / "library.db");
    if (!library) std::abort();
    auto [tx, rx] = sonterra::core::channel<sonterra::player::PlayerCommand>();
    return std::make_shared<App>(dir / "instruments", sonterra::player::Controls::create(), tx,
                                 std::move(*library), sonterra::app::Prefs{}, "en");
}

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// args: 0 new library / 1 known songs; 0 cold cache / 1 warm cache.
void BM_OpenFolder(benchmark::State& state) {
    const Corpus& c = corpus();
    const bool known = state.range(0) == 1;
    const bool warm = state.range(1) == 1;
    const fs::path db_dir = c.dir / "db";
    std::shared_ptr<App> app = fresh_app(db_dir);
    if (known && !sonterra::app::open_folder(*app, c.music.string())) std::abort();

    double walk = 0, fingerprints = 0, database = 0, command = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (!known) app = fresh_app(db_dir);
        if (!warm) c.evict();
        state.ResumeTiming();

        // The command's own steps, timed one by one.
        const Clock::time_point t0 = Clock::now();
        const auto originals = sonterra::app::find_originals(c.music);
        walk += seconds_since(t0);
        const Clock::time_point t1 = Clock::now();
        sonterra::app::Scan scan;
        const fs::path root_text(sonterra::app::path_text(c.music));
        for (const fs::path& p : originals) {
            if (auto f = sonterra::library::fingerprint::of_file(p)) {
                std::string text = sonterra::app::path_text(p);
                auto name = sonterra::library::naming::from_path(fs::path(text), root_text);
                scan.push_back({std::move(text), *f, std::move(name)});
            }
        }
        fingerprints += seconds_since(t1);
        const Clock::time_point t2 = Clock::now();
        {
            auto lib = app->library.lock();
            auto placed = sonterra::app::register_folder(**lib, c.music.string(), scan);
            if (!placed || *placed != kSongs) state.SkipWithError("not every song was placed");
        }
        database += seconds_since(t2);

        // The command itself, from the same starting point.
        state.PauseTiming();
        if (!known) app = fresh_app(db_dir);
        if (!warm) c.evict();
        state.ResumeTiming();
        const Clock::time_point t3 = Clock::now();
        auto placed = sonterra::app::open_folder(*app, c.music.string());
        command += seconds_since(t3);
        if (!placed || *placed != kSongs) state.SkipWithError("open_folder failed");
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["walk_ms"] = 1000 * walk / n;
    state.counters["fingerprints_ms"] = 1000 * fingerprints / n;
    state.counters["database_ms"] = 1000 * database / n;
    state.counters["command_ms"] = 1000 * command / n;
    state.counters["lock_share_pct"] = 100 * database / (walk + fingerprints + database);
    state.SetLabel(std::string(known ? "known songs" : "new library") +
                   (warm ? ", warm cache" : ", cold cache"));
}

BENCHMARK(BM_OpenFolder)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
