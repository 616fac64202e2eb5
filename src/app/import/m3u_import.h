#pragma once

// Reading M3U and M3U8 lists made by other players, and registering their entries as the
// songs of a set list.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "library/fingerprint.h"
#include "library/naming.h"

namespace sonterra::library {
class Library;
}

namespace sonterra::app {

class ListMembers;

// One entry read from a list file.
struct LinhaDeLista {
    std::optional<library::Fingerprint> fingerprint;  // none: the file could not be read
    std::string path;                                 // path text, resolved
    library::InferredName name;

    friend bool operator==(const LinhaDeLista&, const LinhaDeLista&) = default;
};

// A path line of a list and the title its "#EXTINF:" line gave it.
struct ListLine {
    std::string path;
    std::optional<std::string> title;

    friend bool operator==(const ListLine&, const ListLine&) = default;
};

// The path lines of a list's text (already known to be UTF-8), in order. A path or title line
// as long as PATH_MAX or longer names no file and no song: the list is refused, with the line's
// number and length as the reason, before anything is made of it.
[[nodiscard]] Result<std::vector<ListLine>, std::string> parse_list(std::string_view text);

// Reads the list file (UTF-8 only) and fingerprints every entry; takes no lock. The error is
// "read-failed", logged with the path and the reason.
[[nodiscard]] Result<std::vector<LinhaDeLista>, std::string> ler_lista(
    const std::filesystem::path& list);

// What registering a list's entries did.
struct Registradas {
    std::uint64_t appended = 0;         // entries appended to the set list
    std::optional<std::int64_t> first;  // the first entry's song, appended or held already

    friend bool operator==(const Registradas&, const Registradas&) = default;
};

// Appends the entries' songs to the set list in one transaction: files by fingerprint, missing
// ones by path or as placeholders; a song the list holds is not appended again. Gives what it
// did, or "db-failed" (logged) with nothing of this registration left behind.
[[nodiscard]] Result<Registradas, std::string> registrar_lista(
    library::Library& library, std::int64_t set_list, std::span<const LinhaDeLista> entries);

}  // namespace sonterra::app
