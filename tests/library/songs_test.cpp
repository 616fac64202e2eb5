/*
 * Tests how a Library registers audio files as songs and reads, updates and cleans up their rows.
 * A file is matched first by path, then by fingerprint, then by adopting a placeholder row that
 * has a blank fingerprint and shares its file name. Later tests cover ordering, update errors on
 * unknown ids, loudness, separation state changes, deleting instruments and finding orphaned
 * instruments. Most tests use a fixture that opens a fresh in-memory library. Others open their
 * own, including two libraries on one file to cover a second connection, and free tests cover
 * SeparationState keys and the has_instruments check on disk.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/instrument.h"
#include "files.h"
#include "library/library.h"
#include "support/library_access.h"

namespace sonterra::library {
namespace {

using testing::TempDir;
using testing::write_bytes;

class SongsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto opened = Library::open(":memory:");
        ASSERT_TRUE(opened.has_value());
        lib_.emplace(std::move(*opened));
    }

    Library& lib() { return *lib_; }

    // The boolean in InferredName becomes the song's name_inferred flag, as the first test checks.
    std::int64_t add(std::string_view path, Fingerprint fp, const char* title = "Title",
                     std::optional<std::string> artist = std::nullopt) {
        auto id = lib().add_song_from_file(path, fp, InferredName{title, artist, true});
        EXPECT_TRUE(id.has_value()) << id.error().text();
        return *id;
    }

    Song get(std::int64_t id) {
        auto s = lib().song(id);
        EXPECT_TRUE(s.has_value() && s->has_value());
        return **s;
    }

    std::int64_t count(const char* sql) { return **test::connection(lib()).query_integer(sql); }

    // Inserts a placeholder straight into songs with a blank fingerprint. This bypasses the API,
    // so a test can choose any path, including one with backslashes, and returns the new rowid.
    std::int64_t placeholder(std::string_view path, std::string_view title) {
        EXPECT_TRUE(test::execute(
            lib(),
            "INSERT INTO songs (original_path, fingerprint, artist, title, name_inferred, "
            "added_at) VALUES (?1, '', NULL, ?2, 1, datetime('now'))",
            {path, title}));
        return test::connection(lib()).last_insert_rowid();
    }

    std::optional<Library> lib_;
};

// Two distinct fingerprints; a song stores the fingerprint's text() form.
const Fingerprint kA{1000, 0x1111};
const Fingerprint kB{2000, 0x2222};

// from_key accepts only the exact lower-case keys, mapping them in this order to indices 0 to 4.
// Any other string, including different case or padding, maps to None rather than failing.
TEST(SeparationState, KeysAreExact) {
    const char* keys[] = {"none", "queued", "running", "ready", "failed"};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(SeparationState::from_key(keys[i]).index(), i);
        EXPECT_EQ(SeparationState::from_key(keys[i]).key(), keys[i]);
    }
    for (const char* other : {"", "Ready", "READY", " ready", "done"}) {
        EXPECT_EQ(SeparationState::from_key(other), SeparationState::None) << other;
    }
}

// A fresh song starts in state None with every optional column unset. added_at is 19 characters
// long.
TEST_F(SongsTest, RegistersANewFile) {
    const auto id = add("/music/Band - Song.mp3", kA, "Song", "Band");
    const Song s = get(id);
    EXPECT_EQ(s.original_path, "/music/Band - Song.mp3");
    EXPECT_EQ(s.fingerprint, kA.text());
    EXPECT_EQ(s.artist, "Band");
    EXPECT_EQ(s.title, "Song");
    EXPECT_TRUE(s.name_inferred);
    EXPECT_EQ(s.separation_state, SeparationState::None);
    EXPECT_FALSE(s.folder || s.duration_frames || s.sample_rate || s.separation_error ||
                 s.instruments_bytes || s.last_played);
    EXPECT_EQ(s.added_at.size(), 19u);  // "YYYY-MM-DD HH:MM:SS"

    auto named = lib().add_song_from_file("/music/x.mp3", kB, InferredName{"X", {}, false});
    EXPECT_FALSE(get(*named).name_inferred);
}

// Adding a path that is already registered returns its id and ignores the new name guess.
TEST_F(SongsTest, TheSamePathTwiceChangesNothing) {
    const auto id = add("/music/a.mp3", kA);
    const Song before = get(id);
    EXPECT_EQ(add("/music/a.mp3", kA, "Other name"), id);
    EXPECT_EQ(get(id), before);
    EXPECT_EQ(count("SELECT count(*) FROM songs"), 1);
}

// Same fingerprint at a new path: the existing id is returned and only original_path changes. The
// guessed title is ignored, and the tempo, fader and lyrics rows stay attached.
TEST_F(SongsTest, AMovedFileKeepsItsSongAndRows) {
    const auto id = add("/old/a.mp3", kA, "Song", "Band");
    ASSERT_TRUE(test::touch(lib(),
                            "UPDATE songs SET separation_state = 'ready', folder = ?2, "
                            "instruments_bytes = 99 WHERE id = ?1",
                            id, {"Band - Song"}));
    ASSERT_TRUE(test::connection(lib()).execute_batch(
        "INSERT INTO tempo (song_id, bpm, first_beat, manual) VALUES (1, 128, 0.5, 1);"
        "INSERT INTO fader VALUES (1, 'bass', 0.25, 1);"
        "INSERT INTO lyrics VALUES (1, 'words', datetime('now'));"));
    Song expected = get(id);

    EXPECT_EQ(add("/new/place/renamed.mp3", kA, "Guess"), id);
    expected.original_path = "/new/place/renamed.mp3";
    EXPECT_EQ(get(id), expected);
    EXPECT_EQ(count("SELECT count(*) FROM tempo WHERE bpm = 128"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM fader WHERE gain = 0.25"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM lyrics"), 1);

    // A second copy elsewhere is the same song, and takes the path with it.
    EXPECT_EQ(add("/copy/a.mp3", kA), id);
    EXPECT_EQ(get(id).original_path, "/copy/a.mp3");
    EXPECT_EQ(count("SELECT count(*) FROM songs"), 1);
}

TEST_F(SongsTest, PlaceholdersAdoptFilesByName) {
    // A backslash-separated upper-case path: once separators and ASCII case are folded, its file
    // name matches song.mp3.
    const auto first = placeholder("C:\\Music\\SONG.MP3", "From the list");
    const auto second = placeholder("/elsewhere/song.mp3", "Second");
    const auto id = add("/home/me/song.mp3", kA, "Guessed");
    EXPECT_EQ(id, first);  // lowest id first, separators and ASCII case do not matter
    const Song s = get(id);
    EXPECT_EQ(s.original_path, "/home/me/song.mp3");
    EXPECT_EQ(s.fingerprint, kA.text());
    // The adopted row keeps the placeholder's title but takes the new path and fingerprint; the
    // other placeholder stays blank.
    EXPECT_EQ(s.title, "From the list");
    EXPECT_EQ(count("SELECT count(*) FROM songs"), 2);
    EXPECT_EQ(get(second).fingerprint, "");
}

TEST_F(SongsTest, PlaceholdersThatDoNotMatchStay) {
    struct Case {
        const char* placeholder_path;
        const char* new_path;
    };
    // Each case must leave the placeholder unadopted: a non-ASCII case difference, a trailing
    // space, a different extension, or a path with no file name.
    const Case cases[] = {
        {"/x/ação.mp3", "/y/aÇão.mp3"},  // case of a non-ASCII letter
        {"/x/song.mp3", "/y/song.mp3 "},
        {"/x/song.mp3", "/y/song.flac"},
        {"/x/", "/y/"},  // no file name: never adopts
    };
    Fingerprint fp{1, 1};
    for (const auto& c : cases) {
        const auto ph = placeholder(c.placeholder_path, "P");
        const auto id = add(c.new_path, fp);
        EXPECT_NE(id, ph) << c.placeholder_path << " / " << c.new_path;
        EXPECT_EQ(get(ph).fingerprint, "");
        // Bumping the hash gives each added file a new fingerprint, so it cannot match the song
        // added in the previous case.
        ++fp.hash;
    }
}

TEST_F(SongsTest, EachPlaceholderAdoptsOneFileInIdOrder) {
    const auto first = placeholder("/list/a.mp3", "First");
    const auto second = placeholder("D:\\Other\\A.MP3", "Second");
    const auto renamed = placeholder("/list/b.mp3", "Renamed");
    // The first a.mp3 adopts the lowest-id placeholder. The second adopts the next one, because an
    // adopted row no longer counts. A third finds none left and gets a new row with its own
    // guessed title.
    EXPECT_EQ(add("/x/a.mp3", {1, 1}), first);
    EXPECT_EQ(add("/y/A.mp3", {2, 2}), second);
    const auto third = add("/z/a.mp3", {3, 3});
    EXPECT_NE(third, first);
    EXPECT_NE(third, second);
    EXPECT_EQ(get(third).title, "Title");

    // A placeholder's path changed by a statement of the caller's own.
    ASSERT_TRUE(test::touch(lib(), "UPDATE songs SET original_path = '/list/c.mp3' WHERE id = ?1",
                            renamed));
    // After the SQL rename, the old name b.mp3 no longer adopts the row, while the new name c.mp3
    // does.
    EXPECT_NE(add("/w/b.mp3", {4, 4}), renamed);
    EXPECT_EQ(add("/w/c.mp3", {5, 5}), renamed);
    // One made or removed by the caller after the last lookup.
    const auto late = placeholder("/list/d.mp3", "Late");
    EXPECT_EQ(add("/w/d.mp3", {6, 6}), late);
    const auto dropped = placeholder("/list/e.mp3", "Dropped");
    ASSERT_TRUE(test::execute(lib(), "DELETE FROM songs WHERE id = ?1", {dropped}));
    EXPECT_EQ(get(add("/w/e.mp3", {7, 7})).title, "Title");  // a new row (ids may be reused)
}

TEST_F(SongsTest, AListEntryWithoutAFileGetsOnePlaceholderThatAFileOfItsNameAdopts) {
    const auto known = add("/music/known.mp3", kA);
    // add_placeholder for a path already registered returns that song's id and changes nothing.
    EXPECT_EQ(*lib().add_placeholder("/music/known.mp3", {"Other", "Band", true}), known);

    const auto made = *lib().add_placeholder("/list/Lost.mp3", {"Lost", "Band", false});
    const Song row = get(made);
    EXPECT_EQ(row.original_path, "/list/Lost.mp3");
    EXPECT_EQ(row.fingerprint, "");
    EXPECT_EQ(row.artist, "Band");
    EXPECT_EQ(row.title, "Lost");
    EXPECT_TRUE(row.name_inferred);  // whatever the guess said
    // A second placeholder for the same path returns the same row, so only the known song and this
    // placeholder exist.
    EXPECT_EQ(*lib().add_placeholder("/list/Lost.mp3", {"Again", {}, true}), made);
    EXPECT_EQ(count("SELECT count(*) FROM songs"), 2);

    // Made after the index of placeholders was read: still found by its name.
    EXPECT_EQ(add("/disk/LOST.mp3", kB), made);
    EXPECT_EQ(get(made).fingerprint, kB.text());
    // Once adopted, the placeholder has a fingerprint and another lost.mp3 gets a row of its own.
    EXPECT_NE(add("/elsewhere/lost.mp3", {3, 3}), made);
}

// In each case the adoption happens inside a transaction or savepoint that is then rolled back.
// The placeholder must be blank again and adoptable by a later file whose name differs only in
// case.
TEST(Placeholders, AnAdoptionUndoneByARollbackCanHappenAgain) {
    using Connection = db::Connection;
    struct Case {
        const char* name;
        void (*begin)(Connection&);
        void (*undo)(Connection&);
    };
    const Case cases[] = {
        {"transaction", [](Connection& c) { ASSERT_TRUE(c.execute_batch("BEGIN")); },
         [](Connection& c) { ASSERT_TRUE(c.execute_batch("ROLLBACK")); }},
        {"savepoint", [](Connection& c) { ASSERT_TRUE(c.execute_batch("SAVEPOINT a")); },
         [](Connection& c) { ASSERT_TRUE(c.execute_batch("ROLLBACK TO a; RELEASE a")); }},
        {"savepoint in a transaction",
         [](Connection& c) { ASSERT_TRUE(c.execute_batch("BEGIN; SAVEPOINT a")); },
         [](Connection& c) { ASSERT_TRUE(c.execute_batch("ROLLBACK TO a; COMMIT")); }},
    };
    for (const Case& c : cases) {
        auto lib = Library::open(":memory:");
        ASSERT_TRUE(lib.has_value());
        ASSERT_TRUE(
            test::execute(*lib,
                          "INSERT INTO songs (original_path, fingerprint, title, added_at) "
                          "VALUES ('/list/song.mp3', '', 'From the list', datetime('now'))"));
        const std::int64_t waiting = test::connection(*lib).last_insert_rowid();
        const InferredName name{"Guess", {}, true};
        // An unrelated file is registered first, so the library has already handled one
        // registration before the rolled-back one.
        ASSERT_TRUE(lib->add_song_from_file("/music/other.mp3", {1, 1}, name));

        c.begin(test::connection(*lib));
        EXPECT_EQ(*lib->add_song_from_file("/music/song.mp3", {2, 2}, name), waiting) << c.name;
        c.undo(test::connection(*lib));
        ASSERT_EQ((*lib->song(waiting))->fingerprint, "") << c.name;
        EXPECT_EQ(*lib->add_song_from_file("/disk/SONG.mp3", {3, 3}, name), waiting) << c.name;
        // Two rows: other.mp3 and the readopted placeholder; no extra song is created.
        EXPECT_EQ(**test::connection(*lib).query_integer("SELECT count(*) FROM songs"), 2)
            << c.name;
    }
}

TEST(Placeholders, OneMadeByAnotherConnectionIsAdopted) {
    TempDir dir;
    // Both libraries open the same file, so a row inserted through other must be visible to lib's
    // placeholder lookup.
    auto lib = Library::open(dir / "library.db");
    auto other = Library::open(dir / "library.db");
    ASSERT_TRUE(lib.has_value() && other.has_value());
    const InferredName name{"Guess", {}, true};
    ASSERT_TRUE(lib->add_song_from_file("/music/first.mp3", {1, 1}, name));
    ASSERT_TRUE(test::execute(*other,
                              "INSERT INTO songs (original_path, fingerprint, title, added_at) "
                              "VALUES ('/list/song.mp3', '', 'From the list', datetime('now'))"));
    const std::int64_t waiting = test::connection(*other).last_insert_rowid();
    EXPECT_EQ(*lib->add_song_from_file("/music/song.mp3", {2, 2}, name), waiting);
}

TEST_F(SongsTest, SongsAreOrderedByArtistThenTitleIgnoringCase) {
    // Expected order: the song with no artist comes first, then artists compared without case
    // (ABBA before beatles), then titles within one artist (a before b).
    add("/1", {1, 1}, "b", "beatles");
    add("/2", {2, 2}, "Zed", std::nullopt);
    add("/3", {3, 3}, "a", "Beatles");
    add("/4", {4, 4}, "x", "ABBA");
    auto all = lib().songs();
    ASSERT_TRUE(all.has_value());
    std::vector<std::string> order;
    for (const auto& s : *all) order.push_back(s.original_path);
    EXPECT_EQ(order, (std::vector<std::string>{"/2", "/4", "/3", "/1"}));

    auto by_fp = lib().song_by_fingerprint({3, 3});
    ASSERT_TRUE(by_fp.has_value() && by_fp->has_value());
    EXPECT_EQ((*by_fp)->original_path, "/3");
    // Unknown fingerprints and unknown ids load as empty optionals, not errors.
    EXPECT_FALSE(lib().song_by_fingerprint({9, 9})->has_value());
    EXPECT_FALSE(lib().song(12345)->has_value());
}

TEST_F(SongsTest, UpdatesOfMissingSongsFailWithTheirId) {
    const auto id = add("/a", kA);
    ASSERT_TRUE(lib().set_audio_facts(id, 441000, 44100));
    // Passing nullopt for the artist clears it; a rename also sets name_inferred to false.
    ASSERT_TRUE(lib().rename_song(id, std::nullopt, "New title"));
    const Song s = get(id);
    EXPECT_EQ(s.duration_frames, 441000);
    EXPECT_EQ(s.sample_rate, 44100);
    EXPECT_EQ(s.artist, std::nullopt);
    EXPECT_EQ(s.title, "New title");
    EXPECT_FALSE(s.name_inferred);

    const std::vector<Result<void, db::Error>> results = {
        lib().set_audio_facts(77, 1, 1), lib().rename_song(77, "A", "T"),
        test::touch(lib(), "UPDATE songs SET last_played = datetime('now') WHERE id = ?1", 77)};
    for (const auto& r : results) {
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().text(), "no song with id 77");
    }
    EXPECT_TRUE(
        test::touch(lib(), "UPDATE songs SET last_played = datetime('now') WHERE id = ?1", id));
    EXPECT_TRUE(get(id).last_played.has_value());
}

TEST_F(SongsTest, Loudness) {
    const auto id = add("/a", kA);
    EXPECT_FALSE(lib().loudness(id)->has_value());
    ASSERT_TRUE(lib().set_loudness(id, -9.5, 0.875f));
    EXPECT_EQ(lib().loudness(id)->value(), (Loudness{-9.5, 0.875f}));
    // If sample_peak is NULL, loudness reads as absent even though the other value is still set.
    ASSERT_TRUE(test::execute(lib(), "UPDATE songs SET sample_peak = NULL"));
    EXPECT_FALSE(lib().loudness(id)->has_value());
    EXPECT_TRUE(lib().set_loudness(999, -1, 1));  // a missing row is not an error
    EXPECT_FALSE(lib().loudness(999)->has_value());
}

TEST_F(SongsTest, SeparationStateChanges) {
    struct Case {
        const char* state;
        const char* folder;  // nullptr: none
        bool queued;
    };
    // "F" and "G" hold the six stems, "Five" lacks one, "Gone" is not on disk.
    const Case cases[] = {
        {"none", nullptr, true},    {"failed", nullptr, true}, {"queued", nullptr, true},
        {"running", nullptr, true}, {"ready", nullptr, true},  {"ready", "F", false},
        {"ready", "Five", true},    {"ready", "Gone", true},   {"failed", "G", true}};
    TempDir instruments("instruments");
    for (const char* folder : {"F", "G", "Five"}) {
        std::filesystem::create_directories(instruments.path() / folder);
        for (core::Instrument i : core::Instrument::ALL) {
            // The Five folder lacks the stem of the instrument at index 5.
            if (folder == std::string("Five") && i.index() == 5) continue;
            write_bytes(instruments.path() / folder / (std::string(i.key()) + ".opus"), "opus");
        }
    }
    std::int64_t n = 0;
    for (const auto& c : cases) {
        // n gives each song a distinct path and fingerprint.
        const auto id = add("/" + std::to_string(++n), {static_cast<std::uint64_t>(n), 0});
        ASSERT_TRUE(test::touch(
            lib(),
            "UPDATE songs SET separation_state = ?2, folder = ?3, separation_error = 'boom' "
            "WHERE id = ?1",
            id, {c.state, c.folder ? db::Value(c.folder) : db::Value()}));
        const Song before = get(id);
        auto r = lib().enqueue_separation(id, instruments.path());
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(*r, c.queued) << c.state << " " << (c.folder ? c.folder : "");
        if (c.queued) {
            EXPECT_EQ(get(id).separation_state, SeparationState::Queued);
            EXPECT_EQ(get(id).separation_error, std::nullopt);
        } else {
            EXPECT_EQ(get(id), before);
        }
        // cancel_separation always returns to None with no error. For an unknown id it still
        // succeeds, unlike enqueue_separation.
        ASSERT_TRUE(lib().cancel_separation(id));
        EXPECT_EQ(get(id).separation_state, SeparationState::None);
        EXPECT_EQ(get(id).separation_error, std::nullopt);
    }
    EXPECT_EQ(lib().enqueue_separation(404, instruments.path()).error().text(),
              "no song with id 404");
    EXPECT_TRUE(lib().cancel_separation(404));
}

TEST_F(SongsTest, DeletingInstrumentsGivesTheFolder) {
    const auto id = add("/a", kA);
    ASSERT_TRUE(test::touch(lib(),
                            "UPDATE songs SET separation_state = 'ready', folder = 'A', "
                            "instruments_bytes = 5, separation_error = 'old' WHERE id = ?1",
                            id));
    // delete_instruments returns the folder name and resets state, folder, instruments_bytes and
    // error. A second call succeeds with no folder to give.
    auto folder = lib().delete_instruments(id);
    ASSERT_TRUE(folder.has_value());
    EXPECT_EQ(*folder, "A");
    const Song s = get(id);
    EXPECT_EQ(s.separation_state, SeparationState::None);
    EXPECT_FALSE(s.folder || s.instruments_bytes || s.separation_error);
    EXPECT_EQ(*lib().delete_instruments(id), std::nullopt);

    // total_changes() is unchanged after the failed call, so nothing was written for the missing
    // id.
    const auto rows_before = count("SELECT total_changes()");
    auto missing = lib().delete_instruments(55);
    ASSERT_FALSE(missing.has_value());
    ASSERT_NE(missing.error().get_if<db::Error::NoSong>(), nullptr);
    EXPECT_EQ(missing.error().get_if<db::Error::NoSong>()->id, 55);
    EXPECT_EQ(count("SELECT total_changes()"), rows_before);
}

TEST_F(SongsTest, OrphanedInstruments) {
    const auto kept = add("/here.mp3", {1, 1}, "B");
    const auto gone = add("/gone.mp3", {2, 2}, "A");
    const auto unseparated = add("/gone2.mp3", {3, 3}, "C");
    const auto no_folder = add("/gone3.mp3", {4, 4}, "D");
    // Only kept and gone get a folder; no_folder is ready without one, and unseparated stays in
    // state None.
    for (auto id : {kept, gone}) {
        ASSERT_TRUE(test::touch(lib(),
                                "UPDATE songs SET separation_state = 'ready', folder = ?2 "
                                "WHERE id = ?1",
                                id, {std::to_string(id)}));
    }
    ASSERT_TRUE(
        test::touch(lib(), "UPDATE songs SET separation_state = 'ready' WHERE id = ?1", no_folder));
    const std::vector<std::string> existing = {"/here.mp3"};
    // Only gone is an orphan: ready with a folder, and its path is absent from the list of
    // existing files.
    auto orphans = lib().orphaned_instruments(existing);
    ASSERT_TRUE(orphans.has_value());
    ASSERT_EQ(orphans->size(), 1u);
    EXPECT_EQ(orphans->front().id, gone);
    (void)unseparated;
}

TEST_F(SongsTest, ColumnsOfTheWrongTypeAreDatabaseErrors) {
    const auto id = add("/a", kA);
    // A text value in an integer column makes song() and songs() fail with a Database error
    // instead of skipping the row.
    ASSERT_TRUE(
        test::execute(lib(), "UPDATE songs SET duration_frames = 'long' WHERE id = ?1", {id}));
    auto s = lib().song(id);
    ASSERT_FALSE(s.has_value());
    EXPECT_TRUE(s.error().is<db::Error::Database>());
    EXPECT_FALSE(lib().songs().has_value());
}

// has_instruments needs all six key.opus entries to resolve to regular files, following symlinks.
// A missing file, a broken link, a directory with that name, or a missing folder all give false.
TEST(HasInstruments, SixRegularFilesFollowingLinks) {
    TempDir dir;
    const char* keys[] = {"vocals", "drums", "bass", "guitar", "piano", "other"};
    const auto real = dir / "real";
    const auto linked = dir / "linked";
    std::filesystem::create_directories(real);
    std::filesystem::create_directories(linked);
    EXPECT_FALSE(has_instruments(real));
    for (const char* k : keys) {
        write_bytes(real / (std::string(k) + ".opus"), "x");
        std::filesystem::create_symlink(real / (std::string(k) + ".opus"),
                                        linked / (std::string(k) + ".opus"));
    }
    EXPECT_TRUE(has_instruments(real));
    EXPECT_TRUE(has_instruments(linked));

    std::filesystem::remove(real / "piano.opus");
    EXPECT_FALSE(has_instruments(real));
    EXPECT_FALSE(has_instruments(linked));  // a broken link
    std::filesystem::create_directory(real / "piano.opus");
    EXPECT_FALSE(has_instruments(real));
    EXPECT_FALSE(has_instruments(dir / "nowhere"));
}

}  // namespace
}  // namespace sonterra::library
