/*
 * Tests the rows a Library keeps beside each song: tempo, mixer faders and lyrics. Each test runs
 * against an in-memory database that holds one registered song. Writes and reads go through the
 * Library API. The raw tables are checked with count queries, or seeded directly through the test
 * connection to reach states the API will not produce. Several cases check that a write for an
 * unknown id fails with a NoSong error naming that id and leaves existing rows as they were.
 */
#include <gtest/gtest.h>

#include <string>

#include "library/library.h"
#include "support/library_access.h"

namespace sonterra::library {
namespace {

class SongRowsTest : public ::testing::Test {
  protected:
    // Each test gets a fresh library with one song whose id is kept in song_. The raw SQL below
    // hard-codes song_id 1, so it relies on this first song receiving id 1.
    void SetUp() override {
        auto opened = Library::open(":memory:");
        ASSERT_TRUE(opened.has_value());
        lib_.emplace(std::move(*opened));
        auto id = lib().add_song_from_file("/a.mp3", {1, 1}, InferredName{"A", {}, true});
        ASSERT_TRUE(id.has_value());
        song_ = *id;
    }
    Library& lib() { return *lib_; }
    // Both layers, the query result and its optional value, are dereferenced directly, so the
    // query must succeed and yield one integer.
    std::int64_t count(const char* sql) { return **test::connection(lib()).query_integer(sql); }

