/*
 * Keeps an in-memory map from ASCII-lowercased file name to the ascending ids of songs whose
 * fingerprint is empty. first_named compares the connection's change count, rollback count and
 * data_version with those recorded at the last rebuild, rebuilds on any difference, then checks
 * each candidate against the database. followed, adopted and added let a caller report its own
 * writes as before and after change counts, so the index keeps up without a rebuild. Any count
 * they cannot account for marks the index unbuilt, and the next lookup rebuilds it.
 */
#include "library/placeholders.h"

#include <algorithm>

#include "core/text.h"

namespace sonterra::library {

namespace {

std::string ascii_folded(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = core::ascii_lower(c);
    return out;
}

}  // namespace

std::string_view file_name_of(std::string_view path) {
    // Both '/' and '\\' count as separators on any platform; a path ending in one gives an empty
    // name.
    const auto slash = path.find_last_of("/\\");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

Result<void, db::Error> PlaceholderIndex::rebuild(db::Connection& connection,
                                                  std::int64_t data_version) {
    // Marked unbuilt and emptied first, so a read failing partway leaves an index that the next
    // first_named rebuilds.
    built_ = false;
    by_name_.clear();
    auto stmt = connection.prepare(
        "SELECT id, original_path FROM songs WHERE fingerprint = '' ORDER BY id");
    if (!stmt) return fail(stmt.error());
    for (;;) {
        auto has = stmt->step();
        if (!has) return fail(has.error());
        if (!*has) break;
        auto id = stmt->row().integer(0);
        if (!id) return fail(id.error());
        auto stored = stmt->row().text(1);
        if (!stored) return fail(stored.error());
        by_name_[ascii_folded(file_name_of(*stored))].push_back(*id);
    }
    built_ = true;
    changes_ = connection.total_changes();
    rollbacks_ = connection.rollbacks();
    data_version_ = data_version;
    return {};
}

Result<std::optional<std::int64_t>, db::Error> PlaceholderIndex::verified_first(
    db::Connection& connection, std::string_view file_name, bool& stale) {
    // Candidates are read again one by one; a row that is gone, fingerprinted or renamed sets
    // stale, and the search goes on.
    const auto found = by_name_.find(ascii_folded(file_name));
    if (found == by_name_.end()) return std::optional<std::int64_t>();
    for (const std::int64_t id : found->second) {
        auto stored = connection.query_text(
            "SELECT original_path FROM songs WHERE id = ?1 AND fingerprint = ''", {id});
        if (!stored) return fail(stored.error());
        if (*stored && core::equals_ignoring_ascii_case(file_name_of(**stored), file_name)) {
            return std::optional<std::int64_t>(id);
        }
        stale = true;
    }
    return std::optional<std::int64_t>();
}

Result<std::optional<std::int64_t>, db::Error> PlaceholderIndex::first_named(
    db::Connection& connection, std::string_view file_name) {
    // PRAGMA data_version changes only through other connections' commits.
    auto version = connection.query_integer("PRAGMA data_version");
    if (!version) return fail(version.error());
    // No row reads as 0.
    const std::int64_t data_version = version->value_or(0);
    if (!built_ || changes_ != connection.total_changes() || rollbacks_ != connection.rollbacks() ||
        data_version_ != data_version) {
        if (auto r = rebuild(connection, data_version); !r) return fail(r.error());
    }
    bool stale = false;
    auto first = verified_first(connection, file_name, stale);
    // Returns at once on an error or when every checked candidate held. A stale entry forces one
    // rebuild and a final lookup, even if a match was found.
    if (!first || !stale) return first;
    // An entry that no longer holds means the index missed a change: read it all again.
    if (auto r = rebuild(connection, data_version); !r) return fail(r.error());
    return verified_first(connection, file_name, stale);
}

void PlaceholderIndex::followed(std::int64_t before, std::int64_t after) {
    // Moves past the caller's own writes only if no other change came between; otherwise the
    // counts differ and the next lookup rebuilds.
    if (built_ && changes_ == before) changes_ = after;
}

void PlaceholderIndex::adopted(std::string_view file_name, std::int64_t id, std::int64_t before,
                               std::int64_t after) {
    const auto found = by_name_.find(ascii_folded(file_name));
    // Exactly one change past the recorded count is expected; anything else, or a name not in the
    // map, marks the index unbuilt.
    if (!built_ || changes_ != before || after != before + 1 || found == by_name_.end()) {
        built_ = false;
        return;
    }
    changes_ = after;
    std::vector<std::int64_t>& ids = found->second;
    if (const auto at = std::find(ids.begin(), ids.end(), id); at != ids.end()) ids.erase(at);
}

void PlaceholderIndex::added(std::string_view file_name, std::int64_t id, std::int64_t before,
                             std::int64_t after) {
    if (!built_ || changes_ != before || after != before + 1) {
        built_ = false;
        return;
    }
    changes_ = after;
    std::vector<std::int64_t>& ids = by_name_[ascii_folded(file_name)];
    // Inserting at upper_bound keeps the list ascending, as rebuild made it.
    ids.insert(std::upper_bound(ids.begin(), ids.end(), id), id);
}

}  // namespace sonterra::library
