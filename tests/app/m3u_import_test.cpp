/*
 * Tests the playlist import in three stages. parse_list turns list text into path lines, each with
 * any title from the line before it. ler_lista reads a list file, joins each path to the list's
 * folder, fingerprints the files that exist and infers a name for each entry. registrar_lista adds
 * those entries to a library playlist and makes placeholders for files it cannot read. Most tests
 * write files into a TempDir, read them with ler_lista and pass the entries on, and Registry
 * supplies the library for the last stage.
 */
#include "app/import/m3u_import.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <future>
#include <string>

#include "app/import/scan.h"
#include "import_fixtures.h"
#include "library/library.h"
#include "library/m3u.h"
#include "support/library_access.h"

namespace sonterra::app {
namespace {

namespace fs = std::filesystem;
using test::song_file;
using test::TempDir;
using test::write_file;

// A pending title is the text after the first comma of an upper-case #EXTINF line, trimmed. It
// goes to the next path line and is then cleared, so in "a later line replaces" x.mp3 gets
// "Second" and y.mp3 gets none.
TEST(ParseList, FormsOtherPlayersWrite) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<ListLine> lines;
    };
    // Spelled out as bytes so the mark is in the text exactly as a file would hold it.
    const std::string bom = "\xEF\xBB\xBF";
    const Case cases[] = {
        {"plain paths, last line without a line feed",
         "a.mp3\n\n/b.mp3",
         {{"a.mp3", std::nullopt}, {"/b.mp3", std::nullopt}}},
        {"Windows line ends",
         "#EXTM3U\r\n#EXTINF:5,T\r\na.mp3\r\nb.mp3\r\n",
         {{"a.mp3", "T"}, {"b.mp3", std::nullopt}}},
        {"byte-order mark before the header", bom + "#EXTM3U\na.mp3\n", {{"a.mp3", std::nullopt}}},
        {"byte-order mark before a path", bom + "a.mp3\n", {{"a.mp3", std::nullopt}}},
        {"title after the first comma",
         "#EXTINF:123,Band - Song, live\nx.mp3\n",
         {{"x.mp3", "Band - Song, live"}}},
        {"nothing after the comma", "#EXTINF:-1,  \nx.mp3\n", {{"x.mp3", std::nullopt}}},
        {"no comma clears what was pending",
         "#EXTINF:1,First\n#EXTINF:123\nx.mp3\n",
         {{"x.mp3", std::nullopt}}},
        {"a later line replaces",
         "#EXTINF:1,First\n#EXTINF:2,Second\nx.mp3\ny.mp3\n",
         {{"x.mp3", "Second"}, {"y.mp3", std::nullopt}}},
        {"lower case is a comment", "#extinf:10,x\ny.mp3\n", {{"y.mp3", std::nullopt}}},
        {"other directives keep it pending",
         "#EXTINF:1,T\n#EXTM3U\n# note\nx.mp3\n",
         {{"x.mp3", "T"}}},
        {"white space trimmed, Unicode too",
         "  \xC2\xA0song.mp3\xE3\x80\x80 \n",
         {{"song.mp3", std::nullopt}}},
        {"pending at the end is dropped", "a.mp3\n#EXTINF:1,Lost\n", {{"a.mp3", std::nullopt}}},
        {"other forms are relative text",
         "file:///x.mp3\nC:\\m\\y.mp3\n",
         {{"file:///x.mp3", std::nullopt}, {"C:\\m\\y.mp3", std::nullopt}}},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_list(c.text), c.lines) << c.what;
}

