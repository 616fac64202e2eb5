#include "library/library.h"

#include <sqlite3.h>

#include <string>
#include <string_view>

namespace sonterra::library {

namespace {

constexpr int kBusyTimeoutMs = 5000;

// The first problem of the check's report: its first line after the heading that names the
// database ("*** in database main ***").
std::string first_problem(std::string_view report) {
    while (!report.empty()) {
        const std::size_t end = report.find('\n');
        const std::string_view line = report.substr(0, end);
        if (!line.empty() && !line.starts_with("*** ")) return std::string(line);
        if (end == std::string_view::npos) break;
        report.remove_prefix(end + 1);
    }
    return std::string(report);
}

// Reads every page of the file and checks its structure (PRAGMA quick_check), writing nothing,
// also when it refuses the file.
// A damaged file is a `Database` error with SQLite's text for corruption and the first problem
// found; a page the check itself cannot read fails with SQLite's own error.
Result<void, db::Error> check_pages(db::Connection& connection) {
    auto report = connection.query_text("PRAGMA quick_check");
    if (report && report->value_or("ok") == "ok") return {};
    // Closing the last connection would fold a write-ahead log that a crash left into the
    // damaged file: the refused file and its log stay as they are.
    sqlite3_db_config(connection.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    if (!report) return fail(report.error());
    return fail(db::Error::Database{SQLITE_CORRUPT, std::string(sqlite3_errstr(SQLITE_CORRUPT)) +
                                                        ": " + first_problem(**report)});
}

// Every table and index, each created only when missing. There is no migration: an older
// database keeps the tables it has and gains the ones it lacks.
constexpr std::string_view kSchema = R"sql(
CREATE TABLE IF NOT EXISTS songs (
    id                INTEGER PRIMARY KEY,
    original_path     TEXT NOT NULL,
    fingerprint       TEXT NOT NULL,
    folder            TEXT UNIQUE,
    artist            TEXT,
    title             TEXT NOT NULL,
    duration_frames   INTEGER,
    sample_rate       INTEGER,
    separation_state  TEXT NOT NULL DEFAULT 'none',
    separation_error  TEXT,
    instruments_bytes INTEGER,
    name_inferred     INTEGER NOT NULL DEFAULT 1,
    last_played       TEXT,
    added_at          TEXT NOT NULL,
    loudness_lufs     REAL,
    sample_peak       REAL
);
CREATE INDEX IF NOT EXISTS songs_fingerprint ON songs (fingerprint);
CREATE INDEX IF NOT EXISTS songs_separation ON songs (separation_state);
CREATE INDEX IF NOT EXISTS idx_songs_original_path ON songs (original_path);
CREATE TABLE IF NOT EXISTS fader (
    song_id INTEGER NOT NULL REFERENCES songs(id) ON DELETE CASCADE,
    channel TEXT NOT NULL,
    gain    REAL NOT NULL,
    muted   INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (song_id, channel)
);
CREATE TABLE IF NOT EXISTS tempo (
    song_id       INTEGER PRIMARY KEY REFERENCES songs(id) ON DELETE CASCADE,
    bpm           REAL NOT NULL,
    first_beat    REAL NOT NULL,
    beats_per_bar INTEGER NOT NULL DEFAULT 4,
    confidence    REAL,
    stability     REAL,
    manual        INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS loop_points (
    song_id INTEGER PRIMARY KEY REFERENCES songs(id) ON DELETE CASCADE,
    a_frame INTEGER NOT NULL,
    b_frame INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS lyrics (
    song_id  INTEGER PRIMARY KEY REFERENCES songs(id) ON DELETE CASCADE,
    text     TEXT NOT NULL,
    saved_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS set_lists (
    id         INTEGER PRIMARY KEY,
    name       TEXT NOT NULL UNIQUE,
    created_at TEXT NOT NULL,
    saved      INTEGER NOT NULL DEFAULT 1
);
CREATE TABLE IF NOT EXISTS set_list_items (
    set_list_id INTEGER NOT NULL REFERENCES set_lists(id) ON DELETE CASCADE,
    position    INTEGER NOT NULL,
    song_id     INTEGER NOT NULL REFERENCES songs(id) ON DELETE CASCADE,
    PRIMARY KEY (set_list_id, position)
);
CREATE TABLE IF NOT EXISTS settings (
    key   TEXT PRIMARY KEY,
    value TEXT NOT NULL
);
)sql";

}  // namespace

Result<Library, db::Error> Library::open(const std::filesystem::path& path) {
    auto connection = db::Connection::open(path);
    if (!connection) return fail(connection.error());
    return prepare(std::move(*connection));
}

Result<Library, db::Error> Library::prepare(db::Connection connection) {
    // The cascades of the schema depend on foreign keys.
    if (auto r = connection.execute_batch("PRAGMA foreign_keys = ON;"); !r) return fail(r.error());
    if (auto r = connection.set_busy_timeout(kBusyTimeoutMs); !r) return fail(r.error());

    // The version is read before anything that writes: switching to the write-ahead log
    // rewrites the file header, and a newer database must be left exactly as it was.
    auto version = connection.query_integer("PRAGMA user_version");
    if (!version) return fail(version.error());
    const auto found = static_cast<std::int32_t>(version->value_or(0));
    if (found > SCHEMA_VERSION) return fail(db::Error::SchemaTooNew{found, SCHEMA_VERSION});

    // A damaged file is refused before anything below writes to it, the journal mode included:
    // every write would build on the damage.
    if (auto sound = check_pages(connection); !sound) return fail(sound.error());

    // Best effort: a file system without WAL support still gives a working library.
    (void)connection.execute_batch("PRAGMA journal_mode = WAL;");
    (void)connection.execute_batch("PRAGMA synchronous = NORMAL;");

    {
        auto tx = db::Transaction::begin(connection);
        if (!tx) return fail(tx.error());
        if (auto r = connection.execute_batch(kSchema); !r) return fail(r.error());
        if (auto r = tx->commit(); !r) return fail(r.error());
    }
    const std::string stamp = "PRAGMA user_version = " + std::to_string(SCHEMA_VERSION) + ";";
    if (auto r = connection.execute_batch(stamp); !r) return fail(r.error());

    return Library(std::move(connection));
}

Result<db::Transaction, db::Error> Library::transaction() {
    return db::Transaction::begin(connection_);
}

Result<std::int64_t, db::Error> Library::change_count() {
    auto n = connection_.query_integer("SELECT total_changes()");
    if (!n) return fail(n.error());
    return n->value_or(0);
}

}  // namespace sonterra::library