    // Held in an optional so SetUp can emplace it from the result of Library::open.
    std::optional<Library> lib_;
    std::int64_t song_ = 0;
};

// ---- Tempo ----

TEST_F(SongRowsTest, TempoRoundTripsWithAbsentOptionals) {
    // A song with no tempo row loads as an empty optional, not as an error.
    EXPECT_FALSE(lib().load_tempo(song_)->has_value());
    // The two nullopt fields are stored as NULL in the confidence and stability columns, as the
    // count query below confirms.
    const Tempo t{123.5, 0.25, 3, std::nullopt, std::nullopt, true};
    ASSERT_TRUE(lib().save_tempo(song_, t));
    EXPECT_EQ(lib().load_tempo(song_)->value(), t);
    EXPECT_EQ(count("SELECT count(*) FROM tempo WHERE confidence IS NULL AND stability IS NULL"),
              1);

    // A second save replaces the row rather than adding one, so the table still holds a single
    // tempo row.
    const Tempo u{90, 1.5, 4, 0.8, 2.5, false};
    ASSERT_TRUE(lib().save_tempo(song_, u));
    EXPECT_EQ(lib().load_tempo(song_)->value(), u);
    EXPECT_EQ(count("SELECT count(*) FROM tempo"), 1);

    // No song has id 99, so the save fails with that id in its text and the tempo table is
    // unchanged.
    auto missing = lib().save_tempo(99, u);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().text(), "no song with id 99");
    EXPECT_EQ(count("SELECT count(*) FROM tempo"), 1);
}

TEST_F(SongRowsTest, AManualTempoIsNeverOverwrittenByAMeasurement) {
    const Tempo manual{100, 0.5, 3, std::nullopt, std::nullopt, true};
    const Tempo measured{128, 0.1, 4, 0.9, 1.0, true};  // the flag given is ignored

    // save_detected_tempo yields true when it wrote the row; the stored copy always has manual set
    // to false, whatever flag was passed in.
    EXPECT_TRUE(*lib().save_detected_tempo(song_, measured));
    Tempo stored = measured;
    stored.manual = false;
    EXPECT_EQ(lib().load_tempo(song_)->value(), stored);

    const Tempo remeasured{140, 0.2, 2, 0.5, 3.0, false};
    EXPECT_TRUE(*lib().save_detected_tempo(song_, remeasured));
    EXPECT_EQ(lib().load_tempo(song_)->value(), remeasured);

    // Once save_tempo has stored a manual tempo, a detected one is refused: the result is a
    // successful false and the manual row stays.
    ASSERT_TRUE(lib().save_tempo(song_, manual));
    auto wrote = lib().save_detected_tempo(song_, measured);
    ASSERT_TRUE(wrote.has_value());
    EXPECT_FALSE(*wrote);
    EXPECT_EQ(lib().load_tempo(song_)->value(), manual);

    EXPECT_TRUE(lib().save_detected_tempo(404, measured).error().is<db::Error::NoSong>());
}

TEST_F(SongRowsTest, UnreadableTempoRowsAreDatabaseErrors) {
    // Each pass deletes the previous row first, so exactly one tempo row exists. A negative value,
    // 4294967296 and a text value must all fail to load, while 4294967295 still loads.
    for (const char* beats : {"-1", "4294967296", "'four'"}) {
        ASSERT_TRUE(test::connection(lib()).execute_batch(
            std::string("DELETE FROM tempo; INSERT INTO tempo (song_id, bpm, first_beat, "
                        "beats_per_bar) VALUES (1, 120, 0, ") +
            beats + ")"));
        auto t = lib().load_tempo(song_);
        ASSERT_FALSE(t.has_value()) << beats;
        EXPECT_TRUE(t.error().is<db::Error::Database>()) << beats;
    }
    ASSERT_TRUE(test::execute(lib(), "UPDATE tempo SET beats_per_bar = 4294967295"));
    EXPECT_EQ(lib().load_tempo(song_)->value().beats_per_bar, 4294967295u);
}

// ---- Mix ----

core::Mixer saved_defaults() {
    // The mixer a load is expected to return before stored faders are applied: every gain 1,
    // metronome 0.4, master and match_gain 1, nothing muted or soloed. Master, match_gain, solo
    // and metronome_off always come back with these values.
    core::Mixer m;
    m.gains.fill(1.0f);
    m.metronome = 0.4f;
    m.master = 1.0f;
    m.match_gain = 1.0f;
    m.mute.fill(false);
    m.solo.fill(false);
    m.metronome_off = false;
    return m;
}

TEST_F(SongRowsTest, LoadingAMixFillsDefaultsAndClamps) {
    // With no fader rows, load_mixer gives an empty optional rather than this default mixer.
    EXPECT_FALSE(lib().load_mixer(song_)->has_value());
    // Raw rows: drums and bass land in gain slots 1 and 2. The out-of-range gains 2.0 and -0.2
    // clamp to 1.0 and 0.0. The unknown channel cowbell is dropped.
    ASSERT_TRUE(test::connection(lib()).execute_batch(
        "INSERT INTO fader VALUES (1, 'drums', 0.5, 1), (1, 'metronome', 2.0, 1), "
        "(1, 'bass', -0.2, 0), (1, 'cowbell', 0.1, 1)"));
    auto loaded = lib().load_mixer(song_);
    ASSERT_TRUE(loaded.has_value() && loaded->has_value());
    core::Mixer expected = saved_defaults();
    expected.gains[1] = 0.5f;
    expected.mute[1] = true;
    expected.gains[2] = 0.0f;
    expected.metronome = 1.0f;  // its muted column is ignored
    EXPECT_EQ(**loaded, expected);
}

// 'Drums' does not match the lower-case key, so no row is recognised and the load reports no mix
// at all.
TEST_F(SongRowsTest, ChannelKeysAreCaseSensitive) {
    ASSERT_TRUE(
        test::connection(lib()).execute_batch("INSERT INTO fader VALUES (1, 'Drums', 0.5, 1)"));
    auto loaded = lib().load_mixer(song_);
    ASSERT_TRUE(loaded.has_value());
    EXPECT_FALSE(loaded->has_value());
}

// Seven rows means six channel rows plus one metronome row; solo, master, match_gain and
// metronome_off are not stored.
TEST_F(SongRowsTest, SavingAMixWritesSevenRowsAndReadsBack) {
    core::Mixer mix;
    mix.gains = {0.1f, 0.2f, 0.63f, 0.0f, 1.0f, 0.5f};
    mix.mute = {true, false, true, false, false, true};
    mix.solo = {true, true, true, true, true, true};  // never saved
    mix.metronome = 0.75f;
    mix.master = 0.3f;
    mix.match_gain = 2.0f;
    mix.metronome_off = true;
    ASSERT_TRUE(lib().save_mixer(song_, mix));
    EXPECT_EQ(count("SELECT count(*) FROM fader"), 7);

    core::Mixer expected = saved_defaults();
    expected.gains = mix.gains;
    expected.mute = mix.mute;
    expected.metronome = 0.75f;
    EXPECT_EQ(lib().load_mixer(song_)->value(), expected);

    // Saving again replaces; the metronome row keeps muted = 0.
    ASSERT_TRUE(test::execute(lib(), "UPDATE fader SET muted = 1 WHERE channel = 'metronome'"));
    mix.gains[0] = 0.9f;
    mix.mute[0] = false;
    ASSERT_TRUE(lib().save_mixer(song_, mix));
    EXPECT_EQ(count("SELECT count(*) FROM fader"), 7);
    EXPECT_EQ(lib().load_mixer(song_)->value().gains[0], 0.9f);
    EXPECT_FALSE(lib().load_mixer(song_)->value().mute[0]);
    // Here count reads the metronome row's muted value itself, not a number of rows.
    EXPECT_EQ(count("SELECT muted FROM fader WHERE channel = 'metronome'"), 1);
}

// The trigger fires only on UPDATE. Its failure therefore shows that a save over existing rows
// updates them, and that all seven writes share one transaction.
TEST_F(SongRowsTest, AFailedMixSaveLeavesThePreviousRows) {
    core::Mixer first;
    first.gains.fill(0.25f);
    ASSERT_TRUE(lib().save_mixer(song_, first));
    const auto before = lib().load_mixer(song_)->value();

    // The metronome row, written last, is refused: the six rows written before it go too.
    ASSERT_TRUE(test::connection(lib()).execute_batch(
        "CREATE TRIGGER refuse BEFORE UPDATE ON fader WHEN NEW.channel = 'metronome' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    core::Mixer second;
    second.gains.fill(0.75f);
    auto r = lib().save_mixer(song_, second);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), "database: refused");
    // After the refusal, no transaction is left open on the connection.
    EXPECT_FALSE(test::connection(lib()).in_transaction());
    EXPECT_EQ(lib().load_mixer(song_)->value(), before);

    auto missing = lib().save_mixer(77, second);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().text(), "no song with id 77");
}