// The list sits two folders down and holds three kinds of path: a relative name padded with
// spaces, an absolute path under a title line, and a relative path that climbs out of the list's
// folder to a file that does not exist.
TEST(LerLista, ResolvesNamesAndFingerprints) {
    TempDir dir;
    const fs::path lists = dir / "music/lists";
    const fs::path here = song_file(lists / "song.mp3");
    const fs::path absolute = song_file(dir / "abs/Artist - Absolute.flac");
    write_file(lists / "set.m3u8",
               "#EXTM3U\n"
               "  song.mp3  \n"
               "#EXTINF:123,Band - Song\n" +
                   absolute.string() +
                   "\n"
                   "../up/missing one.mp3\n");
    auto entries = ler_lista(lists / "set.m3u8");
    ASSERT_TRUE(entries.has_value()) << entries.error();
    ASSERT_EQ(entries->size(), 3u);

    // The spaces are trimmed, the name is joined to the list's folder, and with no title line the
    // file's stem "song" becomes the title.
    EXPECT_EQ((*entries)[0].path, path_text(lists / "song.mp3"));
    EXPECT_EQ((*entries)[0].fingerprint, *library::fingerprint::of_file(here));
    EXPECT_EQ((*entries)[0].name.title, "song");

    // The title of the information line names the song, whatever the file is called.
    EXPECT_EQ((*entries)[1].path, absolute.string());
    // "Band - Song" splits into artist and title, and the file name "Artist - Absolute" plays no
    // part.
    EXPECT_EQ((*entries)[1].name.artist, "Band");
    EXPECT_EQ((*entries)[1].name.title, "Song");

    // Joined as written, no clean-up; a missing file has no fingerprint.
    EXPECT_EQ((*entries)[2].path, path_text(lists / "../up/missing one.mp3"));
    EXPECT_FALSE((*entries)[2].fingerprint.has_value());
    // Even with no file to read, the stem of the written name still gives a title.
    EXPECT_EQ((*entries)[2].name.title, "missing one");
}

// Four ways a list cannot be read: bytes the reader will not decode, no file, a folder, and a
// FIFO. Each must end in the same "read-failed".
TEST(LerLista, WhatCannotBeReadIsRefused) {
    TempDir dir;
    write_file(dir / "latin1.m3u", "#EXTINF:1,Caf\xe9\n/x.mp3\n");
    fs::create_directories(dir / "folder.m3u");
    // Opening a FIFO for reading waits for a writer, so the reader must refuse it without opening
    // it that way.
    test::fifo(dir / "pipe.m3u");
    for (const char* name : {"latin1.m3u", "missing.m3u", "folder.m3u", "pipe.m3u"}) {
        // Run on its own thread so a reader stuck on the FIFO shows up as a timeout rather than a
        // hung test.
        auto read = std::async(std::launch::async, [&] { return ler_lista(dir / name); });
        // On a timeout, opening the FIFO read-write gives the stuck open its writer. Without that,
        // the std::async future's destructor would wait forever.
        if (read.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ::close(::open((dir / "pipe.m3u").c_str(), O_RDWR | O_NONBLOCK));
            FAIL() << name << " blocked";
        }
        auto result = read.get();
        ASSERT_FALSE(result.has_value()) << name;
        EXPECT_EQ(result.error(), "read-failed") << name;
    }
}

