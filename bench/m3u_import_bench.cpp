// Importing a list whose one entry is a very long line, as import_playlist does: reading the
// list (ler_lista: the file, its lines, the names and the fingerprints) and registering what
// it read (registrar_lista). For each length it reports the time of both steps and the most
// heap the program held meanwhile, so that how the cost grows with the line can be read off
// the rows. The shapes: one long file name, a long path of short folders, and a long name full
// of the noise the name guessing cuts away (" - live" again and again), which costs it time
// growing with the square of the length. A line as long as PATH_MAX or longer is refused
// before any naming ("entries" 0).

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>

#include "app/import/m3u_import.h"
#include "library/library.h"
#include "support/temp_dir.h"

namespace {

// The heap in use and its highest mark, counted by the program's own operator new.
std::atomic<std::size_t> g_live{0};
std::atomic<std::size_t> g_peak{0};

void count(std::size_t bytes) {
    const std::size_t now = g_live.fetch_add(bytes) + bytes;
    std::size_t peak = g_peak.load();
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
}

}  // namespace

// Not inlined into their callers, where the compiler would pair a new with a free.
[[gnu::noinline]] void* operator new(std::size_t size) {
    void* block = std::malloc(size);
    if (block == nullptr) throw std::bad_alloc();
    count(malloc_usable_size(block));
    return block;
}
[[gnu::noinline]] void operator delete(void* p) noexcept {
    if (p == nullptr) return;
    g_live.fetch_sub(malloc_usable_size(p));
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

enum Shape { kLongName, kDeepPath, kSeparators };

std::string entry(Shape shape, std::size_t bytes) {
    std::string line;
    line.reserve(bytes + 16);
    while (line.size() < bytes) {
        switch (shape) {
            case kLongName:
                line += "abcdefghij";
                break;
            case kDeepPath:
                line += "abcd/";
                break;
            case kSeparators:
                line += " - live";
                break;
        }
    }
    return line + ".mp3";
}

// args: the shape, the entry's length in bytes.
void BM_LongEntry(benchmark::State& state) {
    const auto shape = static_cast<Shape>(state.range(0));
    const auto bytes = static_cast<std::size_t>(state.range(1));
    const sonterra::test::TempDir dir("bench-m3u");
    const fs::path list = dir / "long.m3u";
    std::ofstream(list, std::ios::binary) << "#EXTM3U\n" << entry(shape, bytes) << "\n";

    double read_s = 0, register_s = 0;
    std::size_t heap_peak = 0, read = 0;
    sqlite3_int64 sqlite_peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(dir / "library.db");
        auto library = sonterra::library::Library::open(dir / "library.db");
        if (!library) std::abort();
        auto open = library->open_playlist();
        if (!open) std::abort();
        const std::size_t before = g_live.load();
        g_peak.store(before);
        sqlite3_memory_highwater(1);
        state.ResumeTiming();

        const Clock::time_point t0 = Clock::now();
        auto entries = sonterra::app::ler_lista(list);
        read_s += std::chrono::duration<double>(Clock::now() - t0).count();
        const Clock::time_point t1 = Clock::now();
        read = entries ? entries->size() : 0;
        if (entries) (void)sonterra::app::registrar_lista(*library, *open, *entries);
        register_s += std::chrono::duration<double>(Clock::now() - t1).count();

        state.PauseTiming();
        heap_peak = std::max(heap_peak, g_peak.load() - before);
        sqlite_peak = std::max(sqlite_peak, sqlite3_memory_highwater(0));
        state.ResumeTiming();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["read_ms"] = 1000 * read_s / n;
    state.counters["register_ms"] = 1000 * register_s / n;
    state.counters["heap_MiB"] = static_cast<double>(heap_peak) / (1024 * 1024);
    state.counters["sqlite_MiB"] = static_cast<double>(sqlite_peak) / (1024 * 1024);
    state.counters["entries"] = static_cast<double>(read);  // 0: the list was refused
    state.SetLabel(shape == kLongName   ? "one long name"
                   : shape == kDeepPath ? "a deep path"
                                        : "a name of separators");
}

BENCHMARK(BM_LongEntry)
    ->ArgsProduct({{kLongName, kDeepPath, kSeparators},
                   {4000, 64 << 10, 128 << 10, 256 << 10, 2560 << 10, 5 << 20, 10 << 20, 20 << 20}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
