#pragma once

// How songs enter the open list on the user's request: opening a folder, adding files,
// importing a list, the pickers that feed them, and the files handed to the program on its
// command line or by a second launch.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands/dispatcher.h"
#include "app/import/scan.h"
#include "core/result.h"
#include "library/db.h"

namespace sonterra::library {
class Library;
}

namespace sonterra::app {

struct App;

// The outcome of adding files to a list.
struct Acrescentadas {
    std::uint64_t added = 0;       // songs appended
    std::uint64_t duplicates = 0;  // songs the list held already

    friend bool operator==(const Acrescentadas&, const Acrescentadas&) = default;
};

// {"added": n, "duplicates": n}
Json to_json(const Acrescentadas& outcome);

// A file to add, and the folder the user named when it was found by walking one: the first
// folder below it may name the artist.
struct Candidate {
    std::filesystem::path path;
    std::optional<std::filesystem::path> root;
};

// In the order given: a folder (links followed) gives its originals with itself as root; a
// regular audio file gives itself; anything else nothing.
std::vector<Candidate> candidates(const std::vector<std::filesystem::path>& paths);

// Adds the files to the open list that is there: each fingerprinted outside the library lock,
// registered and appended under it, the lock taken once per file. Errors: "library-gone", or
// "db-failed" (logged); what was appended before stays.
[[nodiscard]] Result<Acrescentadas, std::string> add_files(
    App& app, const std::vector<std::filesystem::path>& paths);

// Registers a scan of `folder` (`given` is the text the user gave for it) into a new open list
// named after the folder, stores it as the last folder opened, and gives the songs placed.
// The caller holds the library lock; this is all the work done under it.
[[nodiscard]] Result<std::uint64_t, library::db::Error> register_folder(library::Library& library,
                                                                        const std::string& given,
                                                                        const Scan& scan);

// The command bodies, for callers other than the page.
[[nodiscard]] Result<std::uint64_t, std::string> open_folder(App& app, const std::string& folder);
[[nodiscard]] Result<std::uint64_t, std::string> import_playlist(App& app, const std::string& path);

// What opening the files handed to the program did.
struct Abertas {
    std::uint64_t placed = 0;           // songs appended to the open list
    std::optional<std::int64_t> first;  // the song of the first file that stands in the list now

    friend bool operator==(const Abertas&, const Abertas&) = default;
};

// Opens the regular audio and list files among `paths` into the open list. An unsaved list
// that holds songs is the user's work, which nothing from outside may throw away: they are
// added at its end. A saved or empty list is replaced by a new open list named after the first
// of them. Nothing changes, and no list is started, when none is usable or the open list
// cannot be read. Failures are logged or skipped, never returned. The caller holds the library
// lock for all of it, file reading included.
Abertas abrir_arquivos(library::Library& library, const std::vector<std::filesystem::path>& paths);

// The list filter of the playlist dialogs.
platform::FileFilter playlist_filter();

}  // namespace sonterra::app
