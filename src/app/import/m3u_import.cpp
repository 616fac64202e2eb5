#include "app/import/m3u_import.h"

#include <climits>
#include <string>

#include "app/commands/errors.h"
#include "app/import/list_members.h"
#include "app/import/scan.h"
#include "core/diag.h"
#include "core/file.h"
#include "core/text.h"
#include "core/utf8.h"
#include "library/library.h"

namespace sonterra::app {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kExtinf = "#EXTINF:";

// The whole file, or the reason it cannot be had. Only a regular file is read: opening does
// not wait for a writer, so a FIFO given as a list cannot hang the import.
Result<std::string, std::string> read_file(const fs::path& path) {
    auto bytes = core::read_regular_file(path);
    if (!bytes) return fail(bytes.error().message());
    return std::move(*bytes);
}

std::string_view clean_line(std::string_view line) {
    while (line.starts_with(kBom)) line.remove_prefix(kBom.size());
    return core::trim_white_space(line);
}

}  // namespace

Result<std::vector<ListLine>, std::string> parse_list(std::string_view text) {
    std::vector<ListLine> lines;
    std::optional<std::string> pending;
    std::size_t start = 0;
    for (std::size_t number = 1; start < text.size(); ++number) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view raw = text.substr(start, end - start);
        start = end + 1;
        if (raw.ends_with('\r')) raw.remove_suffix(1);
        const std::string_view line = clean_line(raw);
        if (line.empty()) continue;
        // Naming such a line would cost time growing faster than its length, for a song no
        // file can be. A comment line is only skipped, whatever its length.
        if (line.size() >= PATH_MAX && (line.starts_with(kExtinf) || !line.starts_with('#'))) {
            return fail("line " + std::to_string(number) + " is " + std::to_string(line.size()) +
                        " bytes long, longer than any path");
        }
        if (line.starts_with(kExtinf)) {
            // The length before the comma is not used; a line without a comma, or with
            // nothing after it, leaves no title pending.
            pending.reset();
            const std::string_view info = line.substr(kExtinf.size());
            const std::size_t comma = info.find(',');
            if (comma != std::string_view::npos) {
                const std::string_view title = core::trim_white_space(info.substr(comma + 1));
                if (!title.empty()) pending = std::string(title);
            }
            continue;
        }
        if (line.starts_with('#')) continue;
        lines.push_back({std::string(line), std::move(pending)});
        pending.reset();
    }
    return lines;
}

Result<std::vector<LinhaDeLista>, std::string> ler_lista(const fs::path& list) {
    auto bytes = read_file(list);
    if (bytes && !core::is_valid_utf8(*bytes)) bytes = fail(std::string("not valid UTF-8 text"));
    auto lines = bytes.and_then(parse_list);
    if (!lines) {
        return fail(core::falhou(code::kReadFailed, path_text(list) + ": " + lines.error()));
    }

    const fs::path folder = list.parent_path();
    std::vector<LinhaDeLista> entries;
    for (ListLine& line : *lines) {
        // Joined as written: "../x.mp3" stays as it is.
        const fs::path resolved = line.path.starts_with('/') ? fs::path(line.path)
                                  : folder.empty()           ? fs::path(line.path)
                                                             : folder / line.path;
        LinhaDeLista entry;
        entry.name =
            line.title ? library::naming::parse(*line.title) : library::naming::from_path(resolved);
        if (auto fingerprint = library::fingerprint::of_file(resolved))
            entry.fingerprint = *fingerprint;
        entry.path = path_text(resolved);
        entries.push_back(std::move(entry));
    }
    return entries;
}

namespace {

Result<Registradas, library::db::Error> register_entries(library::Library& library,
                                                         std::int64_t set_list,
                                                         std::span<const LinhaDeLista> entries) {
    auto tx = library.transaction();
    if (!tx) return fail(tx.error());
    auto members = ListMembers::load(library, set_list);
    if (!members) return fail(members.error());
    Registradas done;
    for (const LinhaDeLista& entry : entries) {
        auto song = entry.fingerprint
                        ? library.add_song_from_file(entry.path, *entry.fingerprint, entry.name)
                        : library.add_placeholder(entry.path, entry.name);
        if (!song) return fail(song.error());
        auto added = members->append_unless_held(library, *song);
        if (!added) return fail(added.error());
        if (*added) ++done.appended;
        if (!done.first) done.first = *song;
    }
    if (auto r = tx->commit(); !r) return fail(r.error());
    return done;
}

}  // namespace

Result<Registradas, std::string> registrar_lista(library::Library& library, std::int64_t set_list,
                                                 std::span<const LinhaDeLista> entries) {
    auto done = register_entries(library, set_list, entries);
    if (!done) return fail(code::db_failed(done.error()));
    return *done;
}

}  // namespace sonterra::app
