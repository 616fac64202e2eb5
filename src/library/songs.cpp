/*
 * Maps rows of the songs table to Song values and keeps them up to date. songs_where and songs_of
 * run a SONG_COLUMNS select and convert each row with row_to_song. first_song_of narrows a query
 * to one song. touch runs single-row updates and fails with NoSong when nothing changed.
 * add_song_from_file reconciles an imported file in three steps: match by fingerprint, then adopt
 * a placeholder of the same file name, then insert. Every such write is bracketed by
 * connection_.total_changes() readings handed to placeholders_. Separation methods combine the
 * stored state with a check of the stem files on disk.
 */
#include <string>
#include <unordered_set>

#include "core/file.h"
#include "core/instrument.h"
#include "library/library.h"
#include "library/placeholders.h"
#include "library/song.h"

namespace sonterra::library {

namespace {

// The index of each key must equal the matching SeparationState value, since from_key casts the
// index and key() indexes by value. The texts are what the separation_state column holds, as in
// the 'queued' and 'none' updates below.
constexpr std::array<std::string_view, 5> kStateKeys = {"none", "queued", "running", "ready",
                                                        "failed"};

// Song queries that run once per file of an import, composed once.
const std::string& song_by_id_sql() {
    // Built once on first call; initialisation of a function-local static is thread-safe by the
    // language.
    static const std::string sql = std::string(SONG_COLUMNS) + " WHERE id = ?1";
    return sql;
}

const std::string& song_by_fingerprint_sql() {
    static const std::string sql =
        std::string(SONG_COLUMNS) + " WHERE fingerprint = ?1 ORDER BY id LIMIT 1";
    return sql;
}

}  // namespace

// Unknown text maps to None instead of failing.
SeparationState SeparationState::from_key(std::string_view text) {
    for (std::size_t i = 0; i < kStateKeys.size(); ++i) {
        if (kStateKeys[i] == text) return SeparationState(static_cast<Value>(i));
    }
    return None;
}

std::string_view SeparationState::key() const { return kStateKeys[value_]; }

// Columns are read by position 0 to 13, so the select must list them in exactly this order.
Result<Song, db::Error> db::row_to_song(const Row& row) {
    Song s;
    // Each column in turn; the first unreadable one ends the read.
    auto take = [](auto result, auto& field) -> Result<void, Error> {
        if (!result) return fail(result.error());
        field = std::move(*result);
        return {};
    };
    std::string state;
    std::int64_t inferred = 0;
    if (auto r = take(row.integer(0), s.id); !r) return fail(r.error());
    if (auto r = take(row.text(1), s.original_path); !r) return fail(r.error());
    if (auto r = take(row.text(2), s.fingerprint); !r) return fail(r.error());
    if (auto r = take(row.optional_text(3), s.folder); !r) return fail(r.error());
    if (auto r = take(row.optional_text(4), s.artist); !r) return fail(r.error());
    if (auto r = take(row.text(5), s.title); !r) return fail(r.error());
    if (auto r = take(row.optional_integer(6), s.duration_frames); !r) return fail(r.error());
    if (auto r = take(row.optional_integer(7), s.sample_rate); !r) return fail(r.error());
    // State and the inferred flag are read into locals and converted only after every column was
    // read.
    if (auto r = take(row.text(8), state); !r) return fail(r.error());
    if (auto r = take(row.optional_text(9), s.separation_error); !r) return fail(r.error());
    if (auto r = take(row.optional_integer(10), s.instruments_bytes); !r) return fail(r.error());
    if (auto r = take(row.integer(11), inferred); !r) return fail(r.error());
    if (auto r = take(row.optional_text(12), s.last_played); !r) return fail(r.error());
    if (auto r = take(row.text(13), s.added_at); !r) return fail(r.error());
    s.separation_state = SeparationState::from_key(state);
    s.name_inferred = inferred != 0;
    return s;
}

// Each instrument needs "<key>.opus" as a regular file in the folder. A missing file, another kind
// of file or any other error ends the scan as Incomplete. Permission errors only mark the result,
// so a folder with every stem present but one denied reads as Unreadable.
StemsOnDisk stems_on_disk(const std::filesystem::path& folder) {
    bool hidden = false;
    for (core::Instrument i : core::Instrument::ALL) {
        const std::filesystem::path stem = folder / (std::string(i.key()) + ".opus");
        // A path for which core::holds_nul is true counts as Incomplete without touching the file
        // system.
        if (core::holds_nul(stem)) return StemsOnDisk::Incomplete;
        std::error_code ec;
        const auto status = std::filesystem::status(stem, ec);
        if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted) {
            hidden = true;
        } else if (ec || !std::filesystem::is_regular_file(status)) {
            return StemsOnDisk::Incomplete;
        }
    }
    return hidden ? StemsOnDisk::Unreadable : StemsOnDisk::Complete;
}

