#pragma once

// What the fuzz targets share: a scratch file per process, and a check that descriptors do
// not pile up from one input to the next.

#include <dirent.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace sonterra::fuzz {

// A folder of this process's own under the temporary directory, removed at exit.
inline const std::filesystem::path& scratch() {
    static const std::filesystem::path folder = [] {
        std::error_code ec;
        const auto base = std::filesystem::temp_directory_path(ec);
        auto path = (ec ? std::filesystem::path("/tmp") : base) /
                    ("sonterra-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(path, ec);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(scratch(), ignored);
        });
        return path;
    }();
    return folder;
}

inline void write_file(const std::filesystem::path& path, const std::uint8_t* data,
                       std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

inline int open_descriptors() {
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (::readdir(dir) != nullptr) ++count;
        ::closedir(dir);
    }
    return count;
}

// Every few hundred inputs: aborts when more descriptors are open than after the first input
// (with a little room for what libraries keep open once started).
inline void check_descriptors() {
    static int runs = 0;
    static int baseline = -1;
    if (runs++ % 256 != 0) return;
    const int now = open_descriptors();
    if (baseline < 0) {
        baseline = now;
    } else if (now > baseline + 8) {
        std::fprintf(stderr, "descriptors left open: %d after the first input, %d now\n", baseline,
                     now);
        std::abort();
    }
}

// Stops the process on a broken promise of the code under test, so that libFuzzer keeps the
// input that broke it.
inline void require(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "broken: %s\n", what);
    std::abort();
}

}  // namespace sonterra::fuzz
