#pragma once

// Which files and folders the user points at are songs: the audio and list names, the walk of
// a folder tree that picks each song folder's one original, and its registration.
//
// Paths are stored and compared as text: the path's bytes as UTF-8, each invalid sequence
// replaced by U+FFFD. Name comparisons ignore the case of ASCII letters only.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/result.h"
#include "library/db.h"
#include "library/fingerprint.h"
#include "library/naming.h"

namespace sonterra::library {
class Library;
}

namespace sonterra::app {

// The audio extensions, in the order the add-songs dialog lists them.
inline constexpr std::array<std::string_view, 13> AUDIO_EXTENSIONS = {
    "webm", "opus", "ogg", "oga", "m4a", "mp4", "mp3", "flac", "wav", "aac", "aiff", "aif", "alac"};
inline constexpr std::array<std::string_view, 2> kListExtensions = {"m3u", "m3u8"};
// The names of a song folder's recording, in order of precedence.
inline constexpr std::array<std::string_view, 6> kRecordingNames = {
    "original.webm", "original.opus", "original.m4a",
    "original.mp3",  "original.flac", "original.wav"};
// A song folder whose stems another tool made keeps them here, beside the recording.
inline constexpr std::string_view kStemsFolder = "stems";

// The path as stored text.
std::string path_text(const std::filesystem::path& path);

// The last component's bytes, ignoring trailing separators and "." components; none for an
// empty path, a root, the current folder, or a path ending in "..".
std::optional<std::string> final_name(const std::filesystem::path& path);

// The part of the final name after its last dot, unless that dot is the first character;
// none when there is no such dot or the extension is not valid UTF-8.
std::optional<std::string> extension(const std::filesystem::path& path);

// A file name without its extension and the dot before it (".hidden" is its own stem).
std::string file_stem(std::string_view name);

// The final name's stem as text: what a list named after a file or folder is called.
std::optional<std::string> stem_text(const std::filesystem::path& path);

// By name alone; the file need not exist.
bool is_audio(const std::filesystem::path& path);
bool e_playlist(const std::filesystem::path& path);

// The originals found at any depth below `folder` (itself included), sorted by component.
// Follows symbolic links, walks each folder once, skips names beginning with "." and what
// cannot be read. Reads no file content.
std::vector<std::filesystem::path> find_originals(const std::filesystem::path& folder);

struct ScannedFile {
    std::string path;  // path text
    library::Fingerprint fingerprint;
    // The name a new song of this file takes, from its path below the scanned folder: worked
    // out here, before the library lock is taken.
    library::InferredName name;

    friend bool operator==(const ScannedFile&, const ScannedFile&) = default;
};
using Scan = std::vector<ScannedFile>;

// find_originals, then the fingerprint and the name of each; files that cannot be
// fingerprinted are left out. Takes no lock.
Scan scan_disk(const std::filesystem::path& folder);

// Registers every file of the scan (known fingerprints re-linked to their new path, new ones
// under the name the scan gave them) and gives the song id of each file in scan order. Stops
// at the first library failure; what was registered before it stays, in commits of
// kSongsPerCommit songs (app/import/batched_commits.h): a failure that makes SQLite roll back the
// open transaction (a full disk) also loses the songs of the batch under way.
[[nodiscard]] Result<std::vector<std::int64_t>, library::db::Error> record_scan(
    library::Library& library, const Scan& scan);

}  // namespace sonterra::app
