#include <gtest/gtest.h>
#include <sqlite3.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "files.h"
#include "library/db.h"
#include "library/library.h"
#include "support/damaged_library.h"
#include "support/library_access.h"

namespace sonterra::library {
namespace {

using testing::read_bytes;
using testing::TempDir;

// Returns the names of schema objects of one type, leaving out SQLite's own sqlite_-prefixed ones
// such as automatic indexes. step() yields true while a row is ready.
std::set<std::string> names_of(db::Connection& c, const char* type) {
    auto stmt =
        c.prepare("SELECT name FROM sqlite_master WHERE type = ?1 AND name NOT LIKE 'sqlite_%'");
    EXPECT_TRUE(stmt.has_value());
    EXPECT_TRUE(stmt->bind(1, type).has_value());
    std::set<std::string> out;
    while (*stmt->step()) out.insert(*stmt->row().text(0));
    return out;
}

// Joins the CREATE text of every schema object into one string, so two calls can be compared to
// show the schema did not change.
std::string schema_text(db::Connection& c) {
    auto stmt = c.prepare("SELECT group_concat(sql, ';') FROM sqlite_master ORDER BY name");
    EXPECT_TRUE(*stmt->step());
    return *stmt->row().text(0);
}

// Both * are applied unchecked: the outer one to the query's result, the inner one to the value of
// its single row.
std::int64_t user_version(db::Connection& c) { return **c.query_integer("PRAGMA user_version"); }

// A file prepared by hand, without the library's set-up.
db::Connection raw(const std::filesystem::path& p, std::string_view sql) {
    // Only Connection::open runs first, so the file keeps exactly the version and tables the given
    // SQL sets, with no journal mode change.
    auto c = db::Connection::open(p);
    EXPECT_TRUE(c.has_value());
    EXPECT_TRUE(c->execute_batch(sql).has_value()) << sql;
    return std::move(*c);
}

TEST(LibraryOpen, CreatesTheWholeSchemaAtVersion8) {
    TempDir dir;
    auto lib = Library::open(dir / "library.db");
    ASSERT_TRUE(lib.has_value()) << lib.error().text();
    auto& c = test::connection(*lib);
    // Eight tables and three indexes make up version 8.
    EXPECT_EQ(names_of(c, "table"),
              (std::set<std::string>{"songs", "fader", "tempo", "loop_points", "lyrics",
                                     "set_lists", "set_list_items", "settings"}));
    EXPECT_EQ(names_of(c, "index"), (std::set<std::string>{"songs_fingerprint", "songs_separation",
                                                           "idx_songs_original_path"}));
    EXPECT_EQ(user_version(c), 8);
    // Open switches the file to the write-ahead log and turns foreign keys on; the cascade test
    // below depends on the latter.
    EXPECT_EQ(**c.query_text("PRAGMA journal_mode"), "wal");
    EXPECT_EQ(**c.query_integer("PRAGMA foreign_keys"), 1);
    // Set-up must finish its own transaction before open returns.
    EXPECT_FALSE(c.in_transaction());
}

TEST(LibraryOpen, ReopeningChangesNothing) {
    TempDir dir;
    std::string before;
    {
        auto lib = Library::open(dir / "library.db");
        ASSERT_TRUE(lib.has_value());
        // A row written in the first session must still be there after reopening.
        ASSERT_TRUE(
            test::execute(*lib, "INSERT INTO settings (key, value) VALUES (?1, ?2)", {"k", "v"}));
        before = schema_text(test::connection(*lib));
    }
    auto again = Library::open(dir / "library.db");
    ASSERT_TRUE(again.has_value()) << again.error().text();
    // Reopening a version 8 file must not alter any stored CREATE text.
    EXPECT_EQ(schema_text(test::connection(*again)), before);
    EXPECT_EQ(**test::connection(*again).query_text("SELECT value FROM settings WHERE key = 'k'"),
              "v");
}

TEST(LibraryOpen, RefusesANewerDatabaseAndLeavesItUntouched) {
    TempDir dir;
    const auto path = dir / "library.db";
    {
        // Version 9 is one above what this build understands.
        raw(path,
            "CREATE TABLE future (x); INSERT INTO future VALUES (1); PRAGMA user_version = 9;");
    }
    // The bytes are taken before the open, so the comparison below catches any write, header
    // included.
    const std::string bytes = read_bytes(path);
    ASSERT_FALSE(bytes.empty());

    auto lib = Library::open(path);
    ASSERT_FALSE(lib.has_value());
    const auto* e = lib.error().get_if<db::Error::SchemaTooNew>();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->found, 9);
    EXPECT_EQ(e->understood, 8);
    EXPECT_EQ(lib.error().text(), "the database is at version 9 and this build understands 8");