// ---- Lyrics ----

TEST_F(SongRowsTest, LyricsAreStoredUnchangedAndBlankTextDeletesThem) {
    EXPECT_FALSE(lib().lyrics(song_)->has_value());
    EXPECT_FALSE(lib().lyrics(12345)->has_value());  // no song: simply none

    // Leading and trailing spaces and newlines are kept exactly as given.
    const std::string padded = "  first line\nsecond  \n";
    ASSERT_TRUE(lib().save_lyrics(song_, padded));
    EXPECT_EQ(lib().lyrics(song_)->value(), padded);
    ASSERT_TRUE(lib().save_lyrics(song_, "again"));
    EXPECT_EQ(lib().lyrics(song_)->value(), "again");
    EXPECT_EQ(count("SELECT count(*) FROM lyrics"), 1);

    // Text that is empty or only whitespace deletes the lyrics row. This includes the non-ASCII
    // no-break space (U+00A0) and ideographic space (U+3000).
    for (const char* blank : {"", "   ", " \n\t\r\n ", "\u00a0\u3000 "}) {
        // Words are stored first on each pass, so every blank save has a row to remove.
        ASSERT_TRUE(lib().save_lyrics(song_, "words"));
        ASSERT_TRUE(lib().save_lyrics(song_, blank));
        EXPECT_FALSE(lib().lyrics(song_)->has_value()) << '"' << blank << '"';
    }
    auto missing = lib().save_lyrics(8, "words");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().text(), "no song with id 8");
}

}  // namespace
}  // namespace sonterra::library
