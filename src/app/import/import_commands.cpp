/*
 * Imports songs into the library's open list from picked or dropped files, folders and playlist
 * files, and registers the page's commands that pick and import them. In the commands, the slow
 * work (scanning folders, reading list files, fingerprinting) runs without the library lock, which
 * is taken only around the database steps. ListMembers tracks what the list already holds, so a
 * repeated song is counted rather than appended again. A command that changed the list bumps
 * playlist_generation after the lock is let go, and database failures become the "db-failed" error
 * through code::db_failed.
 */
#include "app/import/import_commands.h"

#include <system_error>

#include "app/app.h"
#include "app/commands/errors.h"
#include "app/commands/library_lock.h"
#include "app/commands/table.h"
#include "app/import/batched_commits.h"
#include "app/import/list_members.h"
#include "app/import/m3u_import.h"
#include "app/paths.h"
#include "core/diag.h"
#include "core/file.h"
#include "core/utf8.h"
#include "library/library.h"
#include "library/naming.h"
#include "library/settings.h"

namespace sonterra::app {

namespace fs = std::filesystem;

namespace {

// The name a new open list takes when its file gives none.
constexpr std::string_view kUntitledList = "playlist";

}  // namespace

Json to_json(const Acrescentadas& outcome) {
    Json out = Json::object();
    out["added"] = outcome.added;
    out["duplicates"] = outcome.duplicates;
    return out;
}

platform::FileFilter playlist_filter() {
    return {"playlist", {kListExtensions.begin(), kListExtensions.end()}};
}

// A folder expands to the originals found under it, each keeping the folder as its root; a regular
// audio file stands alone with no root. Anything else (a missing path, a non-audio file) is
// dropped, and the order of the paths is kept.
std::vector<Candidate> candidates(const std::vector<fs::path>& paths) {
    std::vector<Candidate> out;
    for (const fs::path& path : paths) {
        if (core::is_folder(path)) {
            for (fs::path& found : find_originals(path)) out.push_back({std::move(found), path});
        } else if (core::is_regular_file(path) && is_audio(path)) {
            out.push_back({path, std::nullopt});
        }
    }
    return out;
}

// Loads the open list's members once under the lock, then handles each candidate in turn, taking
// the lock only for its database steps.
Result<Acrescentadas, std::string> add_files(App& app, const std::vector<fs::path>& paths) {
    std::optional<ListMembers> members;
    {
        auto lib = lock_library(app);
        if (!lib) return fail(lib.error());
        auto list = (*lib)->open_playlist();
        if (!list) return fail(code::db_failed(list.error()));
        auto loaded = ListMembers::load(**lib, *list);
        if (!loaded) return fail(code::db_failed(loaded.error()));
        members.emplace(std::move(*loaded));
    }

    Acrescentadas outcome;
    for (const Candidate& candidate : candidates(paths)) {
        // A file whose fingerprint cannot be taken is skipped and counted nowhere.
        auto fingerprint = library::fingerprint::of_file(candidate.path);
        if (!fingerprint) continue;
        const library::InferredName name =
            library::naming::from_path(candidate.path, candidate.root);

        auto lib = lock_library(app);
        if (!lib) return fail(lib.error());
        // Other commands may have changed the list while the lock was free.
        if (auto r = members->refresh(**lib); !r) return fail(code::db_failed(r.error()));
        auto song = (*lib)->add_song_from_file(path_text(candidate.path), *fingerprint, name);
        if (!song) return fail(code::db_failed(song.error()));
        auto appended = members->append_unless_held(**lib, *song);
        if (!appended) return fail(code::db_failed(appended.error()));
        // True means the song was appended, false that the list already held it: two new songs and
        // one repeat give added 2, duplicates 1.
        ++(*appended ? outcome.added : outcome.duplicates);
        // settle runs for each song while the lock is still held.
        if (auto r = members->settle(**lib); !r) return fail(code::db_failed(r.error()));
    }
    return outcome;
}

Result<std::uint64_t, library::db::Error> register_folder(library::Library& library,
                                                          const std::string& given,
                                                          const Scan& scan) {
    // The scan is recorded before the batches begin, so its ids are the songs the new list is
    // filled from.
    auto ids = record_scan(library, scan);
    if (!ids) return fail(ids.error());
    return in_batches(
        library, [&](BatchedCommits& commits) -> Result<std::uint64_t, library::db::Error> {
            const auto name = final_name(fs::path(given));
            // The list takes the folder's final name, made valid UTF-8, or the given text itself
            // when there is no final name.
            auto list = library.start_open_playlist(name ? core::utf8_lossy(*name) : given);
            if (!list) return fail(list.error());
            ListMembers members = ListMembers::empty(library, *list);
            std::uint64_t placed = 0;
            for (std::int64_t id : *ids) {
                auto appended = members.append_unless_held(library, id);
                if (!appended) return fail(appended.error());
                if (*appended) ++placed;
                // Counted for every id, repeats included, so a commit falls after each 1024 songs
                // handled.
                if (auto r = commits.song_done(); !r) return fail(r.error());
            }
            // Saved inside the same batches, so the last folder is stored only when every song was
            // placed.
            if (auto r = library.set_setting(library::settings::kLastFolder, given); !r) {
                return fail(r.error());
            }
            // Only songs actually appended are counted; ids the list already held are not.
            return placed;
        });
}

Result<std::uint64_t, std::string> open_folder(App& app, const std::string& folder) {
    if (!core::is_folder(fs::path(folder))) return fail(core::falhou(code::kNotAFolder, folder));
    // The folder is scanned before the lock is taken, so other commands can use the library
    // meanwhile.
    const Scan scan = scan_disk(fs::path(folder));
    std::uint64_t placed = 0;
    {
        auto lib = lock_library(app);
        if (!lib) return fail(lib.error());
        auto registered = register_folder(**lib, folder, scan);
        if (!registered) return fail(code::db_failed(registered.error()));
        placed = *registered;
    }
    app.playlist_generation.fetch_add(1);
    return placed;
}

Result<std::uint64_t, std::string> import_playlist(App& app, const std::string& path) {
    auto entries = ler_lista(fs::path(path));
    if (!entries) return fail(entries.error());
    std::uint64_t placed = 0;
    {
        auto lib = lock_library(app);
        if (!lib) return fail(lib.error());
        const auto name = stem_text(fs::path(path));
        // The list is named from the file's stem_text, or "playlist" when that gives none.
        auto list = (*lib)->start_open_playlist(name ? *name : std::string(kUntitledList));
        if (!list) return fail(code::db_failed(list.error()));
        auto registered = registrar_lista(**lib, *list, *entries);
        // registrar_lista already gives the command's error text, so it is passed on as it is.
        if (!registered) return fail(registered.error());
        placed = registered->appended;
    }
    app.playlist_generation.fetch_add(1);
    return placed;
}

namespace {

// The open list when it is unsaved and holds songs, else none; an error when that cannot be
// told.
Result<std::optional<std::int64_t>, library::db::Error> list_in_progress(
    library::Library& library) {
    auto list = library.open_playlist();
    if (!list) return fail(list.error());
    auto saved = library.set_list_saved(*list);
    if (!saved) return fail(saved.error());
    // A saved list is never added to; a new list is started instead.
    if (*saved) return std::optional<std::int64_t>();
    auto order = library.set_list_order(*list);
    if (!order) return fail(order.error());
    // An unsaved but empty list also counts as none.
    return order->empty() ? std::optional<std::int64_t>() : std::optional(*list);
}

}  // namespace

// Each failure here is silent: a failure before any file is handled gives the empty result, and a
// file that fails is skipped while the rest go on. The songs join an unsaved list that already
// holds songs, else a new list named after the first kept file.
Abertas abrir_arquivos(library::Library& library, const std::vector<fs::path>& paths) {
    std::vector<fs::path> kept;
    for (const fs::path& path : paths) {
        // Only regular files that are audio or playlists are kept; folders are not expanded here.
        if (core::is_regular_file(path) && (is_audio(path) || e_playlist(path)))
            kept.push_back(path);
    }
    if (kept.empty()) return {};

    auto in_progress = list_in_progress(library);
    if (!in_progress) return {};
    std::optional<ListMembers> members;
    if (*in_progress) {
        auto loaded = ListMembers::load(library, **in_progress);
        if (!loaded) return {};
        members.emplace(std::move(*loaded));
    } else {
        const auto name = stem_text(kept.front());
        auto list = library.start_open_playlist(name ? *name : std::string(kUntitledList));
        if (!list) return {};
        members.emplace(ListMembers::empty(library, *list));
    }
    const std::int64_t list = members->list();

    Abertas opened;
    for (const fs::path& path : kept) {
        if (e_playlist(path)) {
            auto entries = ler_lista(path);
            if (!entries) continue;
            auto registered = registrar_lista(library, list, *entries);
            if (!registered) continue;
            opened.placed += registered->appended;
            // first is the first song reached, whether a playlist or a single file gave it.
            if (!opened.first) opened.first = registered->first;
            // registrar_lista wrote to the list behind members' back, so they are read again; if
            // that fails, the old members stay.
            if (auto reloaded = ListMembers::load(library, list)) members = std::move(*reloaded);
            continue;
        }
        auto fingerprint = library::fingerprint::of_file(path);
        if (!fingerprint) continue;
        auto song = library.add_song_from_file(path_text(path), *fingerprint,
                                               library::naming::from_path(path));
        if (!song) continue;
        auto appended = members->append_unless_held(library, *song);
        if (!appended) continue;
        if (*appended) ++opened.placed;
        // Set even when the song was already held, so first names the song reached and not only
        // one newly appended.
        if (!opened.first) opened.first = *song;
    }
    return opened;
}

namespace {

// Where the file and folder pickers open: the folder last opened, else the music folder.
std::optional<fs::path> picker_start(App& app) {
    {
        // The lock is taken directly; a library that cannot be locked, or no stored folder, falls
        // back to the music folder.
        auto lib = app.library.lock();
        if (lib) {
            auto last = (*lib)->setting(library::settings::kLastFolder);
            if (last && *last) return fs::path(**last);
        }
    }
    return dirs_music();
}

Json optional_path(const std::optional<fs::path>& path) {
    return path ? Json(path_text(*path)) : Json(nullptr);
}

Outcome pick_folder_command(const Call& call) {
    const auto start = picker_start(call.app);
    return optional_path(call.shell.pick_folder(start));
}

Outcome pick_files_command(const Call& call) {
    const auto start = picker_start(call.app);
    const platform::FileFilter filter{"música", {AUDIO_EXTENSIONS.begin(), AUDIO_EXTENSIONS.end()}};
    Json out = Json::array();
    for (const fs::path& path : call.shell.pick_files(start, filter)) {
        // Empty paths the dialog may give are left out.
        if (!path.empty()) out.push_back(path_text(path));
    }
    return out;
}

Outcome open_folder_command(const Call& call) {
    auto folder = call.args.string("folder");
    if (!folder) return fail(folder.error());
    auto placed = open_folder(call.app, *folder);
    if (!placed) return fail(placed.error());
    return Json(*placed);
}

Outcome add_to_playlist_command(const Call& call) {
    auto given = call.args.strings("paths");
    if (!given) return fail(given.error());
    const std::vector<fs::path> paths(given->begin(), given->end());
    auto outcome = add_files(call.app, paths);
    if (!outcome) return fail(outcome.error());
    // The generation is bumped whenever the call succeeds, even when nothing was added.
    call.app.playlist_generation.fetch_add(1);
    return to_json(*outcome);
}

Outcome pick_playlist_file_command(const Call& call) {
    return optional_path(call.shell.pick_file(playlist_filter()));
}

Outcome import_playlist_command(const Call& call) {
    auto path = call.args.string("path");
    if (!path) return fail(path.error());
    auto placed = import_playlist(call.app, *path);
    if (!placed) return fail(placed.error());
    return Json(*placed);
}

}  // namespace

// All six are Async: the pickers wait on native dialogs and the imports on the disk and the
// library.
void add_import_commands(std::vector<Command>& table) {
    table.push_back({"pick_folder", Kind::Async, pick_folder_command});
    table.push_back({"pick_files", Kind::Async, pick_files_command});
    table.push_back({"open_folder", Kind::Async, open_folder_command});
    table.push_back({"add_to_playlist", Kind::Async, add_to_playlist_command});
    table.push_back({"pick_playlist_file", Kind::Async, pick_playlist_file_command});
    table.push_back({"import_playlist", Kind::Async, import_playlist_command});
}

}  // namespace sonterra::app
