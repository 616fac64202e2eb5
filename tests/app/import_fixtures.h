#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/temp_dir.h"

// Folder trees, song files and lists made at test time for the import tests.
namespace sonterra::test {

namespace fs = std::filesystem;

inline std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + p.string());
}

// A file whose bytes, and so whose fingerprint, no other test file shares: a pseudo-random
// sequence seeded by its path.
inline fs::path song_file(const fs::path& p, std::size_t size = 64) {
    std::uint64_t x = std::hash<std::string>{}(p.string()) | 1;
    std::string bytes(size, '\0');
    for (char& b : bytes) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        b = static_cast<char>(x);
    }
    write_file(p, bytes);
    return p;
}

inline fs::path fifo(const fs::path& p) {
    fs::create_directories(p.parent_path());
    if (::mkfifo(p.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    return p;
}

inline fs::path symlink_to(const fs::path& target, const fs::path& link) {
    fs::create_directories(link.parent_path());
    fs::create_symlink(target, link);
    return link;
}

// A short real recording made by sox (the format follows the extension).
inline fs::path sox_file(const fs::path& p, double seconds = 0.2, int frequency = 440) {
    fs::create_directories(p.parent_path());
    const std::string command = "sox -R -q -n -r 44100 -c 2 '" + p.string() + "' synth " +
                                std::to_string(seconds) + " sine " + std::to_string(frequency) +
                                " 2>/dev/null";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("sox failed: " + command);
    return p;
}

}  // namespace sonterra::test