// Unreadable stems count as absent here, as does an incomplete folder.
bool has_instruments(const std::filesystem::path& folder) {
    return stems_on_disk(folder) == StemsOnDisk::Complete;
}

Result<std::vector<Song>, db::Error> Library::songs_where(std::string_view clause,
                                                          std::initializer_list<db::Value> params) {
    std::string sql(SONG_COLUMNS);
    // The clause is appended after one space; an empty clause selects every song.
    if (!clause.empty()) {
        sql += ' ';
        sql += clause;
    }
    return songs_of(sql, db::Params(params.begin(), params.size()));
}

// One unreadable row fails the whole query; no partial list is returned.
Result<std::vector<Song>, db::Error> Library::songs_of(std::string_view sql, db::Params params) {
    auto stmt = connection_.prepare(sql);
    if (!stmt) return fail(stmt.error());
    if (auto b = stmt->bind_all(params); !b) return fail(b.error());
    std::vector<Song> out;
    for (;;) {
        auto has = stmt->step();
        if (!has) return fail(has.error());
        if (!*has) break;
        auto song = db::row_to_song(stmt->row());
        if (!song) return fail(song.error());
        out.push_back(std::move(*song));
    }
    return out;
}

Result<std::optional<Song>, db::Error> Library::first_song_of(std::string_view sql,
                                                              const db::Value& param) {
    // Params spans the single value, which outlives the call.
    auto found = songs_of(sql, db::Params(&param, 1));
    if (!found) return fail(found.error());
    if (found->empty()) return std::optional<Song>();
    return std::optional<Song>(std::move(found->front()));
}

Result<std::optional<Song>, db::Error> Library::song(std::int64_t id) {
    return first_song_of(song_by_id_sql(), id);
}

Result<std::vector<Song>, db::Error> Library::songs() {
    // Case-insensitive by artist, then by title; in SQLite's ascending order, NULL artists come
    // first.
    return songs_where("ORDER BY artist COLLATE NOCASE, title COLLATE NOCASE");
}

Result<std::optional<Song>, db::Error> Library::song_by_fingerprint(const Fingerprint& fp) {
    return first_song_of(song_by_fingerprint_sql(), fp.text());
}

// The id is always ?1 and the extra values bind to ?2 onward in the order given, so the SQL must
// number them that way. Zero changed rows means no song has that id, which fails as NoSong.
Result<void, db::Error> Library::touch(std::string_view sql, std::int64_t id,
                                       std::initializer_list<db::Value> more) {
    auto stmt = connection_.prepare(sql);
    if (!stmt) return fail(stmt.error());
    if (auto b = stmt->bind(1, id); !b) return fail(b.error());
    int index = 2;
    for (const auto& v : more) {
        if (auto b = stmt->bind(index++, v); !b) return fail(b.error());
    }
    auto changed = stmt->run();
    if (!changed) return fail(changed.error());
    if (*changed == 0) return fail(db::Error::NoSong{id});
    return {};
}

