/*
 * Tests the lyrics commands. It covers the percent encoding of search terms, and storing or
 * removing lyrics per song. It covers the stored search template, with its built-in fallback, and
 * open_lyrics_search. That command fills the template with the artist, the title and a word in the
 * language, then hands the address to the shell's browser, refusing some schemes. Failing paths
 * are checked by the code each answers and the line each logs on stderr: a missing song, a
 * poisoned lock, a renamed table. The last two tests check which locks the search holds while it
 * waits on the browser or on the language.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/lyrics/search.h"
#include "library/settings.h"
#include "support/app_rig.h"
#include "support/library_access.h"

namespace sonterra::app {
namespace {

using namespace std::chrono_literals;
using test::AppRig;

TEST(Percent, KeepsUnreservedBytesAndEscapesTheRest) {
    // A space becomes '+'; letters, digits and - . _ ~ stay; every other byte is written as % and
    // two capital hex digits. This covers each UTF-8 byte of ç and ã, a NUL and 0xFF.
    const std::pair<std::string, std::string> cases[] = {
        {"Left/Right", "Left%2FRight"},
        {"Rock N' Roll", "Rock+N%27+Roll"},
        {"Ação", "A%C3%A7%C3%A3o"},
        {"a-b.c_d~e", "a-b.c_d~e"},
        {"AC+DC", "AC%2BDC"},
        {"{artist}", "%7Bartist%7D"},
        {"50% & more?", "50%25+%26+more%3F"},
        {std::string("tab\there\nnul\0", 13), "tab%09here%0Anul%00"},
        {"\xff", "%FF"},
        {"", ""},
    };
    for (const auto& [text, encoded] : cases) EXPECT_EQ(percent(text), encoded) << text;
}

// A song of the rig's library with the given names.
std::int64_t song(AppRig& rig, const std::string& title, std::optional<std::string> artist) {
    // The path is built from the title only so that each song has its own.
    return rig.add_song("/music/" + title + ".flac", title, std::move(artist));
}

TEST(LyricsCommands, LyricsAreStoredAsGivenAndBlankTextRemovesThem) {
    AppRig rig;
    const std::int64_t id = song(rig, "Song", "Band");
    EXPECT_EQ(rig.ok("song_lyrics", {{"id", id}}), nullptr);
    // An unknown id answers null, the same as a song without lyrics.
    EXPECT_EQ(rig.ok("song_lyrics", {{"id", id + 100}}), nullptr);  // no such song

    // Leading and trailing white space, CR LF and markup are all kept byte for byte.
    const std::string lyrics = "  <script>alert(1)</script>\r\n\tsecond line  \n";
    EXPECT_EQ(rig.ok("save_lyrics", {{"id", id}, {"text", lyrics}}), nullptr);
    EXPECT_EQ(rig.ok("song_lyrics", {{"id", id}}), lyrics);

    // A second save replaces the text and the time of the save, in the one row.
    ASSERT_TRUE(test::execute(rig.lib(), "UPDATE lyrics SET saved_at = '2001-01-01 00:00:00'"));
    EXPECT_EQ(rig.ok("save_lyrics", {{"id", id}, {"text", "Verse"}}), nullptr);
    EXPECT_EQ(rig.ok("song_lyrics", {{"id", id}}), "Verse");
    auto& db = test::connection(rig.lib());
    EXPECT_EQ(*db.query_integer("SELECT count(*) FROM lyrics", {}), std::optional<std::int64_t>(1));
    const auto saved_at = db.query_text("SELECT saved_at FROM lyrics", {});
    ASSERT_TRUE(saved_at && *saved_at);
    EXPECT_NE(**saved_at, "2001-01-01 00:00:00");

    // The blanks include a no-break space and an ideographic space, so white space beyond ASCII
    // also counts as blank. Saving words first each time makes each removal observable.
    for (const char* blank : {"", " \n\r\n\t ", "\u00a0\u3000"}) {
        SCOPED_TRACE(testing::PrintToString(blank));
        rig.ok("save_lyrics", {{"id", id}, {"text", "words"}});
        EXPECT_EQ(rig.ok("save_lyrics", {{"id", id}, {"text", blank}}), nullptr);
        EXPECT_EQ(rig.ok("song_lyrics", {{"id", id}}), nullptr);
    }
    // Removing lyrics that are not there is no error.
    EXPECT_EQ(rig.ok("save_lyrics", {{"id", id}, {"text", " "}}), nullptr);
}

TEST(LyricsCommands, SavingForASongThatIsNotThereFailsAndIsLogged) {
    AppRig rig;
    testing::internal::CaptureStderr();
    // An id with no song answers db-failed and logs exactly one line naming the id.
    EXPECT_EQ(rig.err("save_lyrics", {{"id", 77}, {"text", "words"}}), "db-failed");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "db-failed: no song with id 77\n");
    EXPECT_FALSE(rig.lib().lyrics(77)->has_value());
}

TEST(LyricsCommands, TheTemplateIsStoredTrimmedAndBlankMeansTheBuiltInOne) {
    const std::string built_in(library::settings::kDefaultLyricsUrl);
    AppRig rig;
    EXPECT_EQ(rig.ok("lyrics_url"), built_in);
    struct Case {
        const char* given;
        std::optional<std::string> stored;
        std::string in_force;
    };
    const Case cases[] = {
        {"  https://example.org/s?q={title}&w={word}\n", "https://example.org/s?q={title}&w={word}",
         "https://example.org/s?q={title}&w={word}"},
        // Anything is stored: the scheme is only looked at when a search opens.
        {"file:///tmp/{title}", "file:///tmp/{title}", "file:///tmp/{title}"},
        {"no placeholders", "no placeholders", "no placeholders"},
        {"   ", "", built_in},
        {"", "", built_in},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        EXPECT_EQ(rig.ok("set_lyrics_url", {{"url", c.given}}), nullptr);
        EXPECT_EQ(rig.setting("lyrics_url"), c.stored);
        EXPECT_EQ(rig.ok("lyrics_url"), c.in_force);
    }
    // A stored value is given as stored, surrounding white space and all.
    ASSERT_TRUE(rig.lib().set_setting("lyrics_url", " https://x.test/?q={title} "));
    EXPECT_EQ(rig.ok("lyrics_url"), " https://x.test/?q={title} ");
    ASSERT_TRUE(rig.lib().set_setting("lyrics_url", "\t\n"));
    EXPECT_EQ(rig.ok("lyrics_url"), built_in);
}

TEST(LyricsCommands, TheSearchOpensTheFilledTemplateInTheBrowser) {
    struct Case {
        const char* name;
        std::optional<std::string> stored;  // none: no setting at all
        std::string locale;
        std::optional<std::string> artist;
        std::string title;
        bool opens;
        std::string address;  // what the browser is given; when refused, what the log names
    };
    const std::string built_in(library::settings::kDefaultLyricsUrl);
    // query is the built-in template up to and including "?q=", the part every built-in address
    // below starts with.
    const std::string query = built_in.substr(0, built_in.find("?q=") + 3);
    // With the built-in template, pt-BR gives "Artist+Name+Song+Title+letra"; a missing artist
    // leaves the address with a '+' before the title. {Artist} with a capital is left untouched. A
    // refused address is logged filled in. The javascript case after white space is logged with
    // its leading spaces, while an opened one is trimmed.
    const Case cases[] = {
        {"built-in, in Portuguese", std::nullopt, "pt-BR", "Artist Name", "Song Title", true,
         query + "Artist+Name+Song+Title+letra"},
        {"without artist", std::nullopt, "en", std::nullopt, "Song Title", true,
         query + "+Song+Title+lyrics"},
        {"blank setting", "  ", "de", "Ärzte", "AC+DC", true,
         query + "%C3%84rzte+AC%2BDC+Songtext"},
        {"every placeholder twice", "http://s.test/{word}/{title}?a={artist}&b={artist}&t={title}",
         "fr", "A/B", "T", true, "http://s.test/paroles/T?a=A%2FB&b=A%2FB&t=T"},
        {"a capital A is no placeholder", "https://s.test/?q={Artist}+{artist}", "en", "Band",
         "Song", true, "https://s.test/?q={Artist}+Band"},
        {"leading white space", " \t\n https://s.test/?q={title}", "en", "Band", "Song", true,
         "https://s.test/?q=Song"},
        {"scheme in capitals", "HTTPS://s.test/?q={title}", "en", "Band", "Song", true,
         "HTTPS://s.test/?q=Song"},
        {"local file", "file:///home/user/{title}", "en", "Band", "Song", false,
         "file:///home/user/Song"},
        {"script", "javascript:alert('{title}')", "en", "Band", "Song", false,
         "javascript:alert('Song')"},
        {"script after white space", "  javascript:alert(1)//http://", "en", "Band", "Song", false,
         "  javascript:alert(1)//http://"},
        {"no slashes", "https:s.test/{title}", "en", "Band", "Song", false, "https:s.test/Song"},
        {"only a placeholder", "{word}", "en", "Band", "Song", false, "lyrics"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppRig rig;
        const std::int64_t id = song(rig, c.title, c.artist);
        if (c.stored) {
            ASSERT_TRUE(rig.lib().set_setting("lyrics_url", *c.stored));
        }
        **rig.app->locale.lock() = c.locale;
        testing::internal::CaptureStderr();
        // invoke is used rather than ok or err because a case may either succeed or fail.
        auto answer = rig.invoke("open_lyrics_search", {{"id", id}});
        const std::string logged = testing::internal::GetCapturedStderr();
        if (c.opens) {
            EXPECT_TRUE(answer.ok) << answer.result;
            // Exactly one address reaches the browser, and the opening logs nothing.
            EXPECT_EQ(rig.shell.urls, std::vector<std::string>{c.address});
            EXPECT_EQ(logged, "");
        } else {
            EXPECT_FALSE(answer.ok);
            EXPECT_EQ(answer.result, "open-failed");
            EXPECT_TRUE(rig.shell.urls.empty());
            EXPECT_EQ(logged, "open-failed: esquema recusado: " + c.address + "\n");
        }
    }
}

TEST(LyricsCommands, TheSearchFailsWithoutSongLibraryLanguageOrBrowser) {
    AppRig rig;
    const std::int64_t id = song(rig, "Song", "Band");
    // id + 1 names no song in the library.
    EXPECT_EQ(rig.err("open_lyrics_search", {{"id", id + 1}}), "song-missing");

    // The shell reports this text as its failure, and the command logs it after open-failed.
    rig.shell.url_failure = "no program takes https";
    testing::internal::CaptureStderr();
    EXPECT_EQ(rig.err("open_lyrics_search", {{"id", id}}), "open-failed");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "open-failed: no program takes https\n");
    // The failed attempt still counts as an address handed to the browser.
    EXPECT_EQ(rig.shell.urls.size(), 1u);
    rig.shell.url_failure.reset();

    // A dead language lock answers without a log line; a dead library lock as everywhere.
    test::poison(rig.app->locale);
    testing::internal::CaptureStderr();
    EXPECT_EQ(rig.err("open_lyrics_search", {{"id", id}}), "db-failed");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // Once the library lock is poisoned, all five commands answer library-gone, and no further
    // address is opened.
    test::poison(rig.app->library);
    for (const char* command : {"open_lyrics_search", "song_lyrics", "lyrics_url"}) {
        EXPECT_EQ(rig.err(command, {{"id", id}}), "library-gone") << command;
    }
    EXPECT_EQ(rig.err("save_lyrics", {{"id", id}, {"text", "x"}}), "library-gone");
    EXPECT_EQ(rig.err("set_lyrics_url", {{"url", "x"}}), "library-gone");
    EXPECT_EQ(rig.shell.urls.size(), 1u);
}

TEST(LyricsCommands, TheLibraryFailingIsLoggedAsDbFailed) {
    AppRig rig;
    const std::int64_t id = song(rig, "Song", "Band");
    // Renaming both tables makes every read and write of settings and lyrics fail inside SQLite.
    ASSERT_TRUE(test::execute(rig.lib(), "ALTER TABLE settings RENAME TO elsewhere"));
    ASSERT_TRUE(test::execute(rig.lib(), "ALTER TABLE lyrics RENAME TO elsewhere_too"));
    for (const char* command : {"open_lyrics_search", "song_lyrics", "lyrics_url"}) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(rig.err(command, {{"id", id}}), "db-failed") << command;
        EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("db-failed: database: ", 0), 0u);
    }
    // The write commands' log lines are captured only to keep them out of the output.
    testing::internal::CaptureStderr();
    EXPECT_EQ(rig.err("set_lyrics_url", {{"url", "x"}}), "db-failed");
    EXPECT_EQ(rig.err("save_lyrics", {{"id", id}, {"text", "x"}}), "db-failed");
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(rig.shell.urls.empty());
}

// True when the library and the language can both be taken from another thread within a
// few seconds. The thread's future is kept in `helpers`, so that a lock held by the caller
// cannot make the wait itself hang.
bool both_free(App& app, std::vector<std::future<void>>& helpers) {
    // The helper takes the library and then the language, so it blocks while the caller holds
    // either of them.
    helpers.push_back(std::async(std::launch::async, [&app] {
        auto library = app.library.lock();
        auto locale = app.locale.lock();
    }));
    // A future from std::async waits in its destructor; keeping it in helpers means a blocked
    // helper never stalls this function.
    return helpers.back().wait_for(5s) == std::future_status::ready;
}

TEST(LyricsCommands, TheSearchHoldsNoLockWhileTheBrowserOpens) {
    AppRig rig;
    const std::int64_t id = song(rig, "Song", "Band");
    std::vector<std::future<void>> helpers;
    bool free_while_opening = true;
    // The hook is set on the shell so that the check runs while the address is being opened.
    rig.shell.while_opening = [&] {
        free_while_opening = both_free(*rig.app, helpers) && free_while_opening;
    };
    EXPECT_EQ(rig.ok("open_lyrics_search", {{"id", id}}), nullptr);
    EXPECT_EQ(rig.shell.urls.size(), 1u);
    EXPECT_TRUE(free_while_opening);
    // The helpers refer to rig.app, so they must finish before the rig goes out of scope.
    for (auto& helper : helpers) helper.wait();
}

TEST(LyricsCommands, TheSearchWaitsForTheLanguageWithoutHoldingTheLibrary) {
    AppRig rig;
    const std::int64_t id = song(rig, "Song", "Band");
    std::promise<test::Answer> answered;
    std::future<void> library;  // outlives the lock below, whatever the command does
    {
        // Holding the language lock makes the command stop where it needs the language.
        auto held = rig.app->locale.lock();
        ASSERT_TRUE(held);
        // dispatch is called directly, since invoke would wait for the answer while this scope
        // still holds the lock.
        ASSERT_TRUE(rig.dispatcher().dispatch(
            {"open_lyrics_search", Json{{"id", id}}.dump(), [&answered](bool ok, std::string r) {
                 answered.set_value({ok, std::move(r)});
             }}));
        // Time for the command to read the library and reach the language it has to wait
        // for; a command that kept the library while waiting would now keep it from us.
        std::this_thread::sleep_for(100ms);
        library = std::async(std::launch::async, [&] { auto taken = rig.app->library.lock(); });
        EXPECT_EQ(library.wait_for(5s), std::future_status::ready);
        // The shell's mutex guards urls while the command may still be running.
        std::lock_guard shell(rig.shell.mutex);
        EXPECT_TRUE(rig.shell.urls.empty());
    }
    // Releasing the language lets the command finish and answer.
    const test::Answer answer = answered.get_future().get();
    EXPECT_TRUE(answer.ok) << answer.result;
    EXPECT_EQ(rig.shell.urls.size(), 1u);
}

}  // namespace
}  // namespace sonterra::app
