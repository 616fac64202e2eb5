// The commands behind the playlist panel: the open list, the saved lists, and the export of
// the open list as an extended M3U file.

#include <cmath>
#include <system_error>
#include <utility>

#include "app/app.h"
#include "app/commands/errors.h"
#include "app/commands/library_lock.h"
#include "app/commands/table.h"
#include "app/import/import_commands.h"
#include "core/file.h"
#include "core/text.h"
#include "library/library.h"
#include "library/m3u.h"
#include "library/settings.h"

namespace sonterra::app {

namespace fs = std::filesystem;

namespace {

using library::db::Error;

std::string db_failed(const Error& e) { return code::db_failed(e); }

// Called only after the block holding the library lock has closed, so whoever watches the
// generation sees it move once the change is written.
void bump(App& app) { app.playlist_generation.fetch_add(1); }

// The saved name of a list: none for an unsaved one or when the lists cannot be read.
std::optional<std::string> saved_name(library::Library& library, std::int64_t list) {
    auto lists = library.set_lists();
    if (!lists) return std::nullopt;
    for (auto& [id, name] : *lists) {
        // The name is moved out of the local copy of the lists, which is dropped on return anyway.
        if (id == list) return std::move(name);
    }
    return std::nullopt;
}

std::optional<double> duration_seconds(const library::Song& song) {
    // A missing frame count, a missing rate or a rate of zero gives no duration instead of a
    // division by zero. For example, 13230000 frames at 44100 Hz give 300.0 seconds.
    if (!song.duration_frames || !song.sample_rate || *song.sample_rate == 0) return std::nullopt;
    return static_cast<double>(*song.duration_frames) / static_cast<double>(*song.sample_rate);
}

Json item_json(const App& app, const library::Song& song) {
    // A song without a folder is never shown as separated. Otherwise its folder under
    // app.instruments is checked for instruments.
    const bool separated =
        song.folder && library::has_instruments(app.instruments / fs::path(*song.folder));
    // Each song's original is checked on disk, so a moved or deleted file shows as missing on the
    // next call.
    const bool missing = !core::is_regular_file(fs::path(song.original_path));
    Json item = Json::object();
    item["id"] = song.id;
    item["artist"] = song.artist ? Json(*song.artist) : Json(nullptr);
    item["title"] = song.title;
    item["separated"] = separated;
    item["name_inferred"] = song.name_inferred;
    const auto seconds = duration_seconds(song);
    item["duration_seconds"] = seconds ? Json(*seconds) : Json(nullptr);
    item["original_missing"] = missing;
    return item;
}

// The same keys that playlist fills, given when the library or the open list cannot be had.
Json empty_playlist() {
    Json out = Json::object();
    out["saved"] = false;
    out["name"] = nullptr;
    out["folder"] = nullptr;
    out["items"] = Json::array();
    out["autoplay"] = false;
    out["autoplay_song"] = nullptr;
    out["not_opened"] = Json::array();
    return out;
}

Outcome playlist(const Call& call) {
    App& app = call.app;
    // Unlike the commands below, a failed lock or a failed read of the open list gives an empty
    // list, not an error.
    auto lib = app.library.lock();
    if (!lib) return empty_playlist();
    auto list = (*lib)->open_playlist();
    if (!list) return empty_playlist();

    Json items = Json::array();
    // The disk is looked at under the lock: the answer describes one moment of the list.
    if (auto songs = (*lib)->set_list_songs(*list)) {
        for (const library::Song& song : *songs) items.push_back(item_json(app, song));
    }
    auto saved = (*lib)->set_list_saved(*list);
    // A failed read of the saved flag counts as unsaved.
    const bool is_saved = saved && *saved;
    // An unsaved list goes by what filled it (a folder, a list file, the files handed over);
    // one started without a name has no name to show.
    auto name = (*lib)->set_list_name(*list);
    // A saved list always shows its name. An unsaved list shows none when its name is the default
    // one or cannot be read.
    const bool named = name && *name && (is_saved || !library::is_default_list_name(**name));
    // The exchange clears the pending song, so one playlist call reports it and later calls see no
    // autoplay.
    const std::int64_t autoplay = app.autoplay.exchange(kNoAutoplay);
    auto folder = (*lib)->setting(library::settings::kLastFolder);

    Json out = Json::object();
    out["saved"] = is_saved;
    out["name"] = named ? Json(**name) : Json(nullptr);
    // Null when the last-folder setting cannot be read or was never set.
    out["folder"] = folder && *folder ? Json(**folder) : Json(nullptr);
    out["items"] = std::move(items);
    out["autoplay"] = autoplay != kNoAutoplay;
    out["autoplay_song"] = autoplay != kNoAutoplay ? Json(autoplay) : Json(nullptr);
    // Told once: the names a command line gave that opened nothing.
    out["not_opened"] = std::exchange(*app.not_opened.lock_anyway(), {});
    return out;
}

Outcome clear_playlist(const Call& call) {
    std::int64_t removed = 0;
    {
        auto lib = lock_library(call.app);
        if (!lib) return fail(lib.error());
        auto list = (*lib)->open_playlist();
        if (!list) return fail(db_failed(list.error()));
        auto songs = (*lib)->set_list_songs(*list);
        if (!songs) return fail(db_failed(songs.error()));
        for (const library::Song& song : *songs) {
            // Only queued separations are cancelled, and a failure to cancel one is ignored.
            // Running separations are left alone.
            if (song.separation_state == library::SeparationState::Queued) {
                (void)(*lib)->cancel_separation(song.id);
            }
        }
        // The list is emptied by rewriting it with an empty order, so the list itself stays the
        // open one.
        if (auto r = (*lib)->rewrite_set_list(*list, {}); !r) return fail(db_failed(r.error()));
        // Counts the entries read before the rewrite, duplicates included.
        removed = static_cast<std::int64_t>(songs->size());
    }
    bump(call.app);
    return Json(removed);
}

Outcome close_playlist(const Call& call) {
    {
        auto lib = lock_library(call.app);
        if (!lib) return fail(lib.error());
        // Closing starts a new open list with an empty name in place of the current one.
        if (auto r = (*lib)->start_open_playlist(""); !r) return fail(db_failed(r.error()));
    }
    bump(call.app);
    return Json(nullptr);
}

// The open list's id and the first position of the song in it, if it stands there.
Result<std::pair<std::int64_t, std::optional<std::int64_t>>, Error> find_in_open_list(
    library::Library& library, std::int64_t song) {
    auto list = library.open_playlist();
    if (!list) return fail(list.error());
    auto order = library.set_list_order(*list);
    if (!order) return fail(order.error());
    // Scans the order from the start, so a song that stands twice is found at its first position
    // only.
    for (std::size_t i = 0; i < order->size(); ++i) {
        if ((*order)[i] == song)
            return std::pair{*list, std::optional<std::int64_t>(static_cast<std::int64_t>(i))};
    }
    return std::pair{*list, std::optional<std::int64_t>()};
}

Outcome move_in_playlist(const Call& call) {
    auto song = call.args.integer("song");
    if (!song) return fail(song.error());
    auto to = call.args.integer("to");
    if (!to) return fail(to.error());
    {
        auto lib = lock_library(call.app);
        if (!lib) return fail(lib.error());
        auto found = find_in_open_list(**lib, *song);
        if (!found) return fail(db_failed(found.error()));
        // A song not in the open list is no error: nothing moves and the generation does not move.
        if (!found->second) return Json(nullptr);
        // The target position is passed to move_in_set_list as given, unchecked here.
        if (auto r = (*lib)->move_in_set_list(found->first, *found->second, *to); !r) {
            return fail(db_failed(r.error()));
        }
    }
    bump(call.app);
    return Json(nullptr);
}

Json removal_view(bool dequeued, bool still_running) {
    Json out = Json::object();
    out["dequeued"] = dequeued;
    out["still_running"] = still_running;
    return out;
}

Outcome remove_from_playlist(const Call& call) {
    auto song = call.args.integer("song");
    if (!song) return fail(song.error());
    bool dequeued = false;
    bool still_running = false;
    {
        auto lib = lock_library(call.app);
        if (!lib) return fail(lib.error());
        auto found = find_in_open_list(**lib, *song);
        if (!found) return fail(db_failed(found.error()));
        // Not in the open list: nothing is removed, nothing is dequeued and the generation does
        // not move.
        if (!found->second) return removal_view(false, false);
        // The state is read before the removal. A song the library no longer has counts as None.
        auto before = (*lib)->song(*song);
        if (!before) return fail(db_failed(before.error()));
        const library::SeparationState state =
            *before ? (*before)->separation_state : library::SeparationState::None;
        if (auto r = (*lib)->remove_from_set_list(found->first, *found->second); !r) {
            return fail(db_failed(r.error()));
        }
        // A queued separation is cancelled. A running one is not stopped, only reported back as
        // still running.
        if (state == library::SeparationState::Queued) {
            if (auto r = (*lib)->cancel_separation(*song); !r) return fail(db_failed(r.error()));
            dequeued = true;
        } else if (state == library::SeparationState::Running) {
            still_running = true;
        }
    }
    bump(call.app);
    return removal_view(dequeued, still_running);
}

Outcome rename_song(const Call& call) {
    auto id = call.args.integer("id");
    if (!id) return fail(id.error());
    auto artist = call.args.optional_string("artist");
    if (!artist) return fail(artist.error());
    auto title = call.args.string("title");
    if (!title) return fail(title.error());

    // The title must have something left after trimming. An absent or blank artist becomes none,
    // and one given as "  Queen " is stored as "Queen".
    const std::string_view trimmed_title = core::trim_white_space(*title);
    if (trimmed_title.empty()) return fail(std::string(code::kNeedsAName));
    std::optional<std::string> trimmed_artist;
    if (*artist && !core::is_blank(**artist)) {
        trimmed_artist = std::string(core::trim_white_space(**artist));
    }
    {
        auto lib = lock_library(call.app);
        if (!lib) return fail(lib.error());
        // The id is renamed in the library whether or not it stands in the open list.
        if (auto r = (*lib)->rename_song(*id, trimmed_artist, trimmed_title); !r) {
            return fail(db_failed(r.error()));
        }
    }
    bump(call.app);
    return Json(nullptr);
}

Outcome save_playlist(const Call& call) {
    auto given = call.args.string("name");
    if (!given) return fail(given.error());
    const std::string name(core::trim_white_space(*given));
    // A blank name is reported through db_failed as a missing name, not as a separate code.
    if (name.empty()) return fail(db_failed(Error::NameMissing{}));

    // The lock has no inner block here and is held until return. Saving does not move the
    // generation.
    auto lib = lock_library(call.app);
    if (!lib) return fail(lib.error());
    auto list = (*lib)->open_playlist();
    if (!list) return fail(db_failed(list.error()));
    if (auto r = (*lib)->save_set_list_as(*list, name); !r) {
        // The user can choose another name; any other failure is the library's.
        if (r.error().is<Error::NameTaken>()) {
            // Reported under its own code so that the page can ask for another name.
            return fail(core::falhou(code::kNameTaken, r.error().text()));
        }
        return fail(db_failed(r.error()));
    }
    return Json(nullptr);
}

Outcome saved_playlists(const Call& call) {
    Json out = Json::array();
    auto lib = call.app.library.lock();
    // A failed lock or read gives an empty array, never an error.
    if (!lib) return out;
    auto lists = (*lib)->set_lists();
    if (!lists) return out;
    // Each list is given as an [id, name] pair in the order set_lists returns them.
    for (const auto& [id, name] : *lists) out.push_back(Json::array({id, name}));
    return out;
}

// A saved list's id from the arguments, `change` made with it in the library, and the open
// list's generation moved on.
template <typename Change>
Outcome change_saved_list(const Call& call, Change change) {
    auto id = call.args.integer("id");
    if (!id) return fail(id.error());
    {
        auto lib = lock_library(call.app);
        if (!lib) return fail(lib.error());
        // Any failure of the change is reported as db-failed, and the generation then stays where
        // it was.
        if (auto r = change(**lib, *id); !r) return fail(db_failed(r.error()));
    }
    bump(call.app);
    return Json(nullptr);
}

Outcome delete_playlist(const Call& call) {
    return change_saved_list(
        call, [](library::Library& lib, std::int64_t id) { return lib.delete_set_list(id); });
}

Outcome open_saved_playlist(const Call& call) {
    return change_saved_list(
        call, [](library::Library& lib, std::int64_t id) { return lib.open_saved_set_list(id); });
}

Outcome pick_playlist_save(const Call& call) {
    // "playlist" is kept when the lock or the open list cannot be had, or the list is unsaved.
    std::string name = "playlist";
    {
        auto lib = call.app.library.lock();
        if (lib) {
            if (auto list = (*lib)->open_playlist()) {
                if (auto saved = saved_name(**lib, *list)) name = std::move(*saved);
            }
        }
    }
    // The lock was released above, so the library is not held while the user picks a file. ".m3u"
    // is appended to the suggested name.
    const auto chosen = call.shell.pick_save(name + ".m3u", playlist_filter());
    return chosen ? Json(path_text(*chosen)) : Json(nullptr);
}

library::m3u::Entry export_entry(const library::Song& song) {
    library::m3u::Entry entry;
    entry.path = song.original_path;
    // "Artist - Title" when the song has an artist, else the title alone.
    entry.title = song.artist ? *song.artist + " - " + song.title : song.title;
    // The duration is rounded to whole seconds, so 212.6 seconds are written as 213. A song
    // without a duration gets none.
    if (const auto seconds = duration_seconds(song)) entry.seconds = std::llround(*seconds);
    return entry;
}

Outcome export_playlist(const Call& call) {
    auto path = call.args.string("path");
    if (!path) return fail(path.error());
    std::vector<library::m3u::Entry> entries;
    {
        auto lib = lock_library(call.app);
        if (!lib) return fail(lib.error());
        auto list = (*lib)->open_playlist();
        if (!list) return fail(db_failed(list.error()));
        auto songs = (*lib)->set_list_songs(*list);
        if (!songs) return fail(db_failed(songs.error()));
        // Entries are built under the lock, and the file is written after it is released.
        for (const library::Song& song : *songs) entries.push_back(export_entry(song));
    }
    // Replaced whole or not at all: a full disk must not leave the old list half overwritten.
    if (auto r = core::replace_file(fs::path(*path), library::m3u::write(entries)); !r) {
        // The message carries the path as given and the system's reason.
        return fail(core::falhou(code::kWriteFailed, *path + ": " + r.error().message()));
    }
    // Gives the number of entries written, which is the number of songs in the open list.
    return Json(entries.size());
}

}  // namespace

// Every playlist command is registered as Async.
void add_playlist_commands(std::vector<Command>& table) {
    table.push_back({"playlist", Kind::Async, playlist});
    table.push_back({"clear_playlist", Kind::Async, clear_playlist});
    table.push_back({"close_playlist", Kind::Async, close_playlist});
    table.push_back({"move_in_playlist", Kind::Async, move_in_playlist});
    table.push_back({"remove_from_playlist", Kind::Async, remove_from_playlist});
    table.push_back({"rename_song", Kind::Async, rename_song});
    table.push_back({"save_playlist", Kind::Async, save_playlist});
    table.push_back({"saved_playlists", Kind::Async, saved_playlists});
    table.push_back({"delete_playlist", Kind::Async, delete_playlist});
    table.push_back({"open_saved_playlist", Kind::Async, open_saved_playlist});
    table.push_back({"pick_playlist_save", Kind::Async, pick_playlist_save});
    table.push_back({"export_playlist", Kind::Async, export_playlist});
}

}  // namespace sonterra::app