Result<std::int64_t, db::Error> Library::add_song_from_file(std::string_view path,
                                                            const Fingerprint& fingerprint,
                                                            const InferredName& name) {
    const std::string fingerprint_text = fingerprint.text();

    // A file already known, perhaps moved or renamed: only its path follows it.
    auto known = first_song_of(song_by_fingerprint_sql(), fingerprint_text);
    if (!known) return fail(known.error());
    if (*known) {
        const Song& song = **known;
        // The same path returns the id without writing anything.
        if (song.original_path != path) {
            // The change counters before and after the update tell placeholders_ which changes
            // this write made.
            const std::int64_t before = connection_.total_changes();
            auto r = set_original_path(song.id, path);
            if (!r) return fail(r.error());
            placeholders_.followed(before, connection_.total_changes());
        }
        return song.id;
    }

    // A placeholder from an imported list whose file was missing adopts the file by name.
    const std::string_view name_of_file = file_name_of(path);
    // With no file name, adoption is skipped and the file is inserted as a new song.
    if (!name_of_file.empty()) {
        auto adopter = placeholders_.first_named(connection_, name_of_file);
        if (!adopter) return fail(adopter.error());
        if (*adopter) {
            const std::int64_t before = connection_.total_changes();
            // The placeholder keeps its id and name but takes the file's path and fingerprint, so
            // the next import of the same file matches by fingerprint instead.
            auto r = touch("UPDATE songs SET original_path = ?2, fingerprint = ?3 WHERE id = ?1",
                           **adopter, {path, fingerprint_text});
            if (!r) return fail(r.error());
            placeholders_.adopted(name_of_file, **adopter, before, connection_.total_changes());
            return **adopter;
        }
    }

    const std::int64_t before = connection_.total_changes();
    auto inserted = connection_.execute(
        "INSERT INTO songs (original_path, fingerprint, artist, title, name_inferred, added_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, datetime('now'))",
        {path, fingerprint_text, name.artist, name.title, name.inferred});
    if (!inserted) return fail(inserted.error());
    placeholders_.followed(before, connection_.total_changes());
    // The new song's id, read right after the insert on the same connection.
    return connection_.last_insert_rowid();
}

Result<void, db::Error> Library::set_original_path(std::int64_t id, std::string_view path) {
    return touch("UPDATE songs SET original_path = ?2 WHERE id = ?1", id, {path});
}

// SQLite's datetime('now') records UTC time as text.
Result<void, db::Error> Library::mark_played(std::int64_t id) {
    return touch("UPDATE songs SET last_played = datetime('now') WHERE id = ?1", id);
}

// Deduplicates by exact path: any song already at this path, placeholder or not, is returned as
// is. A new placeholder gets an empty fingerprint and is marked as named by inference.
Result<std::int64_t, db::Error> Library::add_placeholder(std::string_view path,
                                                         const InferredName& name) {
    auto by_path = songs_where("WHERE original_path = ?1", {path});
    if (!by_path) return fail(by_path.error());
    if (!by_path->empty()) return by_path->front().id;
    const std::int64_t before = connection_.total_changes();
    auto inserted = connection_.execute(
        "INSERT INTO songs (original_path, fingerprint, artist, title, name_inferred, added_at)\n"
        "             VALUES (?1, '', ?2, ?3, 1, datetime('now'))",
        {path, name.artist, name.title});
    if (!inserted) return fail(inserted.error());
    const std::int64_t id = connection_.last_insert_rowid();
    // Registered under its file name, the key add_song_from_file later looks up with first_named.
    placeholders_.added(file_name_of(path), id, before, connection_.total_changes());
    return id;
}

Result<void, db::Error> Library::set_audio_facts(std::int64_t id, std::int64_t frames,
                                                 std::int64_t sample_rate) {
    return touch("UPDATE songs SET duration_frames = ?2, sample_rate = ?3 WHERE id = ?1", id,
                 {frames, sample_rate});
}

Result<void, db::Error> Library::rename_song(std::int64_t id,
                                             const std::optional<std::string>& artist,
                                             std::string_view title) {
    // The name counts as given from here on: name_inferred is cleared.
    return touch("UPDATE songs SET artist = ?2, title = ?3, name_inferred = 0 WHERE id = ?1", id,
                 {artist, title});
}