// A path or title line no file or song can have would be named at a cost that grows faster
// than its length: the list is refused before that. Comment lines are only skipped.
TEST(ParseList, LinesLongerThanAnyPathAreRefused) {
    // PATH_MAX - 1 bytes is the longest line accepted, and PATH_MAX bytes is the first refused.
    const std::string longest(PATH_MAX - 1, 'a');
    const std::string too_long(PATH_MAX, 'a');
    struct Case {
        const char* what;
        std::string text;
        std::optional<std::string> refused;  // the reason, or none when read
    };
    // The reported length is that of the whole line: "#EXTINF:1," adds 10 bytes to PATH_MAX. Lines
    // are counted from 1.
    const Case cases[] = {
        {"a path one byte short", "#EXTM3U\n" + longest + "\n", std::nullopt},
        {"a path as long as PATH_MAX", "#EXTM3U\n" + too_long + "\n",
         "line 2 is " + std::to_string(PATH_MAX) + " bytes long, longer than any path"},
        {"white space around is not counted", "  " + longest + " \r\n", std::nullopt},
        {"a title line", "#EXTINF:1," + too_long + "\nx.mp3\n",
         "line 1 is " + std::to_string(PATH_MAX + 10) + " bytes long, longer than any path"},
        {"a comment", "# " + std::string(1 << 20, 'c') + "\nx.mp3\n", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto lines = parse_list(c.text);
        if (c.refused) {
            ASSERT_FALSE(lines.has_value()) << c.what;
            EXPECT_EQ(lines.error(), *c.refused) << c.what;
        } else {
            EXPECT_TRUE(lines.has_value()) << c.what;
        }
    }

    // A line of 20 MB of folders, as a broken list may hold: refused and logged as unreadable.
    TempDir dir;
    std::string deep;
    while (deep.size() < (20u << 20)) deep += "abcd/";
    write_file(dir / "broken.m3u", "#EXTM3U\n/ok.mp3\n" + deep + "x.mp3\n");
    ::testing::internal::CaptureStderr();
    const auto read = ler_lista(dir / "broken.m3u");
    const std::string logged = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), "read-failed");
    EXPECT_NE(logged.find("read-failed: " + path_text(dir / "broken.m3u") + ": line 3 is " +
                          std::to_string(deep.size() + 5) + " bytes long, longer than any path"),
              std::string::npos)
        << logged;
}

// A list made by library::m3u::write must read back the same. One entry has a duration and a "Band
// - Title" title, and the other has no duration, a plain title and a comma in its file name.
TEST(LerLista, WhatTheProgramWritesReadsBack) {
    TempDir dir;
    const fs::path a = song_file(dir / "songs/one.mp3");
    const fs::path b = song_file(dir / "songs/two, with comma.flac");
    const library::m3u::Entry written[] = {
        {10, a.string(), "Band - First Song"},
        {std::nullopt, b.string(), "Second"},
    };
    write_file(dir / "out.m3u", library::m3u::write(written));
    auto entries = ler_lista(dir / "out.m3u");
    ASSERT_TRUE(entries.has_value());
    ASSERT_EQ(entries->size(), 2u);
    EXPECT_EQ((*entries)[0].path, a.string());
    EXPECT_EQ((*entries)[0].name, (library::InferredName{"First Song", "Band", true}));
    EXPECT_EQ((*entries)[1].path, b.string());
    EXPECT_EQ((*entries)[1].name.title, "Second");
    EXPECT_FALSE((*entries)[1].name.artist.has_value());
}

// Each instance opens a fresh in-memory library and starts the playlist "imported". A throw stands
// in for ASSERT, which a member initialiser cannot use.
struct Registry {
    library::Library lib = [] {
        auto l = library::Library::open(":memory:");
        if (!l) throw std::runtime_error(l.error().text());
        return std::move(*l);
    }();
    std::int64_t list = *lib.start_open_playlist("imported");

    std::vector<library::Song> songs() { return *lib.set_list_songs(list); }
};

// here.mp3 appears twice and missing.mp3 has no file.
TEST(RegistrarLista, PlaceholdersAndDuplicates) {
    TempDir dir;
    song_file(dir / "here.mp3");
    write_file(dir / "set.m3u", "here.mp3\nmissing.mp3\nhere.mp3\n");
    auto entries = ler_lista(dir / "set.m3u");
    ASSERT_TRUE(entries.has_value());

    Registry r;
    const auto registered = registrar_lista(r.lib, r.list, *entries);
    auto songs = r.songs();
    ASSERT_EQ(songs.size(), 2u);
    // Only two songs are appended because the repeated here.mp3 is not added again. The second
    // field is the song the first entry names.
    EXPECT_EQ(registered, (Registradas{2, songs[0].id}));
    EXPECT_NE(songs[0].fingerprint, "");
    EXPECT_EQ(songs[1].fingerprint, "");  // the placeholder of the missing file
    EXPECT_EQ(songs[1].original_path, path_text(dir / "missing.mp3"));
    EXPECT_TRUE(songs[1].name_inferred);

    // Imported again into a new list: the same two songs, no second placeholder.
    const std::int64_t second = *r.lib.start_open_playlist("again");
    // A second list in the same library reuses both songs, the placeholder included, and the
    // library still holds just two songs.
    EXPECT_EQ(registrar_lista(r.lib, second, *entries), (Registradas{2, songs[0].id}));
    EXPECT_EQ(r.lib.songs()->size(), 2u);
    EXPECT_EQ(*r.lib.set_list_order(second), (std::vector<std::int64_t>{songs[0].id, songs[1].id}));
    // Into a list that holds them all: nothing appended, and the first entry's song is still
    // the one it names.
    EXPECT_EQ(registrar_lista(r.lib, second, *entries), (Registradas{0, songs[0].id}));

    // No entries give an empty Registradas.
    EXPECT_EQ(registrar_lista(r.lib, second, {}), Registradas{});
}

