// The open list and the saved set lists. A list's content is the order of its items; every
// rewrite keeps the positions 0, 1, 2, ... without gaps.

#include <algorithm>
#include <string>

#include "core/text.h"
#include "library/library.h"
#include "library/settings.h"

namespace sonterra::library {

namespace {
// The highest n tried for a " (n)" suffix in start_open_playlist and accepted by
// is_default_list_name. The two must agree.
constexpr int kMaxNumberedName = 999;
}

// Returns the list id stored in the setting while that list still exists. A missing, unparsable or
// stale setting instead starts a new open list under the default name.
Result<std::int64_t, db::Error> Library::open_playlist() {
    auto stored = setting(settings::kOpenPlaylist);
    if (!stored) return fail(stored.error());
    if (*stored) {
        if (const auto id = settings::parse_i64(**stored)) {
            auto exists =
                connection_.query_integer("SELECT id FROM set_lists WHERE id = ?1", {*id});
            if (!exists) return fail(exists.error());
            if (*exists) return **exists;
        }
    }
    return start_open_playlist("");
}

// Drops the current open list if it is unsaved, creates an unsaved list with a free name, and
// points the setting at it. The result is the new list's id.
Result<std::int64_t, db::Error> Library::start_open_playlist(std::string_view name) {
    // One transaction, so that a failure keeps the list that was open.
    auto tx = db::Transaction::begin(connection_);
    if (!tx) return fail(tx.error());

    // An unsaved open list is replaced; a saved one survives.
    auto stored = setting(settings::kOpenPlaylist);
    if (!stored) return fail(stored.error());
    if (*stored) {
        if (const auto id = settings::parse_i64(**stored)) {
            // This delete runs before the name search, so the dropped list's own name can be
            // chosen again.
            auto r =
                connection_.execute("DELETE FROM set_lists WHERE id = ?1 AND saved = 0", {*id});
            if (!r) return fail(r.error());
        }
    }

    // A blank name falls back to the default, and any other name is trimmed of white space.
    const std::string base = core::is_blank(name) ? std::string(kDefaultListName)
                                                  : std::string(core::trim_white_space(name));
    // Names are compared across saved and unsaved lists alike.
    auto taken = [&](const std::string& candidate) -> Result<bool, db::Error> {
        auto found =
            connection_.query_integer("SELECT id FROM set_lists WHERE name = ?1", {candidate});
        if (!found) return fail(found.error());
        return found->has_value();
    };
    std::optional<std::string> chosen;
    {
        auto t = taken(base);
        if (!t) return fail(t.error());
        if (!*t) chosen = base;
    }
    // For example, if base "Set" and "Set (2)" are both taken, the loop stops at "Set (3)". When
    // every suffix up to 999 is taken, the result is NameTaken.
    for (int n = 2; !chosen && n <= kMaxNumberedName; ++n) {
        std::string candidate = base + " (" + std::to_string(n) + ")";
        auto t = taken(candidate);
        if (!t) return fail(t.error());
        if (!*t) chosen = std::move(candidate);
    }
    if (!chosen) return fail(db::Error::NameTaken{base});

    auto inserted = connection_.execute(
        "INSERT INTO set_lists (name, created_at, saved) VALUES (?1, datetime('now'), 0)",
        {*chosen});
    if (!inserted) return fail(inserted.error());
    // Read right after the insert, before any other statement on the connection can replace it.
    const std::int64_t id = connection_.last_insert_rowid();
    if (auto r = set_setting(settings::kOpenPlaylist, std::to_string(id)); !r) {
        return fail(r.error());
    }
    if (auto r = tx->commit(); !r) return fail(r.error());
    return id;
}

// Deleting the open list leaves the setting pointing at a missing id. open_playlist then starts a
// new list.
Result<void, db::Error> Library::delete_set_list(std::int64_t id) {
    auto r = connection_.execute("DELETE FROM set_lists WHERE id = ?1", {id});
    if (!r) return fail(r.error());
    return {};
}

Result<std::vector<std::int64_t>, db::Error> Library::set_list_order(std::int64_t id) {
    auto stmt = connection_.prepare(
        "SELECT song_id FROM set_list_items WHERE set_list_id = ?1 ORDER BY position");
    if (!stmt) return fail(stmt.error());
    if (auto b = stmt->bind(1, id); !b) return fail(b.error());
    std::vector<std::int64_t> out;
    for (;;) {
        auto has = stmt->step();
        if (!has) return fail(has.error());
        if (!*has) break;
        auto song = stmt->row().integer(0);
        if (!song) return fail(song.error());
        out.push_back(*song);
    }
    return out;
}

// Replaces all of the list's items with `song_ids` at positions 0 to n-1, inside one transaction.
// Repeated ids are kept as separate items, and an empty span leaves the list empty.
Result<void, db::Error> Library::rewrite_set_list(std::int64_t id,
                                                  std::span<const std::int64_t> song_ids) {
    auto tx = db::Transaction::begin(connection_);
    if (!tx) return fail(tx.error());
    if (auto r = connection_.execute("DELETE FROM set_list_items WHERE set_list_id = ?1", {id});
        !r) {
        return fail(r.error());
    }
    auto stmt = connection_.prepare(
        "INSERT INTO set_list_items (set_list_id, position, song_id) VALUES (?1, ?2, ?3)");
    if (!stmt) return fail(stmt.error());
    for (std::size_t position = 0; position < song_ids.size(); ++position) {
        // The prepared insert is reused for every item, so it is reset before each new set of
        // values is bound.
        stmt->reset();
        const db::Value values[] = {id, position, song_ids[position]};
        if (auto b = stmt->bind_all(values); !b) return fail(b.error());
        if (auto r = stmt->run(); !r) return fail(r.error());
    }
    return tx->commit();
}

// A `from` outside the list is ignored and still succeeds. Otherwise the entry is taken out and
// reinserted at the clamped target. For example, [a, b, c] with from 0 and to 5 leaves [b, c] and
// a target of clamp(5, 0, 2) = 2, giving [b, c, a]. A negative `to` puts the entry first.
Result<void, db::Error> Library::move_in_set_list(std::int64_t id, std::int64_t from,
                                                  std::int64_t to) {
    auto order = set_list_order(id);
    if (!order) return fail(order.error());
    const auto length = static_cast<std::int64_t>(order->size());
    if (from < 0 || from >= length) return {};
    const std::int64_t entry = (*order)[static_cast<std::size_t>(from)];
    order->erase(order->begin() + from);
    // Any target past the end of the remaining entries means last.
    const std::int64_t target = std::clamp<std::int64_t>(to, 0, length - 1);
    order->insert(order->begin() + target, entry);
    return rewrite_set_list(id, *order);
}

// An index outside the list changes nothing and still succeeds, and the remaining items close the
// gap on rewrite.
Result<void, db::Error> Library::remove_from_set_list(std::int64_t id, std::int64_t index) {
    auto order = set_list_order(id);
    if (!order) return fail(order.error());
    if (index < 0 || index >= static_cast<std::int64_t>(order->size())) return {};
    order->erase(order->begin() + index);
    return rewrite_set_list(id, *order);
}

// Only saved lists are returned, ordered by name with ASCII case ignored.
Result<std::vector<std::pair<std::int64_t, std::string>>, db::Error> Library::set_lists() {
    auto stmt = connection_.prepare(
        "SELECT id, name FROM set_lists WHERE saved = 1 ORDER BY name COLLATE NOCASE");
    if (!stmt) return fail(stmt.error());
    std::vector<std::pair<std::int64_t, std::string>> out;
    for (;;) {
        auto has = stmt->step();
        if (!has) return fail(has.error());
        if (!*has) break;
        auto id = stmt->row().integer(0);
        if (!id) return fail(id.error());
        auto name = stmt->row().text(1);
        if (!name) return fail(name.error());
        out.emplace_back(*id, std::move(*name));
    }
    return out;
}

// Songs come back in list order, and a song that appears twice in the list comes back twice.
Result<std::vector<Song>, db::Error> Library::set_list_songs(std::int64_t id) {
    return songs_where(
        "JOIN set_list_items ON set_list_items.song_id = songs.id "
        "WHERE set_list_items.set_list_id = ?1 ORDER BY set_list_items.position",
        {id});
}

Result<bool, db::Error> Library::set_list_contains(std::int64_t id, std::int64_t song_id) {
    auto found = connection_.query_integer(
        "SELECT 1 FROM set_list_items WHERE set_list_id = ?1 AND song_id = ?2 LIMIT 1",
        {id, song_id});
    if (!found) return fail(found.error());
    return found->has_value();
}

// The new item goes after the current last position, or at 0 in an empty list, and that position
// is returned. An unknown song gives NoSong before anything is written.
Result<std::int64_t, db::Error> Library::append_to_set_list(std::int64_t id, std::int64_t song_id) {
    auto exists = song_exists(song_id);
    if (!exists) return fail(exists.error());
    if (!*exists) return fail(db::Error::NoSong{song_id});
    // Runs once per file of an import: the placeholder index need not be read again after it.
    const std::int64_t before = connection_.total_changes();
    auto inserted = connection_.execute(
        "INSERT INTO set_list_items (set_list_id, position, song_id) VALUES (?1, "
        "(SELECT COALESCE(MAX(position) + 1, 0) FROM set_list_items WHERE set_list_id = ?1), ?2)",
        {id, song_id});
    if (!inserted) return fail(inserted.error());
    placeholders_.followed(before, connection_.total_changes());
    // Read back by row id rather than with RETURNING, whose result table SQLite allocates and
    // frees again on every insert: ten times the cost of the insert itself.
    auto position = connection_.query_integer(
        "SELECT position FROM set_list_items WHERE rowid = ?1", {connection_.last_insert_rowid()});
    if (!position) return fail(position.error());
    // The row just inserted must be readable by its row id, so a missing one is reported as a
    // database error rather than a position.
    if (!*position) return fail(db::Error::Database{1, "the appended item gave no position"});
    return **position;
}

// An unknown list reads as not saved.
Result<bool, db::Error> Library::set_list_saved(std::int64_t id) {
    auto saved = connection_.query_integer("SELECT saved FROM set_lists WHERE id = ?1", {id});
    if (!saved) return fail(saved.error());
    return *saved && **saved != 0;
}

Result<std::optional<std::string>, db::Error> Library::set_list_name(std::int64_t id) {
    return connection_.query_text("SELECT name FROM set_lists WHERE id = ?1", {id});
}

// True for the default name alone or the default followed by " (n)" with n from 2 to 999, written
// as std::to_string writes it. For example, " (07)", " (+7)", " (1)" and " (1000)" after the
// default are all false.
bool is_default_list_name(std::string_view name) {
    if (!name.starts_with(kDefaultListName)) return false;
    name.remove_prefix(kDefaultListName.size());
    if (name.empty()) return true;
    // " (n)", n from 2 to the last number tried, written as start_open_playlist writes it.
    if (!name.starts_with(" (") || !name.ends_with(')')) return false;
    // The text between " (" and the closing ")". For " ()" it is empty, and parse_i64 rejects it.
    const auto n = settings::parse_i64(name.substr(2, name.size() - 3));
    return n && *n >= 2 && *n <= kMaxNumberedName &&
           std::to_string(*n) == name.substr(2, name.size() - 3);
}

// Saves the list under `name` exactly as given, untrimmed. Only another saved list with that name
// blocks the save, so an unsaved list may keep the same name. An unknown id changes nothing and
// still succeeds.
Result<void, db::Error> Library::save_set_list_as(std::int64_t id, std::string_view name) {
    auto other = connection_.query_integer(
        "SELECT id FROM set_lists WHERE name = ?1 AND saved = 1 AND id <> ?2", {name, id});
    if (!other) return fail(other.error());
    if (*other) return fail(db::Error::NameTaken{std::string(name)});
    auto r =
        connection_.execute("UPDATE set_lists SET name = ?1, saved = 1 WHERE id = ?2", {name, id});
    if (!r) return fail(r.error());
    return {};
}

// Makes the saved list `id` the open one and discards the previously open list if it was unsaved.
// An id that is not a saved list gives NoPlaylist and changes nothing.
Result<void, db::Error> Library::open_saved_set_list(std::int64_t id) {
    auto saved =
        connection_.query_integer("SELECT id FROM set_lists WHERE id = ?1 AND saved = 1", {id});
    if (!saved) return fail(saved.error());
    if (!*saved) return fail(db::Error::NoPlaylist{id});
    auto stored = setting(settings::kOpenPlaylist);
    if (!stored) return fail(stored.error());
    if (*stored) {
        if (const auto open = settings::parse_i64(**stored); open && *open != id) {
            auto unsaved = connection_.query_integer(
                "SELECT id FROM set_lists WHERE id = ?1 AND saved = 0", {*open});
            if (!unsaved) return fail(unsaved.error());
            if (*unsaved) {
                if (auto r = delete_set_list(*open); !r) return fail(r.error());
            }
        }
    }
    return set_setting(settings::kOpenPlaylist, std::to_string(id));
}

}  // namespace sonterra::library