// Uses execute, not touch, so an unknown id is not reported as NoSong. The peak is widened to
// double for storage.
Result<void, db::Error> Library::set_loudness(std::int64_t id, double lufs, float sample_peak) {
    auto r =
        connection_.execute("UPDATE songs SET loudness_lufs = ?2, sample_peak = ?3 WHERE id = ?1",
                            {id, lufs, static_cast<double>(sample_peak)});
    if (!r) return fail(r.error());
    return {};
}

Result<std::optional<Loudness>, db::Error> Library::loudness(std::int64_t id) {
    auto stmt = connection_.prepare("SELECT loudness_lufs, sample_peak FROM songs WHERE id = ?1");
    if (!stmt) return fail(stmt.error());
    if (auto b = stmt->bind(1, id); !b) return fail(b.error());
    auto has = stmt->step();
    if (!has) return fail(has.error());
    if (!*has) return std::optional<Loudness>();
    auto lufs = stmt->row().optional_real(0);
    if (!lufs) return fail(lufs.error());
    auto peak = stmt->row().optional_real(1);
    if (!peak) return fail(peak.error());
    // Both values are needed: a NULL in either column gives an empty result, as does a missing
    // song.
    if (!*lufs || !*peak) return std::optional<Loudness>();
    return std::optional<Loudness>(Loudness{**lufs, static_cast<float>(**peak)});
}

Result<bool, db::Error> Library::enqueue_separation(std::int64_t id,
                                                    const std::filesystem::path& instruments) {
    auto current = song(id);
    if (!current) return fail(current.error());
    if (!*current) return fail(db::Error::NoSong{id});
    // A row can say "ready" after its folder was lost (removed by hand, a crash while it was
    // deleted): only the six stems on disk make a song separated.
    const Song& s = **current;
    // True only for a Ready song whose folder is set and whose stems are all present and readable.
    // A Ready row with a stem missing or unreadable is queued again, as is any other state, with
    // its error cleared.
    if (s.separation_state == SeparationState::Ready && s.folder &&
        has_instruments(instruments / *s.folder)) {
        return false;
    }
    auto r = touch(
        "UPDATE songs SET separation_state = 'queued', separation_error = NULL WHERE id = ?1", id);
    if (!r) return fail(r.error());
    return true;
}

Result<void, db::Error> Library::cancel_separation(std::int64_t id) {
    auto r = connection_.execute(
        "UPDATE songs SET separation_state = 'none', separation_error = NULL WHERE id = ?1", {id});
    if (!r) return fail(r.error());
    return {};
}

// Reads the song before the update, because the update clears the folder. The old folder name is
// returned, empty when none was set.
Result<std::optional<std::string>, db::Error> Library::delete_instruments(std::int64_t id) {
    auto current = song(id);
    if (!current) return fail(current.error());
    if (!*current) return fail(db::Error::NoSong{id});
    auto r = touch(
        "UPDATE songs SET separation_state = 'none', folder = NULL, instruments_bytes = NULL, "
        "separation_error = NULL WHERE id = ?1",
        id);
    if (!r) return fail(r.error());
    return (*current)->folder;
}

Result<std::vector<Song>, db::Error> Library::orphaned_instruments(
    std::span<const std::string> existing_originals) {
    auto all = songs();
    if (!all) return fail(all.error());
    // Paths are matched as exact strings.
    const std::unordered_set<std::string> existing(existing_originals.begin(),
                                                   existing_originals.end());
    std::vector<Song> out;
    // Songs are moved out of the list, which is discarded afterwards; the result keeps the artist
    // and title order of songs().
    for (Song& s : *all) {
        if (s.separation_state == SeparationState::Ready && s.folder &&
            !existing.contains(s.original_path)) {
            out.push_back(std::move(s));
        }
    }
    return out;
}

}  // namespace sonterra::library
