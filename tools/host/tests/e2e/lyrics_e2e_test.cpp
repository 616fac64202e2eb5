// Lyrics and their web search through the host, whose browser only records what it is asked
// to open.

#include <gtest/gtest.h>

#include <string>

#include "host_rig.h"

namespace sonterra::host::e2e {
namespace {

// Each test gets a sandbox holding one half-second tone, opened as a folder of one song; id_ keeps
// that song's id for every command below.
class LyricsE2E : public testing::Test {
  protected:
    void SetUp() override {
        sox_tone(sandbox_ / "music" / "track.wav", 0.5, 440);
        ASSERT_TRUE(host_.listening());
        // open_folder answers how many songs it added, so anything other than 1 stops the test
        // here.
        ASSERT_EQ(host_.ok("open_folder", {{"folder", (sandbox_ / "music").string()}}), 1);
        id_ = host_.ok("playlist")["items"][0]["id"];
    }

    // The artist is taken as Json so that a test can pass null and leave the song without one; the
    // answer is not checked.
    void name_song(const Json& artist, const std::string& title) {
        host_.ok("rename_song", {{"id", id_}, {"artist", artist}, {"title", title}});
    }
    // What the browser was asked to open so far.
    Json opened() { return host_.get("/test/urls"); }

    Sandbox sandbox_;
    // Declared after sandbox_, and members are built in declaration order, so the host starts on a
    // sandbox that already exists and already holds the tone written in SetUp.
    Host host_{sandbox_};
    std::int64_t id_ = 0;
};

TEST_F(LyricsE2E, LyricsAreKeptPerSongUntilBlankTextRemovesThem) {
    EXPECT_EQ(host_.ok("song_lyrics", {{"id", id_}}), nullptr);
    // Markup, inner line breaks and surrounding spaces must come back byte for byte: lyrics are
    // stored as sent, neither trimmed nor escaped.
    const std::string lyrics = "<script>alert(1)</script>\n  Verse one  \n";
    EXPECT_EQ(host_.ok("save_lyrics", {{"id", id_}, {"text", lyrics}}), nullptr);
    EXPECT_EQ(host_.ok("song_lyrics", {{"id", id_}}), lyrics);
    EXPECT_EQ(host_.ok("save_lyrics", {{"id", id_}, {"text", "Chorus"}}), nullptr);
    EXPECT_EQ(host_.ok("song_lyrics", {{"id", id_}}), "Chorus");
    // Text made only of whitespace deletes the lyrics, so the song reads as null again, as before
    // the first save.
    EXPECT_EQ(host_.ok("save_lyrics", {{"id", id_}, {"text", " \r\n\t"}}), nullptr);
    EXPECT_EQ(host_.ok("song_lyrics", {{"id", id_}}), nullptr);

    // An id one past the only song names no song: saving fails with db-failed and the reason goes
    // to the crash log, while reading lyrics there answers null, not an error.
    EXPECT_EQ(host_.err("save_lyrics", {{"id", id_ + 1}, {"text", "words"}}), "db-failed");
    EXPECT_NE(sandbox_.crash_log().find("db-failed: no song with id " + std::to_string(id_ + 1)),
              std::string::npos);
    EXPECT_EQ(host_.ok("song_lyrics", {{"id", id_ + 1}}), nullptr);
}

TEST_F(LyricsE2E, TheSearchOpensTheTemplateInForceInTheBrowser) {
    const std::string built_in = host_.ok("lyrics_url");
    ASSERT_EQ(built_in.rfind("https://", 0), 0u);
    // find gives the index of "/?q=" and the 4 adds its length, so query is everything up to and
    // including "?q=", the prefix shared by both built-in searches checked at the end.
    const std::string query = built_in.substr(0, built_in.find("/?q=") + 4);
    ASSERT_EQ(built_in.substr(query.size()), "{artist}+{title}+{word}");

    // A new host speaks Portuguese until the page tells it the system's languages.
    name_song("Artist Name", "Song Title");
    // Still in Portuguese, so the search word filled in is "letra"; the first expected URL below
    // shows it.
    EXPECT_EQ(host_.ok("open_lyrics_search", {{"id", id_}}), nullptr);
    // With a null artist the {artist} slot becomes empty, which is why the second URL starts with
    // "+Song"; after start_locale picks en the word is "lyrics".
    name_song(nullptr, "Song Title");
    EXPECT_EQ(host_.ok("start_locale", {{"preferences", {"en-GB"}}}), "en");
    EXPECT_EQ(host_.ok("open_lyrics_search", {{"id", id_}}), nullptr);

    // The template is stored trimmed, and {Artist} with a capital is no placeholder: it stays as
    // written while {title} is filled.
    EXPECT_EQ(host_.ok("set_lyrics_url", {{"url", "  https://s.test/l?a={Artist}&t={title}  "}}),
              nullptr);
    EXPECT_EQ(host_.ok("lyrics_url"), "https://s.test/l?a={Artist}&t={title}");
    EXPECT_EQ(host_.ok("open_lyrics_search", {{"id", id_}}), nullptr);

    // A blank template falls back to the built-in one.
    EXPECT_EQ(host_.ok("set_lyrics_url", {{"url", "   "}}), nullptr);
    EXPECT_EQ(host_.ok("lyrics_url"), built_in);

    EXPECT_EQ(opened(),
              Json::array({query + "Artist+Name+Song+Title+letra", query + "+Song+Title+lyrics",
                           "https://s.test/l?a={Artist}&t=Song+Title"}));
    EXPECT_EQ(host_.err("open_lyrics_search", {{"id", id_ + 1}}), "song-missing");
}

// Only https templates are opened; the log line shows the refused URL with the title already
// substituted, and nothing reaches the browser.
TEST_F(LyricsE2E, OtherSchemesAndAFailingBrowserAnswerOpenFailed) {
    name_song("Band", "Song");
    for (const std::string refused : {"file:///etc/{title}", "javascript:alert('{title}')"}) {
        SCOPED_TRACE(refused);
        host_.ok("set_lyrics_url", {{"url", refused}});
        EXPECT_EQ(host_.err("open_lyrics_search", {{"id", id_}}), "open-failed");
    }
    const std::string log = sandbox_.crash_log();
    EXPECT_NE(log.find("] open-failed: esquema recusado: file:///etc/Song\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find("] open-failed: esquema recusado: javascript:alert('Song')\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(opened(), Json::array());

    host_.ok("set_lyrics_url", {{"url", "https://s.test/?q={title}"}});
    // Posting fail makes the recording browser fail with that message; null lets it succeed again.
    // Both attempts are recorded, which is why the same URL appears twice in the list.
    host_.post("/test/urls", {{"fail", "no browser here"}});
    EXPECT_EQ(host_.err("open_lyrics_search", {{"id", id_}}), "open-failed");
    EXPECT_NE(sandbox_.crash_log().find("] open-failed: no browser here\n"), std::string::npos);
    host_.post("/test/urls", {{"fail", nullptr}});
    EXPECT_EQ(host_.ok("open_lyrics_search", {{"id", id_}}), nullptr);
    EXPECT_EQ(opened(), Json::array({"https://s.test/?q=Song", "https://s.test/?q=Song"}));
}

}  // namespace
}  // namespace sonterra::host::e2e
