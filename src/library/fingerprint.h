#pragma once

// What identifies a user's file whatever its path: its size and a 64-bit FNV-1a hash of the
// size and both ends of the file. It is what ties a song to its stems after a move.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "core/hash.h"
#include "core/result.h"

namespace sonterra::library {

struct Fingerprint {
    std::uint64_t size = 0;
    std::uint64_t hash = 0;

    // The stored form: the size in lower-case hex, "-", the hash as 16 lower-case hex
    // digits ("f4240-..." for a file of 1,000,000 bytes).
    std::string text() const;

    friend bool operator==(const Fingerprint&, const Fingerprint&) = default;
};

namespace fingerprint {

inline constexpr std::uint64_t kOffsetBasis = core::kFnvOffsetBasis;
inline constexpr std::uint64_t kPrime = core::kFnvPrime;
// Bytes hashed at each end.
inline constexpr std::uint64_t kEdgeBytes = 65536;

using core::fnv1a;

// The fingerprint of the file at `path`: the size's eight bytes (least significant first),
// the first min(size, 64 KiB) bytes and, for files over 128 KiB, the last 64 KiB. Reads at
// most 128 KiB. The error is the system's error of opening, measuring or reading the file;
// a file that ends before the bytes its size promised (it shrank) gives
// `std::errc::io_error`. Only regular files are read (symbolic links followed), and opening
// never blocks: a directory gives `std::errc::is_a_directory`; a FIFO, a device or a socket
// gives an error that reads "not a regular file" and compares equal to
// `std::errc::invalid_argument`.
[[nodiscard]] Result<Fingerprint, std::error_code> of_file(const std::filesystem::path& path);

}  // namespace fingerprint
}  // namespace sonterra::library
