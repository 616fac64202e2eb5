#pragma once

// A song's record in the library and its separation state.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "library/db.h"

namespace sonterra::library {

// Where a song's stems stand. Stored as its key text.
class SeparationState {
  public:
    enum Value : std::uint8_t { None = 0, Queued, Running, Ready, Failed };

    constexpr SeparationState(Value v = None) : value_(v) {}  // NOLINT: implicit on purpose

    // The state whose key is exactly `text`; any other text, the empty one included, is
    // "none".
    static SeparationState from_key(std::string_view text);

    constexpr Value value() const { return value_; }
    constexpr std::size_t index() const { return value_; }
    std::string_view key() const;

    friend constexpr bool operator==(SeparationState a, SeparationState b) {
        return a.value_ == b.value_;
    }

  private:
    Value value_;
};

// One row of `songs`, without the loudness columns.
struct Song {
    std::int64_t id = 0;
    std::string original_path;
    std::string fingerprint;  // the empty text marks a placeholder whose file was never seen
    std::optional<std::string> folder;  // relative to the instruments directory
    std::optional<std::string> artist;
    std::string title;
    std::optional<std::int64_t> duration_frames;
    std::optional<std::int64_t> sample_rate;
    SeparationState separation_state;
    std::optional<std::string> separation_error;
    std::optional<std::int64_t> instruments_bytes;
    bool name_inferred = true;
    std::optional<std::string> last_played;  // SQLite timestamp text
    std::string added_at;

    friend bool operator==(const Song&, const Song&) = default;
};

// The fourteen columns of `Song`, in order; every song query is this text followed by its
// own WHERE or ORDER BY clause.
inline constexpr std::string_view SONG_COLUMNS =
    "SELECT id, original_path, fingerprint, folder, artist, title, duration_frames, "
    "sample_rate, separation_state, separation_error, instruments_bytes, name_inferred, "
    "last_played, added_at FROM songs";

namespace db {
// The song of a row selected with SONG_COLUMNS.
[[nodiscard]] Result<Song, Error> row_to_song(const Row& row);
}  // namespace db

// What a stem folder holds of the six stem files "{instrument}.opus", directly in it (symbolic
// links followed): all of them as regular files; not all of them; or, when the folder's
// permissions forbid looking at one and none is known to be missing, nobody can tell.
enum class StemsOnDisk { Complete, Incomplete, Unreadable };
StemsOnDisk stems_on_disk(const std::filesystem::path& folder);

// True when the six stem files are all there: stems_on_disk is Complete.
bool has_instruments(const std::filesystem::path& folder);

}  // namespace sonterra::library
