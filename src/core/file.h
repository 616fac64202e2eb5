#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "core/result.h"

// Opening files that names from outside point at: a folder walk, a dropped path, a list entry.
namespace sonterra::core {

// One owner of a file descriptor.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~UniqueFd();
    int get() const { return fd_; }

  private:
    int fd_ = -1;
};

// The error of a path that names neither a regular file nor a folder (a FIFO, a device); its
// text is "not a regular file" and it compares equal to std::errc::invalid_argument.
std::error_code not_a_regular_file();

// A path holding a NUL byte names no file: the system would read it only up to the NUL, which
// is another file's name. Every check of what an outside path names refuses such a path.
bool holds_nul(const std::filesystem::path& path);

// Whether an outside path names a regular file, or a folder, links followed. A path holding a
// NUL byte names neither; a path that cannot be looked at counts as neither.
bool is_regular_file(const std::filesystem::path& path) noexcept;
bool is_folder(const std::filesystem::path& path) noexcept;

// Opens a regular file (links followed) for reading. The open never waits, so a FIFO or a
// device named like a song cannot hold the caller, and the kind is checked on the open file
// itself, which no later rename can swap. A folder is std::errc::is_a_directory; anything
// else that is not a regular file is not_a_regular_file(); a path holding a NUL byte is
// std::errc::invalid_argument.
[[nodiscard]] Result<UniqueFd, std::error_code> open_regular_file(
    const std::filesystem::path& path);

// The whole content of the regular file `path` names, opened as open_regular_file opens it. A
// file of more than `limit` bytes is std::errc::file_too_large, found without reading on.
[[nodiscard]] Result<std::string, std::error_code> read_regular_file(
    const std::filesystem::path& path, std::size_t limit = SIZE_MAX);

// Makes `bytes` the whole content of the file `path` names, all or nothing: they are written to
// a new file beside it, flushed to disk and renamed over it, so that a full disk or a stop on
// the way leaves the old file as it was and nothing of the new one. A link is followed and
// stays a link; an existing file keeps its permissions. A folder at the name is
// std::errc::is_a_directory, any other file that is not a regular one not_a_regular_file().
[[nodiscard]] Result<void, std::error_code> replace_file(const std::filesystem::path& path,
                                                         std::string_view bytes);

// What a removal had to leave: a path, and why it could not go.
struct LeftBehind {
    std::filesystem::path path;
    std::error_code error;
};

// Removes `path` with all it holds, going on past what cannot be removed, so that one locked
// entry keeps only itself (and the folders above it) on disk. Links are removed, never followed.
// Gives what was left, in the order met: a folder that cannot be listed stands for all it holds,
// and a folder is named only when nothing inside it was left. Nothing there is nothing left.
[[nodiscard]] std::vector<LeftBehind> remove_what_can_go(const std::filesystem::path& path);

}  // namespace sonterra::core