// The system would open such a path only up to the NUL: the entry would take a.mp3's
// fingerprint and move that song to the name with the NUL.
TEST(RegistrarLista, APathHoldingANulIsAFileThatCannotBeRead) {
    // The song is already registered under a.mp3's path and fingerprint, so a wrong match would
    // show as that song changing.
    TempDir dir;
    const fs::path a = song_file(dir / "a.mp3");
    Registry r;
    const std::int64_t known = *r.lib.add_song_from_file(
        path_text(a), *library::fingerprint::of_file(a), library::naming::parse("A"));
    // The length 15 is passed so the NUL after "a.mp3" stays in the string.
    const std::string line = std::string("a.mp3\0other.mp3", 15);
    write_file(dir / "set.m3u", line + "\n");

    auto entries = ler_lista(dir / "set.m3u");
    ASSERT_TRUE(entries.has_value());
    ASSERT_EQ(entries->size(), 1u);
    EXPECT_FALSE((*entries)[0].fingerprint.has_value());
    EXPECT_EQ((*entries)[0].path, path_text(dir / line));

    // A placeholder is appended, and the known song keeps its own path.
    EXPECT_EQ(registrar_lista(r.lib, r.list, *entries)->appended, 1u);
    EXPECT_EQ((*r.lib.song(known))->original_path, path_text(a));
    auto songs = r.songs();
    ASSERT_EQ(songs.size(), 1u);
    EXPECT_NE(songs[0].id, known);  // a placeholder, registered by its path
    EXPECT_EQ(songs[0].fingerprint, "");
    EXPECT_EQ(songs[0].original_path, path_text(dir / line));
}

// The trigger aborts one insert partway through the list, after earlier entries have already been
// written.
TEST(RegistrarLista, AFailureLeavesNothingBehind) {
    TempDir dir;
    song_file(dir / "a.mp3");
    song_file(dir / "b.mp3");
    write_file(dir / "set.m3u", "a.mp3\nmissing.mp3\nb.mp3\n");
    auto entries = ler_lista(dir / "set.m3u");
    ASSERT_TRUE(entries.has_value());

    Registry r;
    ASSERT_TRUE(test::execute(r.lib,
                              "CREATE TRIGGER refuse BEFORE INSERT ON set_list_items "
                              "WHEN NEW.position = 2 BEGIN SELECT RAISE(ABORT, 'refused'); END")
                    .has_value());
    auto registered = registrar_lista(r.lib, r.list, *entries);
    ASSERT_FALSE(registered.has_value());
    EXPECT_EQ(registered.error(), "db-failed");
    // Songs created before the failing insert are gone too, so the whole registration is undone
    // together.
    EXPECT_TRUE(r.lib.songs()->empty());
    EXPECT_TRUE(r.songs().empty());
    // The failure ends the transaction rather than leaving it open on the connection.
    EXPECT_FALSE(test::connection(r.lib).in_transaction());
}

}  // namespace
}  // namespace sonterra::app
