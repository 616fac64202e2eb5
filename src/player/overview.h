#pragma once

// What a load measured of a song's material (its length, its overview and its loudness), kept on
// disk with the stamps of the files it was measured on, so that the next load of the same files
// knows all of it at once and can play before they are decoded to their end.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/loudness.h"
#include "core/result.h"

namespace sonterra::player {

inline constexpr std::size_t kWaveformPoints = 1000;

// The waveform overview and the loudness of a song.
struct Measured {
    std::vector<float> waveform;
    std::optional<core::Loudness> loudness;
};

// How the file system describes a file now; a file of which any of it changed is another file.
struct FileStamp {
    std::string path;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
    bool operator==(const FileStamp&) const = default;
};

// The stamps of `files`, links followed; none when one of them cannot be looked at.
[[nodiscard]] std::optional<std::vector<FileStamp>> stamps_of(
    std::span<const std::filesystem::path> files);

struct Overview {
    std::uint64_t frames = 0;  // at `rate`
    std::uint32_t rate = 0;
    Measured measured;
    std::vector<FileStamp> files;  // what it was measured on, in the order they are read
    bool operator==(const Overview& other) const;
};

// The bytes kept on disk, and back; a damaged or cut text reads as none.
[[nodiscard]] std::string encode_overview(const Overview& overview);
[[nodiscard]] std::optional<Overview> decode_overview(std::string_view bytes);

// Where the overview of a song's stems, or of its original, is kept in `folder`.
[[nodiscard]] std::filesystem::path overview_file(const std::filesystem::path& folder,
                                                  std::int64_t song, bool stems);

// The overview kept at `path`, when it was measured on exactly `files` as they are now.
[[nodiscard]] std::optional<Overview> read_overview(const std::filesystem::path& path,
                                                    const std::vector<FileStamp>& files);

// Keeps `overview` at `path`, all or nothing, making its folder when there is none.
[[nodiscard]] Result<void, std::error_code> write_overview(const std::filesystem::path& path,
                                                           const Overview& overview);

}  // namespace sonterra::player
