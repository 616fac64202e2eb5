#include <string>
#include <unordered_set>

#include "core/instrument.h"
#include "library/library.h"
#include "library/song.h"

namespace sonterra::library {

namespace {

constexpr std::array<std::string_view, 5> kStateKeys = {"none", "queued", "running", "ready",
                                                        "failed"};

// The text after the last "/" or "\": stored paths may come from lists written on Windows.
std::string_view file_name_of(std::string_view path) {
    const auto slash = path.find_last_of("/\\");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Equal length and equal bytes, ignoring the case of ASCII letters only.
bool same_name_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

}  // namespace

SeparationState SeparationState::from_key(std::string_view text) {
    for (std::size_t i = 0; i < kStateKeys.size(); ++i) {
        if (kStateKeys[i] == text) return SeparationState(static_cast<Value>(i));
    }
    return None;
}

std::string_view SeparationState::key() const { return kStateKeys[value_]; }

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

bool has_instruments(const std::filesystem::path& folder) {
    for (core::Instrument i : core::Instrument::ALL) {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(folder / (std::string(i.key()) + ".opus"), ec)) {
            return false;
        }
    }
    return true;
}

Result<std::vector<Song>, db::Error> Library::songs_where(std::string_view clause,
                                                          std::initializer_list<db::Value> params) {
    std::string sql(SONG_COLUMNS);
    if (!clause.empty()) {
        sql += ' ';
        sql += clause;
    }
    auto stmt = connection_.prepare(sql);
    if (!stmt) return fail(stmt.error());
    if (auto b = stmt->bind_all(db::Params(params.begin(), params.size())); !b) {
        return fail(b.error());
    }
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

Result<std::optional<Song>, db::Error> Library::song(std::int64_t id) {
    auto found = songs_where("WHERE id = ?1", {id});
    if (!found) return fail(found.error());
    if (found->empty()) return std::optional<Song>();
    return std::optional<Song>(std::move(found->front()));
}

Result<std::vector<Song>, db::Error> Library::songs() {
    return songs_where("ORDER BY artist COLLATE NOCASE, title COLLATE NOCASE");
}

Result<std::optional<Song>, db::Error> Library::song_by_fingerprint(const Fingerprint& fp) {
    auto found = songs_where("WHERE fingerprint = ?1 ORDER BY id LIMIT 1", {fp.text()});
    if (!found) return fail(found.error());
    if (found->empty()) return std::optional<Song>();
    return std::optional<Song>(std::move(found->front()));
}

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
    // A file already known, perhaps moved or renamed: only its path follows it.
    auto known = song_by_fingerprint(fingerprint);
    if (!known) return fail(known.error());
    if (*known) {
        const Song& song = **known;
        if (song.original_path != path) {
            auto r = touch("UPDATE songs SET original_path = ?2 WHERE id = ?1", song.id, {path});
            if (!r) return fail(r.error());
        }
        return song.id;
    }

    // A placeholder from an imported list whose file was missing adopts the file by name.
    const std::string_view name_of_file = file_name_of(path);
    if (!name_of_file.empty()) {
        auto stmt = connection_.prepare(
            "SELECT id, original_path FROM songs WHERE fingerprint = '' "
            "ORDER BY id");
        if (!stmt) return fail(stmt.error());
        std::optional<std::int64_t> adopter;
        for (;;) {
            auto has = stmt->step();
            if (!has) return fail(has.error());
            if (!*has) break;
            auto id = stmt->row().integer(0);
            if (!id) return fail(id.error());
            auto stored = stmt->row().text(1);
            if (!stored) return fail(stored.error());
            if (same_name_ignoring_ascii_case(file_name_of(*stored), name_of_file)) {
                adopter = *id;
                break;
            }
        }
        if (adopter) {
            auto r = touch("UPDATE songs SET original_path = ?2, fingerprint = ?3 WHERE id = ?1",
                           *adopter, {path, fingerprint.text()});
            if (!r) return fail(r.error());
            return *adopter;
        }
    }

    auto inserted = connection_.execute(
        "INSERT INTO songs (original_path, fingerprint, artist, title, name_inferred, added_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, datetime('now'))",
        {path, fingerprint.text(), name.artist, name.title, name.inferred});
    if (!inserted) return fail(inserted.error());
    return connection_.last_insert_rowid();
}

Result<void, db::Error> Library::set_audio_facts(std::int64_t id, std::int64_t frames,
                                                 std::int64_t sample_rate) {
    return touch("UPDATE songs SET duration_frames = ?2, sample_rate = ?3 WHERE id = ?1", id,
                 {frames, sample_rate});
}

Result<void, db::Error> Library::rename_song(std::int64_t id,
                                             const std::optional<std::string>& artist,
                                             std::string_view title) {
    return touch("UPDATE songs SET artist = ?2, title = ?3, name_inferred = 0 WHERE id = ?1", id,
                 {artist, title});
}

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
    if (!*lufs || !*peak) return std::optional<Loudness>();
    return std::optional<Loudness>(Loudness{**lufs, static_cast<float>(**peak)});
}

Result<bool, db::Error> Library::enqueue_separation(std::int64_t id) {
    auto current = song(id);
    if (!current) return fail(current.error());
    if (!*current) return fail(db::Error::NoSong{id});
    if ((*current)->separation_state == SeparationState::Ready && (*current)->folder) return false;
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
    const std::unordered_set<std::string> existing(existing_originals.begin(),
                                                   existing_originals.end());
    std::vector<Song> out;
    for (Song& s : *all) {
        if (s.separation_state == SeparationState::Ready && s.folder &&
            !existing.contains(s.original_path)) {
            out.push_back(std::move(s));
        }
    }
    return out;
}

}  // namespace sonterra::library