    EXPECT_EQ(read_bytes(path), bytes);  // byte for byte: not even the journal mode changed
    auto c = db::Connection::open(path);
    EXPECT_EQ(user_version(*c), 9);
    EXPECT_EQ(names_of(*c, "table"), std::set<std::string>{"future"});
}

TEST(LibraryOpen, StampsAnOlderDatabaseAndKeepsItsTables) {
    TempDir dir;
    const auto path = dir / "library.db";
    const std::string old_songs =
        "CREATE TABLE songs (id INTEGER PRIMARY KEY, original_path TEXT NOT NULL, "
        "fingerprint TEXT NOT NULL, separation_state TEXT NOT NULL DEFAULT 'none', "
        "title TEXT NOT NULL, extra_column TEXT)";
    const std::string old_settings = "CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT)";
    {
        // A version 5 file whose songs table carries an extra column. Opening raises the version
        // to 8 and adds the missing tables and indexes, but keeps existing CREATE text and rows
        // exactly as they are.
        raw(path, old_songs + "; " + old_settings +
                      "; INSERT INTO songs (original_path, fingerprint, title, extra_column) "
                      "VALUES ('/a.mp3', '1-00', 'A', 'kept'); PRAGMA user_version = 5;");
    }
    auto lib = Library::open(path);
    ASSERT_TRUE(lib.has_value()) << lib.error().text();
    auto& c = test::connection(*lib);
    EXPECT_EQ(user_version(c), 8);
    // Same counts as a freshly created file: 8 tables, 3 indexes.
    EXPECT_EQ(names_of(c, "table").size(), 8u);
    EXPECT_EQ(names_of(c, "index").size(), 3u);
    EXPECT_EQ(**c.query_text("SELECT sql FROM sqlite_master WHERE name = 'songs'"), old_songs);
    EXPECT_EQ(**c.query_text("SELECT sql FROM sqlite_master WHERE name = 'settings'"),
              old_settings);
    EXPECT_EQ(**c.query_text("SELECT extra_column FROM songs"), "kept");
}

TEST(LibraryOpen, PathsSqliteCannotUseAreDatabaseErrors) {
    TempDir dir;
    // An embedded NUL, a missing parent folder and a folder itself all fail inside SQLite and
    // surface as Database errors. The explicit length 11 keeps the NUL in the path string.
    const std::vector<std::filesystem::path> bad = {
        std::filesystem::path(std::string("lib\0rary.db", 11)),
        dir / "missing-folder" / "library.db",
        dir.path(),  // a folder
    };
    for (const auto& p : bad) {
        auto lib = Library::open(p);
        ASSERT_FALSE(lib.has_value()) << p;
        EXPECT_TRUE(lib.error().is<db::Error::Database>()) << p;
        // rfind from position 0 returns 0 only when the text starts with the prefix.
        EXPECT_EQ(lib.error().text().rfind("database: ", 0), 0u) << lib.error().text();
    }
}

TEST(LibraryOpen, AFileThatIsNoDatabaseIsRefusedUntouched) {
    TempDir dir;
    const auto path = dir / "library.db";
    // 4096 bytes of 'x' carry no SQLite header, so open must fail and leave the file as written.
    testing::write_bytes(path, std::string(4096, 'x'));
    auto lib = Library::open(path);
    ASSERT_FALSE(lib.has_value());
    EXPECT_TRUE(lib.error().is<db::Error::Database>());
    EXPECT_EQ(read_bytes(path), std::string(4096, 'x'));
}

// Every write would build on the damage, switching a rollback-journal file to the write-ahead
// log first of all: a damaged file is refused with the check's first problem and stays as it
// was, byte for byte.
TEST(LibraryOpen, ADamagedFileIsRefusedBeforeAnythingIsWritten) {
    using test::Damage;
    // What the refusal names after "database disk image is malformed: ", the broken page's
    // number in place of {}.
    const auto problem = [](Damage damage, std::int64_t page) -> std::string {
        // Only the tree-page and zero-page texts name a page; for the other kinds the page number
        // is not used.
        const std::string p = std::to_string(page);
        switch (damage) {
            case Damage::TablePage:
            case Damage::IndexPage:
                return "On tree page " + p + " cell 0: Offset ";
            case Damage::FreelistPage:
                return "Main freelist: invalid page number 2147483392";
            case Damage::OverflowChain:
                return "cell 0: overflow list length is 1 but should be 2";
            case Damage::ZeroPage:
                return "Page " + p + ": btreeInitPage() returns error code 11";
        }
        return "";
    };
    // Each damage is tried on a rollback-journal file and on a write-ahead-log file.
    for (const char* mode : {"delete", "wal"}) {
        SCOPED_TRACE(mode);
        {
            // The same library undamaged opens, with all its songs.
            TempDir dir;
            // The undamaged build is opened first, so a refusal below is due to the damage and not
            // to make_sound_library.
            test::make_sound_library(dir / "library.db", mode);
            auto lib = Library::open(dir / "library.db");
            ASSERT_TRUE(lib.has_value()) << lib.error().text();
            EXPECT_EQ(lib->songs()->size(), 300u);
        }
        for (const test::DamageCase& c : test::kDamages) {
            SCOPED_TRACE(c.what);
            TempDir dir;
            const auto path = dir / "library.db";
            test::make_sound_library(path, mode);
            // damage returns the number of the page it broke, which the expected problem text
            // embeds.
            const std::int64_t page = test::damage(path, c.damage);
            const std::string bytes = read_bytes(path);

            std::string text;
            {
                auto lib = Library::open(path);
                EXPECT_FALSE(lib.has_value()) << "opened";
                // The error is only read on failure; an unexpected success has already been
                // reported above.
                if (!lib) {
                    const auto* e = lib.error().get_if<db::Error::Database>();
                    EXPECT_TRUE(e && e->code == 11) << lib.error().text();  // SQLITE_CORRUPT
                    text = lib.error().text();
                }
            }
            EXPECT_EQ(text.rfind("database: database disk image is malformed: ", 0), 0u) << text;
            EXPECT_NE(text.find(problem(c.damage, page)), std::string::npos) << text;
            EXPECT_EQ(text.find('\n'), std::string::npos) << text;  // the first problem only
            EXPECT_TRUE(read_bytes(path) == bytes) << "the file changed";
            // No rollback journal may be left behind, since one would show that open began a
            // write.
            EXPECT_FALSE(std::filesystem::exists(dir / "library.db-journal"));
        }
    }
}

// A crash can leave the write-ahead log holding the last commits of a damaged file. Refusing the
// file must not fold that log into it on the way out: both stay as they were.
TEST(LibraryOpen, ADamagedFileKeepsTheLogACrashLeftBeside) {
    TempDir dir;
    const auto path = dir / "library.db";
    test::make_sound_library(path, "wal");
    test::damage(path, test::Damage::TablePage);
    {
        // A writer that ends without folding its log into the file, as a killed process does.
        sqlite3* db = nullptr;
        // Plain SQLite is used here, not the library, so the insert runs without the damaged file
        // being refused first.
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        // With checkpoint-on-close turned off, closing leaves the committed row only in the -wal
        // file.
        ASSERT_EQ(sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "INSERT INTO settings (key, value) VALUES ('last', 'commit')",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    const auto log = dir / "library.db-wal";
    ASSERT_TRUE(std::filesystem::exists(log));
    // A non-empty log means a checkpoint during the refusal would have something to fold in.
    ASSERT_GT(std::filesystem::file_size(log), 0u);
    const std::string bytes = read_bytes(path);
    const std::string log_bytes = read_bytes(log);

    EXPECT_FALSE(Library::open(path).has_value());
    EXPECT_TRUE(read_bytes(path) == bytes) << "the file changed";
    ASSERT_TRUE(std::filesystem::exists(log)) << "the log is gone";
    EXPECT_TRUE(read_bytes(log) == log_bytes) << "the log changed";
}

TEST(LibraryOpen, PrepareWorksOnAConnectionOpenedByTheCaller) {
    auto c = db::Connection::open(":memory:");
    ASSERT_TRUE(c.has_value());
    // prepare takes ownership of a connection the caller already opened and brings it to version
    // 8.
    auto lib = Library::prepare(std::move(*c));
    ASSERT_TRUE(lib.has_value()) << lib.error().text();
    EXPECT_EQ(user_version(test::connection(*lib)), 8);
}

TEST(LibrarySchema, DeletesCascade) {
    auto lib = Library::open(":memory:");
    ASSERT_TRUE(lib.has_value());
    // Song 1 has one row in every child table, and set list 7 holds songs 1 and 2 at positions 0
    // and 1.
    ASSERT_TRUE(test::connection(*lib).execute_batch(R"sql(
        INSERT INTO songs (id, original_path, fingerprint, title, added_at)
            VALUES (1, '/a', '1-0', 'A', datetime('now')), (2, '/b', '2-0', 'B', datetime('now'));
        INSERT INTO fader VALUES (1, 'drums', 0.5, 0);
        INSERT INTO tempo (song_id, bpm, first_beat) VALUES (1, 120, 0.1);
        INSERT INTO lyrics VALUES (1, 'la', datetime('now'));
        INSERT INTO loop_points VALUES (1, 10, 20);
        INSERT INTO set_lists (id, name, created_at) VALUES (7, 'gig', datetime('now'));
        INSERT INTO set_list_items VALUES (7, 0, 1), (7, 1, 2);
    )sql"));
    ASSERT_TRUE(test::execute(*lib, "DELETE FROM songs WHERE id = ?1", {1}));
    for (const char* table : {"fader", "tempo", "lyrics", "loop_points"}) {
        auto n = test::connection(*lib).query_integer(std::string("SELECT count(*) FROM ") + table);
        EXPECT_EQ(**n, 0) << table;
    }
    // Only the item for song 2 is left.
    EXPECT_EQ(**test::connection(*lib).query_integer("SELECT count(*) FROM set_list_items"), 1);

    ASSERT_TRUE(test::execute(*lib, "DELETE FROM set_lists WHERE id = ?1", {7}));
    // Deleting the set list clears its items, yet song 2 stays: the cascade runs from the list to
    // its items only.
    EXPECT_EQ(**test::connection(*lib).query_integer("SELECT count(*) FROM set_list_items"), 0);
    EXPECT_EQ(**test::connection(*lib).query_integer("SELECT count(*) FROM songs"), 1);
}

TEST(LibraryConcurrency, AWriteBlockedByAnotherConnectionFailsCleanly) {
    TempDir dir;
    auto a = Library::open(dir / "library.db");
    auto b = Library::open(dir / "library.db");
    ASSERT_TRUE(a.has_value() && b.has_value());
    // The real timeout is 5 s; a short one shows the same outcome without the wait.
    ASSERT_TRUE(test::connection(*b).set_busy_timeout(50));

    // An open transaction plus an insert make a the writer, so b's insert waits 50 ms and then
    // gives up.
    auto tx = db::Transaction::begin(test::connection(*a));
    ASSERT_TRUE(tx.has_value());
    ASSERT_TRUE(test::execute(*a, "INSERT INTO settings VALUES ('a', '1')"));

    auto blocked = test::execute(*b, "INSERT INTO settings VALUES ('b', '2')");
    ASSERT_FALSE(blocked.has_value());
    const auto* e = blocked.error().get_if<db::Error::Database>();
    ASSERT_NE(e, nullptr);
    // Masking with 0xff keeps SQLite's primary result code from an extended one, so any BUSY
    // variant passes.
    EXPECT_EQ(e->code & 0xff, 5);  // SQLITE_BUSY
    // b must come out of the failure with no transaction open, ready to retry.
    EXPECT_FALSE(test::connection(*b).in_transaction());

    ASSERT_TRUE(tx->commit());
    // Once a commits, the same insert from b succeeds, giving two rows.
    ASSERT_TRUE(test::execute(*b, "INSERT INTO settings VALUES ('b', '2')"));
    EXPECT_EQ(**test::connection(*b).query_integer("SELECT count(*) FROM settings"), 2);
    EXPECT_EQ(**test::connection(*a).query_text("PRAGMA integrity_check"), "ok");
}

TEST(Transaction, RollsBackUnlessCommittedAndNestsAsSavepoints) {
    auto lib = Library::open(":memory:");
    ASSERT_TRUE(lib.has_value());
    auto& c = test::connection(*lib);
    auto count = [&] { return **c.query_integer("SELECT count(*) FROM settings"); };
    {
        // Dropping the transaction without commit rolls it back, including the first row, which
        // did insert. The second insert fails only because 'a' repeats a settings key.
        auto tx = db::Transaction::begin(c);
        ASSERT_TRUE(tx.has_value());
        ASSERT_TRUE(c.execute("INSERT INTO settings VALUES ('a', '1')"));
        // A failing statement inside: the transaction is abandoned, not left open.
        EXPECT_FALSE(c.execute("INSERT INTO settings VALUES ('a', '2')").has_value());
    }
    EXPECT_FALSE(c.in_transaction());
    EXPECT_EQ(count(), 0);

    auto outer = db::Transaction::begin(c);
    ASSERT_TRUE(outer.has_value());
    ASSERT_TRUE(c.execute("INSERT INTO settings VALUES ('outer', '1')"));
    {
        // Begun while outer is open, this becomes a savepoint, and dropping it undoes only the
        // 'inner' row.
        auto inner = db::Transaction::begin(c);
        ASSERT_TRUE(inner.has_value());
        ASSERT_TRUE(c.execute("INSERT INTO settings VALUES ('inner', '1')"));
    }  // inner rolled back alone
    EXPECT_TRUE(c.in_transaction());
    {
        auto inner = db::Transaction::begin(c);
        ASSERT_TRUE(c.execute("INSERT INTO settings VALUES ('kept', '1')"));
        // Committing a nested transaction releases its savepoint into outer, so 'kept' still
        // depends on outer's commit.
        ASSERT_TRUE(inner->commit());
    }
    ASSERT_TRUE(outer->commit());
    EXPECT_FALSE(c.in_transaction());
    // 'outer' and 'kept' remain; 'inner' was rolled back, as the missing row below shows.
    EXPECT_EQ(count(), 2);
    EXPECT_FALSE(c.query_text("SELECT value FROM settings WHERE key = 'inner'")->has_value());
}

// Each error kind's text, including quoted names and a negative id.
TEST(DbError, Texts) {
    const std::vector<std::pair<db::Error, std::string>> cases = {
        {db::Error::Database{1, "no such table: x"}, "database: no such table: x"},
        {db::Error::SchemaTooNew{12, 8},
         "the database is at version 12 and this build understands 8"},
        {db::Error::FolderTaken{"Band - Song"}, "another song already uses \"Band - Song\""},
        {db::Error::NoSong{42}, "no song with id 42"},
        {db::Error::NoPlaylist{-3}, "no playlist with id -3"},
        {db::Error::NameTaken{"gig"}, "a playlist is already called \"gig\""},
        {db::Error::NameMissing{}, "a playlist needs a name"},
    };
    for (const auto& [error, text] : cases) EXPECT_EQ(error.text(), text);
}

TEST(DbRow, ColumnsOfTheWrongTypeAreErrors) {
    auto c = db::Connection::open(":memory:");
    // Columns in order: text, real, NULL, integer, and a bound text with an embedded NUL.
    auto stmt = c->prepare("SELECT 'x', 1.5, NULL, 7, ?1");
    ASSERT_TRUE(stmt.has_value());
    ASSERT_TRUE(stmt->bind(1, std::string("a\0b", 3)));
    ASSERT_TRUE(*stmt->step());
    const auto row = stmt->row();
    // No conversion between storage classes is done: text, real and NULL are all refused as
    // integers.
    EXPECT_FALSE(row.integer(0).has_value());
    EXPECT_FALSE(row.integer(1).has_value());
    EXPECT_FALSE(row.integer(2).has_value());
    // optional_integer takes NULL as an empty optional, where integer refuses it.
    EXPECT_FALSE(row.optional_integer(2)->has_value());
    EXPECT_EQ(*row.integer(3), 7);
    // An integer may be read as a real, but not as text.
    EXPECT_EQ(*row.real(3), 7.0);
    EXPECT_FALSE(row.text(3).has_value());
    EXPECT_EQ(*row.text(4), std::string("a\0b", 3));  // texts are bound with their length
    EXPECT_TRUE(row.integer(0).error().is<db::Error::Database>());
}

// ---- Statements kept by the connection ----

TEST(StatementCache, AReusedStatementStartsOverWithNoBindings) {
    auto c = db::Connection::open(":memory:");
    ASSERT_TRUE(c.has_value());
    ASSERT_TRUE(c->execute_batch("CREATE TABLE t (x); INSERT INTO t VALUES (1), (2), (3);"));
    constexpr std::string_view kSql = "SELECT x, ?1, ?2 FROM t ORDER BY x";
    {
        // Stepped to row 2 with both parameters bound, then dropped while rows remain.
        auto first = c->prepare(kSql);
        ASSERT_TRUE(first.has_value());
        ASSERT_TRUE(first->bind(1, "a"));
        ASSERT_TRUE(first->bind(2, "b"));
        ASSERT_TRUE(*first->step());
        ASSERT_TRUE(*first->step());
        EXPECT_EQ(*first->row().integer(0), 2);
    }  // dropped halfway through its rows
    // The same text again must start at row 1 with ?2 unbound. So the cache resets the statement
    // and clears its bindings, either when it is handed back or when it is reused.
    auto again = c->prepare(kSql);
    ASSERT_TRUE(again.has_value());
    ASSERT_TRUE(again->bind(1, "c"));
    ASSERT_TRUE(*again->step());
    EXPECT_EQ(*again->row().integer(0), 1);
    EXPECT_EQ(*again->row().text(1), "c");
    EXPECT_TRUE(again->row().is_null(2));
}

TEST(StatementCache, AHalfReadQueryDoesNotHoldItsSnapshot) {
    // A query kept in the cache unreset would pin the write-ahead log: no checkpoint could
    // finish while it waits for its next use.
    TempDir dir;
    auto reader = Library::open(dir / "library.db");
    auto writer = Library::open(dir / "library.db");
    ASSERT_TRUE(reader.has_value() && writer.has_value());
    for (const char* key : {"a", "b", "c"}) {
        ASSERT_TRUE(writer->set_setting(key, "1"));
    }
    {
        auto stmt = test::connection(*reader).prepare("SELECT key FROM settings ORDER BY key");
        ASSERT_TRUE(stmt.has_value());
        ASSERT_TRUE(*stmt->step());
    }
    ASSERT_TRUE(writer->set_setting("d", "1"));
    auto checkpoint = test::connection(*writer).prepare("PRAGMA wal_checkpoint(TRUNCATE)");
    ASSERT_TRUE(checkpoint.has_value());
    ASSERT_TRUE(*checkpoint->step());
    // The first column of wal_checkpoint's row is its busy flag. 0 means the truncate completed
    // despite the reader's half-read query.
    EXPECT_EQ(*checkpoint->row().integer(0), 0);  // not blocked
}

TEST(StatementCache, TheSameTextInUseTwiceGetsTwoStatements) {
    auto c = db::Connection::open(":memory:");
    ASSERT_TRUE(c.has_value());
    ASSERT_TRUE(c->execute_batch("CREATE TABLE t (x); INSERT INTO t VALUES (1), (2), (3);"));
    constexpr std::string_view kSql = "SELECT x FROM t ORDER BY x";
    auto outer = c->prepare(kSql);
    ASSERT_TRUE(outer.has_value());
    ASSERT_TRUE(*outer->step());
    {
        // While outer is mid-read its statement cannot be handed out again, so inner is a separate
        // statement starting at row 1.
        auto inner = c->prepare(kSql);
        ASSERT_TRUE(inner.has_value());
        std::vector<std::int64_t> seen;
        while (*inner->step()) seen.push_back(*inner->row().integer(0));
        EXPECT_EQ(seen, (std::vector<std::int64_t>{1, 2, 3}));
        // A one-shot query of the same text meanwhile.
        EXPECT_EQ(**c->query_integer(kSql), 1);
    }
    // Many other texts push older ones out of the cache; the one in use stays valid.
    for (int i = 0; i < 200; ++i) {
        // 200 distinct texts, each run once.
        EXPECT_EQ(**c->query_integer("SELECT " + std::to_string(i)), i);
    }
    // outer's position survives the churn: still row 1, then row 2 on the next step.
    EXPECT_EQ(*outer->row().integer(0), 1);
    ASSERT_TRUE(*outer->step());
    EXPECT_EQ(*outer->row().integer(0), 2);
}

TEST(StatementCache, AStatementMayOutliveItsConnection) {
    std::optional<db::Statement> kept;
    {
        auto c = db::Connection::open(":memory:");
        ASSERT_TRUE(c.has_value());
        auto stmt = c->prepare("SELECT 7");
        ASSERT_TRUE(stmt.has_value());
        // The statement is moved out, and the connection's scope ends before it runs.
        kept.emplace(std::move(*stmt));
    }
    ASSERT_TRUE(*kept->step());
    EXPECT_EQ(*kept->row().integer(0), 7);
    // Destroying the statement after its connection is gone must not fail either.
    kept.reset();
}

TEST(StatementCache, EveryRollbackIsCountedEachTimeItRuns) {
    auto c = db::Connection::open(":memory:");
    ASSERT_TRUE(c.has_value());
    ASSERT_TRUE(c->execute_batch("CREATE TABLE t (x UNIQUE)"));
    // Counting from start keeps the checks independent of any rollbacks made earlier on this
    // connection.
    const std::uint64_t start = c->rollbacks();
    ASSERT_TRUE(c->execute_batch("SAVEPOINT s"));
    // Each ROLLBACK TO counts, even the second one to the same savepoint with nothing left to
    // undo.
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(c->execute("ROLLBACK TO s"));
    ASSERT_TRUE(c->execute("RELEASE s"));
    EXPECT_EQ(c->rollbacks(), start + 2);

    ASSERT_TRUE(c->execute("BEGIN"));
    ASSERT_TRUE(c->execute("ROLLBACK"));
    EXPECT_EQ(c->rollbacks(), start + 3);

    // One that SQLite makes itself, for a statement that asks for it on conflict.
    ASSERT_TRUE(c->execute("INSERT INTO t VALUES (1)"));
    ASSERT_TRUE(c->execute("BEGIN"));
    // OR ROLLBACK on the duplicate ends the whole transaction, and it is counted like an explicit
    // one.
    EXPECT_FALSE(c->execute("INSERT OR ROLLBACK INTO t VALUES (1)").has_value());
    EXPECT_FALSE(c->in_transaction());
    EXPECT_EQ(c->rollbacks(), start + 4);
}

}  // namespace
}  // namespace sonterra::library
