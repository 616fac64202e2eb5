// Disk space of the stems: what they take, which songs' stems could go, which have lost
// their original, and deleting one song's stems.

#include <charconv>
#include <cmath>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "app/app.h"
#include "app/commands/errors.h"
#include "app/commands/json_number.h"
#include "app/commands/library_lock.h"
#include "app/commands/table.h"
#include "core/diag.h"
#include "core/file.h"
#include "library/settings.h"
#include "library/song.h"

namespace sonterra::app {

namespace {

namespace fs = std::filesystem;
namespace settings = library::settings;
using library::SeparationState;
using library::Song;

// Builds one row for the page: the song's id, its artist or null when it has none, its title, and
// the bytes its stems take, which is 0 when the row records no size.
Json song_space(const Song& song) {
    Json j = Json::object();
    j["id"] = song.id;
    j["artist"] = song.artist ? Json(*song.artist) : Json(nullptr);
    j["title"] = song.title;
    j["bytes"] = song.instruments_bytes.value_or(0);
    return j;
}

// Keeps the songs' order, one row per song.
Json spaces(const std::vector<Song>& songs) {
    Json list = Json::array();
    for (const Song& song : songs) list.push_back(song_space(song));
    return list;
}

// A path whose check fails counts as absent, just like one that does not exist.
bool exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(fs::path(path), ec) && !ec;  // follows symbolic links
}

// A folder name from the database may only name one entry directly in the instruments
// directory.
bool single_component(const std::string& name) {
    // Rejects "." and "..", which would name the instruments directory itself or its parent, and
    // any '/' or NUL, which would reach deeper or cut the path short.
    if (name.empty() || name == "." || name == "..") return false;
    return name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

// Holds the library lock for the whole gathering, and any database error fails the whole view.
// Each setting falls back to its default, and the locale does the same when reading it fails or
// nothing is stored.
Outcome settings_overview(const Call& call) {
    auto library = lock_library(call.app);
    if (!library) return fail(library.error());
    library::Library& lib = **library;

    auto songs = lib.songs();
    if (!songs) return fail(code::db_failed(songs.error()));
    std::vector<std::string> present;
    // Only the originals found on disk go into the list that orphaned_instruments is given.
    for (const Song& song : *songs) {
        if (exists(song.original_path)) present.push_back(song.original_path);
    }

    auto used = lib.stem_bytes();
    if (!used) return fail(code::db_failed(used.error()));
    auto sacrifice = lib.least_played_stems();
    if (!sacrifice) return fail(code::db_failed(sacrifice.error()));
    auto orphans = lib.orphaned_instruments(present);
    if (!orphans) return fail(code::db_failed(orphans.error()));

    std::string locale(settings::kDefaultLocale);
    if (auto stored = lib.setting(settings::kLocale); stored && *stored) locale = **stored;
    const auto bars = lib.setting_or(settings::kCountInBars, settings::kDefaultCountInBars);
    const auto master = lib.setting_or(settings::kMasterGain, settings::kDefaultMasterGain);
    const auto normalize = lib.setting_or(settings::kNormalize, settings::kDefaultNormalize);
    const auto notice = lib.setting_or(settings::kUpdateNotice, settings::kDefaultUpdateNotice);
    const auto target = lib.setting_or(settings::kLoudnessTarget, settings::kDefaultLoudnessTarget);

    Json view = Json::object();
    view["space_used"] = *used;
    view["sacrifice"] = spaces(*sacrifice);
    view["orphans"] = spaces(*orphans);
    view["count_in_bars"] = bars;
    view["master_gain"] = f32_number(master);
    view["normalize"] = normalize;
    // The notice is stored as a number and sent as a boolean, so any nonzero value means it is on.
    view["update_notice"] = notice != 0;
    view["loudness_target"] = target;
    view["locale"] = locale;
    return view;
}

// Reads the song under the lock and releases the lock before any disk work. The reply is the byte
// count the row held when it was read.
Outcome delete_song_instruments(const Call& call) {
    auto id = call.args.integer("id");
    if (!id) return fail(id.error());

    Song song;
    {
        auto library = lock_library(call.app);
        if (!library) return fail(library.error());
        auto found = (*library)->song(*id);
        if (!found) return fail(code::db_failed(found.error()));
        if (!*found) return fail(core::falhou(code::kSongMissing, "song " + std::to_string(*id)));
        song = std::move(**found);
    }
    // Taken from the row as it was read, before it is cleared, so the reply reports what was
    // freed; 0 when no size was recorded.
    const std::int64_t bytes = song.instruments_bytes.value_or(0);
    // Without a usable folder name nothing on disk is touched.
    if (!song.folder || !single_component(*song.folder))
        return fail(std::string(code::kNoInstruments));

    const fs::path folder = call.app.instruments / *song.folder;
    // The worker may be writing this song's stems, or be about to replace them.
    if (song.separation_state == SeparationState::Queued ||
        song.separation_state == SeparationState::Running) {
        return fail(folder.string() + ": the song is queued for separation");
    }
    // A folder that cannot be looked into may hold them all the same: removing it says what
    // stays.
    if (library::stems_on_disk(folder) == library::StemsOnDisk::Incomplete)
        return fail(std::string(code::kNoInstruments));

    // Returns the entries that could not be removed; an empty list means the folder and everything
    // in it went.
    const std::vector<core::LeftBehind> left = core::remove_what_can_go(folder);
    if (!left.empty()) {
        // With three entries left, the text names the first one, its error, and "(and 2 more that
        // could not go)".
        std::string text = left.front().path.string() + ": " + left.front().error.message();
        if (left.size() > 1) {
            text += " (and " + std::to_string(left.size() - 1) + " more that could not go)";
        }
        // The page shows only that something went wrong and sends the user here.
        core::relatar(text);
        // Stems that went are gone for the song too, though their folder stays.
        if (library::stems_on_disk(folder) == library::StemsOnDisk::Incomplete) {
            // A lock or database failure here is ignored: the caller gets the removal error either
            // way.
            if (auto library = lock_library(call.app)) (void)(*library)->delete_instruments(*id);
        }
        return fail(text);
    }

    // The lock is taken again only for this step, and the row is cleared only after the removal
    // left nothing behind.
    auto library = lock_library(call.app);
    if (!library) return fail(library.error());
    auto forgotten = (*library)->delete_instruments(*id);
    if (!forgotten) return fail(code::db_failed(forgotten.error()));
    return Json(bytes);
}

}  // namespace

// Both commands are registered as Async, under the names the page calls them by.
void add_stem_space_commands(std::vector<Command>& table) {
    table.push_back({"settings_overview", Kind::Async, settings_overview});
    table.push_back({"delete_song_instruments", Kind::Async, delete_song_instruments});
}

}  // namespace sonterra::app
