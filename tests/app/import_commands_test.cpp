/*
 * Checks the import commands through AppRig: opening a folder, adding paths, importing and
 * exporting m3u lists, the file pickers, and abrir_arquivos for files handed in from outside. Each
 * test builds files in the rig's temporary folder with the fixtures, and calls commands by name
 * through rig.ok or rig.err. It then checks the answer, the open list's order and name, the
 * last-folder setting and the generation counter. Library failures come from SQLite triggers or a
 * page cap set through with_library, whose lambda's result is handed back. test::poison leaves the
 * library unreachable.
 */
#include "app/import/import_commands.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/import/batched_commits.h"
#include "app/import/list_members.h"
#include "app/import/scan.h"
#include "import_fixtures.h"
#include "library/library.h"
#include "library/settings.h"
#include "support/app_rig.h"
#include "support/library_access.h"
#include "support/scoped_env.h"

namespace sonterra::app {
namespace {

namespace fs = std::filesystem;
using library::settings::kLastFolder;
using test::AppRig;
using test::song_file;
using test::write_file;

// Song titles in list order, so a whole list can be compared in one EXPECT_EQ.
std::vector<std::string> titles(const std::vector<library::Song>& songs) {
    std::vector<std::string> out;
    for (const auto& s : songs) out.push_back(s.title);
    return out;
}

// Reads the open list's stored name straight from the set_lists table, not through a command; it
// dereferences open_playlist, so a list must be open.
std::optional<std::string> list_name(AppRig& rig) {
    return rig.with_library([](library::Library& lib) {
        return *test::connection(lib).query_text("SELECT name FROM set_lists WHERE id = ?1",
                                                 {*lib.open_playlist()});
    });
}

// Neither a plain file nor a missing path counts as a folder. The unchanged open list, the absent
// setting and generation 0 show that the failed command left no trace.
TEST(OpenFolder, NotAFolderChangesNothing) {
    AppRig rig;
    const fs::path file = song_file(rig.dir / "song.mp3");
    const std::int64_t list = rig.open_list();
    for (const fs::path& p : {file, rig.dir / "missing"}) {
        EXPECT_EQ(rig.err("open_folder", {{"folder", p.string()}}), "not-a-folder");
    }
    EXPECT_EQ(rig.open_list(), list);
    EXPECT_EQ(rig.setting(kLastFolder), std::nullopt);
    EXPECT_EQ(rig.generation(), 0u);
}

// The trailing slash is given on purpose: the list still takes the folder's final name, while
// kLastFolder keeps the text with the slash. The one successful open moves generation from 0 to 1.
TEST(OpenFolder, EmptyFolderStartsAnEmptyListNamedAfterIt) {
    AppRig rig;
    fs::create_directories(rig.dir / "Rehearsal Songs");
    const std::string given = (rig.dir / "Rehearsal Songs/").string();
    EXPECT_EQ(rig.ok("open_folder", {{"folder", given}}), 0);
    EXPECT_EQ(list_name(rig), "Rehearsal Songs");
    EXPECT_EQ(rig.setting(kLastFolder), given);  // exactly as given
    EXPECT_EQ(rig.generation(), 1u);
    EXPECT_TRUE(rig.open_order().empty());

    // The root folder has no final name: the list takes the whole text.
    auto placed =
        rig.with_library([](library::Library& lib) { return register_folder(lib, "/", Scan{}); });
    // register_folder is called directly with an empty Scan, so nothing is placed and only the
    // naming of the list is checked.
    EXPECT_EQ(placed, 0u);
    EXPECT_EQ(list_name(rig), "/");
}

// The files under a/ and b/ have the same 3000 bytes and so one fingerprint; with another.mp3 the
// answer is 2 songs, not 3.
TEST(OpenFolder, CopiesOfOneRecordingCountOnce) {
    AppRig rig;
    const fs::path folder = rig.dir / "music";
    write_file(folder / "a/same.mp3", std::string(3000, 'x'));
    write_file(folder / "b/same.mp3", std::string(3000, 'x'));
    song_file(folder / "another.mp3");
    EXPECT_EQ(rig.ok("open_folder", {{"folder", folder.string()}}), 2);
    EXPECT_EQ(rig.open_order().size(), 2u);
}

// The trigger aborts every insert into songs, so the walk answers db-failed, and neither bumps the
// generation nor stores the folder. After poison, the two commands that reach the library answer
// library-gone, while x.m3u was never written and importing it answers read-failed.
TEST(OpenFolder, LibraryGoneAndFailures) {
    AppRig rig;
    const fs::path folder = rig.dir / "music";
    song_file(folder / "one.mp3");
    rig.with_library([](library::Library& lib) {
        return *test::execute(
            lib,
            "CREATE TRIGGER refuse BEFORE INSERT ON songs BEGIN SELECT RAISE(ABORT, 'no'); END");
    });
    EXPECT_EQ(rig.err("open_folder", {{"folder", folder.string()}}), "db-failed");
    EXPECT_EQ(rig.generation(), 0u);
    EXPECT_EQ(rig.setting(kLastFolder), std::nullopt);
    test::poison(rig.app->library);
    EXPECT_EQ(rig.err("open_folder", {{"folder", folder.string()}}), "library-gone");
    EXPECT_EQ(rig.err("add_to_playlist", {{"paths", {folder.string()}}}), "library-gone");
    EXPECT_EQ(rig.err("import_playlist", {{"path", (folder / "x.m3u").string()}}), "read-failed");
}

// A full disk makes SQLite roll back the whole open transaction, not only the statement.
TEST(OpenFolder, AFullDiskKeepsTheSongsCommittedBeforeIt) {
    AppRig rig;
    const fs::path folder = rig.dir / "music";
    // Each name is 200 x's and then a number from 10000 up, so every title has the same width and
    // the names sort in the order they were made.
    constexpr std::size_t kFiles = 2200;
    for (std::size_t i = 0; i < kFiles; ++i) {
        song_file(folder / (std::string(200, 'x') + std::to_string(10000 + i) + ".mp3"));
    }
    // Caps the database at its current size plus 375 pages. The walk then runs out of room
    // partway: past at least one commit batch, but before all 2200 songs.
    rig.with_library([](library::Library& lib) {
        const std::int64_t pages = **test::connection(lib).query_integer("PRAGMA page_count");
        return *test::execute(lib, "PRAGMA max_page_count = " + std::to_string(pages + 375));
    });

    EXPECT_EQ(rig.err("open_folder", {{"folder", folder.string()}}), "db-failed");
    EXPECT_EQ(rig.generation(), 0u);
    EXPECT_EQ(rig.setting(kLastFolder), std::nullopt);
    const auto kept = rig.with_library([](library::Library& lib) {
        // The failure must leave no transaction open behind it.
        EXPECT_FALSE(test::connection(lib).in_transaction());
        return *test::songs_where(lib, "ORDER BY id");
    });
    // The start of the folder in scan order, at least the first batch.
    ASSERT_GE(kept.size(), kSongsPerCommit);
    ASSERT_LT(kept.size(), kFiles);
    // Titles must run 10000, 10001, … in id order: for example kept[0] ends in 10000 and kept[5]
    // in 10005, so what survives is an unbroken prefix of the walk.
    for (std::size_t i = 0; i < kept.size(); ++i) {
        EXPECT_EQ(kept[i].title, std::string(200, 'x') + std::to_string(10000 + i));
    }
}

// Real recordings, from opening the folder to moving it.
TEST(ImportEndToEnd, OpenShowExportImportAndMove) {
    // Needs the sox program; the different lengths and tones give each recording its own bytes and
    // fingerprint.
    AppRig rig;
    const fs::path music = rig.dir / "music";
    test::sox_file(music / "The Band/one.wav", 0.2, 440);
    test::sox_file(music / "The Band/two.flac", 0.3, 550);
    test::sox_file(music / "The Band/three.mp3", 0.4, 660);
    test::sox_file(music / "Song Folder/original.flac", 0.2, 330);
    // Five files yield four songs: Song Folder is shown as one song, and its export entry is
    // original.flac, while the stems file under it adds no fifth item.
    test::sox_file(music / "Song Folder/stems/drums.wav", 0.2, 220);

    EXPECT_EQ(rig.ok("open_folder", {{"folder", music.string()}}), 4);
    const Json list = rig.ok("playlist");
    EXPECT_EQ(list["name"], "music");  // unsaved, named after the folder
    EXPECT_EQ(list_name(rig), "music");
    EXPECT_EQ(list["folder"], music.string());
    ASSERT_EQ(list["items"].size(), 4u);
    std::vector<std::string> shown;
    // An item with a null artist is shown by its title alone; otherwise it is shown as artist /
    // title.
    for (const Json& item : list["items"]) {
        shown.push_back(item["artist"].is_null() ? item["title"].get<std::string>()
                                                 : item["artist"].get<std::string>() + " / " +
                                                       item["title"].get<std::string>());
        EXPECT_FALSE(item["original_missing"].get<bool>());
    }
    EXPECT_EQ(shown, (std::vector<std::string>{"Song Folder", "The Band / one", "The Band / three",
                                               "The Band / two"}));
    const std::vector<std::int64_t> ids = rig.open_order();

    const fs::path exported = rig.dir / "lists/Rehearsal.m3u8";
    fs::create_directories(exported.parent_path());
    // The export is extended M3U: each entry is an EXTINF line with duration -1 and "artist -
    // title", then the file's absolute path.
    EXPECT_EQ(rig.ok("export_playlist", {{"path", exported.string()}}), 4);
    EXPECT_EQ(test::read_file(exported),
              "#EXTM3U\n#EXTINF:-1,Song Folder\n" + (music / "Song Folder/original.flac").string() +
                  "\n#EXTINF:-1,The Band - one\n" + (music / "The Band/one.wav").string() +
                  "\n#EXTINF:-1,The Band - three\n" + (music / "The Band/three.mp3").string() +
                  "\n#EXTINF:-1,The Band - two\n" + (music / "The Band/two.flac").string() + "\n");

    rig.ok("close_playlist");
    // Importing the exported list after closing gives a list named after the file's stem, holding
    // the same ids in the same order, so the songs were matched, not added again.
    EXPECT_EQ(rig.ok("import_playlist", {{"path", exported.string()}}), 4);
    EXPECT_EQ(list_name(rig), "Rehearsal");
    EXPECT_EQ(rig.open_order(), ids);

    // Moved elsewhere and opened again: the same songs follow their files.
    const fs::path moved = rig.dir / "moved music";
    // The whole folder is renamed, so every stored original path goes stale at once.
    fs::rename(music, moved);
    EXPECT_EQ(rig.ok("open_folder", {{"folder", moved.string()}}), 4);
    EXPECT_EQ(rig.open_order(), ids);
    const auto songs = rig.open_songs();
    // songs[1] is The Band / one; its original path now points into the moved folder.
    EXPECT_EQ(songs[1].original_path, (moved / "The Band/one.wav").string());
    // The library still holds four songs: reopening adds no new ones.
    EXPECT_EQ(rig.with_library([](library::Library& lib) { return lib.songs()->size(); }), 4u);
}

// Covers an empty path list, paths that add nothing, and a folder walk that meets a file added in
// the same call.
TEST(AddToPlaylist, CountsAddedAndDuplicates) {
    AppRig rig;
    const fs::path folder = rig.dir / "add";
    const fs::path inside = song_file(folder / "The Artist/Tune.mp3");
    song_file(folder / "The Artist/Another.mp3");
    fs::create_directories(rig.dir / "no audio");
    write_file(rig.dir / "list.m3u", inside.string() + "\n");
    test::fifo(rig.dir / "pipe.mp3");

    const Json nothing = {{"added", 0}, {"duplicates", 0}};
    EXPECT_EQ(rig.ok("add_to_playlist", {{"paths", Json::array()}}), nothing);
    EXPECT_EQ(rig.generation(), 1u);  // bumped even so
    // A list file, a folder with no audio, a FIFO named like an mp3 and a missing path each add
    // nothing; the call still succeeds.
    EXPECT_EQ(rig.ok("add_to_playlist",
                     {{"paths",
                       {(rig.dir / "list.m3u").string(), (rig.dir / "no audio").string(),
                        (rig.dir / "pipe.mp3").string(), (rig.dir / "missing.mp3").string()}}}),
              nothing);

    // The folder yields Tune and Another; inside is Tune once more, so it counts as one duplicate.
    const Json both = rig.ok("add_to_playlist", {{"paths", {folder.string(), inside.string()}}});
    EXPECT_EQ(both.dump(), R"({"added":2,"duplicates":1})");
    // Three add_to_playlist calls so far, each bumping the generation once.
    EXPECT_EQ(rig.generation(), 3u);
    const auto songs = rig.open_songs();
    ASSERT_EQ(songs.size(), 2u);
    // Named the first time, from the folder walk: the artist comes from below the root.
    EXPECT_EQ(songs[1].title, "Tune");
    EXPECT_EQ(songs[1].artist, "The Artist");

    // A song the list already holds is not added again; it is counted as a duplicate.
    EXPECT_EQ(rig.ok("add_to_playlist", {{"paths", {inside.string()}}}).dump(),
              R"({"added":0,"duplicates":1})");
}

// The system reads a path only up to a NUL byte, which would make such a path name another
// file or folder: a known song would be moved to the name holding the NUL.
TEST(ImportCommands, PathsHoldingANulNameNothing) {
    AppRig rig;
    const fs::path folder = rig.dir / "music";
    const fs::path a = song_file(folder / "a.mp3");
    EXPECT_EQ(rig.ok("add_to_playlist", {{"paths", {a.string()}}}).dump(),
              R"({"added":1,"duplicates":0})");
    const std::vector<library::Song> before = rig.open_songs();
    const std::int64_t list = rig.open_list();
    const std::uint64_t generation = rig.generation();

    const std::string nul(1, '\0');
    // Each path names a real file or folder up to the NUL; neither may add anything or give the
    // known song the name holding the NUL.
    const Json paths = {a.string() + nul + "other.mp3", folder.string() + nul + "other"};
    EXPECT_EQ(rig.ok("add_to_playlist", {{"paths", paths}}).dump(),
              R"({"added":0,"duplicates":0})");
    EXPECT_EQ(rig.err("open_folder", {{"folder", folder.string() + nul + "other"}}),
              "not-a-folder");

    EXPECT_EQ(rig.open_list(), list);
    EXPECT_EQ(rig.generation(), generation + 1);  // the addition only
    EXPECT_EQ(rig.setting(kLastFolder), std::nullopt);
    const std::vector<library::Song> after = rig.open_songs();
    ASSERT_EQ(after.size(), 1u);
    // The song's stored path is unchanged.
    EXPECT_EQ(after[0].original_path, before[0].original_path);
}

TEST(AddToPlaylist, ALibraryFailureEndsItWithoutABump) {
    AppRig rig;
    song_file(rig.dir / "a.mp3");
    song_file(rig.dir / "b.mp3");
    rig.with_library([](library::Library& lib) {
        // The trigger refuses only the song titled b, so a is stored before the walk fails.
        return *test::execute(lib,
                              "CREATE TRIGGER refuse BEFORE INSERT ON songs WHEN NEW.title = 'b' "
                              "BEGIN SELECT RAISE(ABORT, 'no'); END");
    });
    EXPECT_EQ(rig.err("add_to_playlist", {{"paths", {rig.dir.path().string()}}}), "db-failed");
    EXPECT_EQ(rig.generation(), 0u);
    EXPECT_EQ(titles(rig.open_songs()), std::vector<std::string>{"a"});  // what came before stays
}

// A ListMembers loaded once goes stale when another command removes the song. refresh rereads it,
// after which append_unless_held appends the song once and answers false the second time.
TEST(ListMembers, SeesWhatOthersChangedMeanwhile) {
    AppRig rig;
    const fs::path a = song_file(rig.dir / "a.mp3");
    rig.ok("add_to_playlist", {{"paths", {a.string()}}});
    const std::int64_t song = rig.open_order().at(0);
    auto members = rig.with_library(
        [&](library::Library& lib) { return *ListMembers::load(lib, *lib.open_playlist()); });
    EXPECT_TRUE(members.contains(song));
    rig.ok("remove_from_playlist", {{"song", song}});
    rig.with_library([&](library::Library& lib) {
        EXPECT_TRUE(members.refresh(lib).has_value());
        EXPECT_FALSE(members.contains(song));
        EXPECT_EQ(members.append_unless_held(lib, song), true);
        EXPECT_EQ(members.append_unless_held(lib, song), false);
        return 0;
    });
    // The list ends with a single entry, which shows the second append wrote nothing.
    EXPECT_EQ(rig.open_order(), std::vector<std::int64_t>{song});
}

TEST(ImportPlaylist, NamedAfterTheListFile) {
    AppRig rig;
    song_file(rig.dir / "songs/a.mp3");
    // Relative lines are found next to the list file; gone.mp3 has no file yet but still counts,
    // giving 2 entries.
    write_file(rig.dir / "Rehearsal.m3u8", "#EXTM3U\nsongs/a.mp3\nsongs/gone.mp3\n");
    EXPECT_EQ(rig.ok("import_playlist", {{"path", (rig.dir / "Rehearsal.m3u8").string()}}), 2);
    EXPECT_EQ(list_name(rig), "Rehearsal");
    EXPECT_EQ(rig.generation(), 1u);
    const auto songs = rig.open_songs();
    ASSERT_EQ(songs.size(), 2u);
    // The second entry is a placeholder with no file behind it.
    EXPECT_TRUE(rig.ok("playlist")["items"][1]["original_missing"].get<bool>());

    // The missing file turns up: adding it adopts the placeholder.
    song_file(rig.dir / "elsewhere/gone.mp3");
    rig.ok("add_to_playlist", {{"paths", {(rig.dir / "elsewhere/gone.mp3").string()}}});
    // The added file fills the placeholder: the order keeps the same two ids, and no third song
    // appears.
    EXPECT_EQ(rig.open_order(), (std::vector<std::int64_t>{songs[0].id, songs[1].id}));
    EXPECT_FALSE(rig.ok("playlist")["items"][1]["original_missing"].get<bool>());
}

// A list line holding a NUL names no file: its placeholder shows as missing, though a file
// has the name before the NUL.
TEST(ImportPlaylist, ALineHoldingANulIsMissing) {
    AppRig rig;
    song_file(rig.dir / "a.mp3");
    // The explicit length of 12 keeps the NUL and the text after it; without it, the string would
    // end at the NUL.
    write_file(rig.dir / "set.m3u", std::string("a.mp3\0b.mp3\n", 12));
    EXPECT_EQ(rig.ok("import_playlist", {{"path", (rig.dir / "set.m3u").string()}}), 1);
    EXPECT_TRUE(rig.ok("playlist")["items"][0]["original_missing"].get<bool>());
}

TEST(ImportPlaylist, Failures) {
    AppRig rig;
    // A lone \xe9 byte is not valid UTF-8, and the list is refused with read-failed.
    write_file(rig.dir / "latin1.m3u", "Caf\xe9.mp3\n");
    EXPECT_EQ(rig.err("import_playlist", {{"path", (rig.dir / "latin1.m3u").string()}}),
              "read-failed");
    write_file(rig.dir / "ok.m3u", "x.mp3\n");
    rig.with_library([](library::Library& lib) {
        return *test::execute(
            lib,
            "CREATE TRIGGER refuse BEFORE INSERT ON songs BEGIN SELECT RAISE(ABORT, 'no'); END");
    });
    EXPECT_EQ(rig.err("import_playlist", {{"path", (rig.dir / "ok.m3u").string()}}), "db-failed");
    EXPECT_EQ(rig.generation(), 0u);
    EXPECT_EQ(list_name(rig), "ok");  // the new list stays, empty
    EXPECT_TRUE(rig.open_order().empty());
}

// HOME is pointed into the rig, so whether a Music folder exists is under the test's control.
// rig.shell records each dialog's start folder and filter, and returns the answer set on it.
TEST(Pickers, StartFoldersFiltersAndAnswers) {
    AppRig rig;
    test::ScopedEnv home;
    home.set("HOME", (rig.dir / "home").string());
    // No music folder and nothing opened yet: the dialog's own default.
    EXPECT_EQ(rig.ok("pick_folder"), nullptr);
    fs::create_directories(rig.dir / "home/Music");
    EXPECT_EQ(rig.ok("pick_files"), Json::array());  // cancelled: never null
    // The stored last folder /gone does not exist, yet the next folder picker still starts there.
    rig.with_library(
        [](library::Library& lib) { return lib.set_setting(kLastFolder, "/gone").has_value(); });
    rig.shell.folder_answer = rig.dir / "chosen";
    EXPECT_EQ(rig.ok("pick_folder"), (rig.dir / "chosen").string());
    test::poison(rig.app->library);
    // The empty answer is dropped, and the other two keep their order; this holds even after
    // poison.
    rig.shell.files_answer = {rig.dir / "b.flac", "", rig.dir / "a.mp3"};
    EXPECT_EQ(rig.ok("pick_files"),
              (Json{(rig.dir / "b.flac").string(), (rig.dir / "a.mp3").string()}));
    rig.shell.file_answer = rig.dir / "set.m3u";
    EXPECT_EQ(rig.ok("pick_playlist_file"), (rig.dir / "set.m3u").string());

    const std::vector<std::optional<fs::path>> starts = {std::nullopt, rig.dir / "home/Music",
                                                         fs::path("/gone"), rig.dir / "home/Music"};
    EXPECT_EQ(rig.shell.starts, starts);
    // Three filters were recorded; the first is the song picker's and the third the playlist
    // picker's.
    ASSERT_EQ(rig.shell.filters.size(), 3u);
    EXPECT_EQ(rig.shell.filters[0].label, "música");
    EXPECT_EQ(rig.shell.filters[0].extensions,
              (std::vector<std::string>{"webm", "opus", "ogg", "oga", "m4a", "mp4", "mp3", "flac",
                                        "wav", "aac", "aiff", "aif", "alac"}));
    EXPECT_EQ(rig.shell.filters[2].label, "playlist");
    EXPECT_EQ(rig.shell.filters[2].extensions, (std::vector<std::string>{"m3u", "m3u8"}));
}

// abrir_arquivos skips a folder named like an mp3, a missing file and a plain folder, and answers
// an empty Abertas, leaving the open list alone. Given a song, a missing file and a list, the new
// list is named after the first file. listed.flac is found relative to set.m3u, and the song also
// named in the list is not held twice.
TEST(AbrirArquivos, KeepsRegularSongAndListFiles) {
    AppRig rig;
    const fs::path first = song_file(rig.dir / "First Song.mp3");
    const fs::path listed = song_file(rig.dir / "sub/listed.flac");
    write_file(rig.dir / "set.m3u", "sub/listed.flac\n" + first.string() + "\n");
    fs::create_directories(rig.dir / "folder.mp3");
    const std::int64_t before = rig.open_list();

    auto run = [&](const std::vector<fs::path>& paths) {
        return rig.with_library([&](library::Library& lib) { return abrir_arquivos(lib, paths); });
    };
    EXPECT_EQ(run({rig.dir / "folder.mp3", rig.dir / "missing.mp3", rig.dir.path()}), Abertas{});
    EXPECT_EQ(rig.open_list(), before);

    const Abertas opened = run({first, rig.dir / "missing.mp3", rig.dir / "set.m3u"});
    EXPECT_EQ(list_name(rig), "First Song");
    EXPECT_EQ(titles(rig.open_songs()), (std::vector<std::string>{"First Song", "listed"}));
    EXPECT_EQ(rig.open_songs()[1].original_path, listed.string());
    // Two songs placed, and the first to play is First Song.
    EXPECT_EQ(opened, (Abertas{2, rig.open_order()[0]}));
}

// Files from outside come with no click that could confirm throwing away a list nobody saved:
// an unsaved list with songs takes them at its end, and keeps its name. A saved or an empty
// list is replaced by one named after the first file.
TEST(AbrirArquivos, AnUnsavedListWithSongsTakesThemAndAnyOtherListIsReplaced) {
    AppRig rig;
    const fs::path a = song_file(rig.dir / "A.mp3");
    const fs::path b = song_file(rig.dir / "B.mp3");
    const fs::path c = song_file(rig.dir / "C.mp3");
    const fs::path d = song_file(rig.dir / "lists/D.mp3");
    write_file(rig.dir / "lists/set.m3u", "D.mp3\n" + a.string() + "\n");
    auto run = [&](const std::vector<fs::path>& paths) {
        return rig.with_library([&](library::Library& lib) { return abrir_arquivos(lib, paths); });
    };
    auto song_of = [&](const fs::path& file) {
        for (const library::Song& song : rig.open_songs()) {
            if (song.original_path == file.string()) return song.id;
        }
        return std::int64_t{-1};
    };

    // One starting list, the files handed in, and what the list, its name, the placed count and
    // the song to play must be afterwards.
    struct Case {
        const char* open_list;  // what the open list is before
        std::vector<fs::path> handed;
        std::vector<std::string> titles_after;
        std::string name_after;
        std::uint64_t placed;
        fs::path first;  // the song to play
    };
    const std::vector<Case> cases = {
        {"empty", {a, b}, {"A", "B"}, "A", 2, a},
        {"unsaved A B", {c, a}, {"A", "B", "C"}, "Rehearsal", 1, c},
        {"unsaved A B", {rig.dir / "lists/set.m3u", b}, {"A", "B", "D"}, "Rehearsal", 1, d},
        // Only songs it holds already: nothing appended, and the first of them is played.
        {"unsaved A B", {b, a}, {"A", "B"}, "Rehearsal", 0, b},
        {"saved A B", {c}, {"C"}, "C", 1, c},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.open_list);
        const std::string before(k.open_list);
        rig.with_library([&](library::Library& lib) {
            // Each case starts a fresh unsaved list named Rehearsal. It fills it with A and B
            // unless the case is empty, and saves it as Gig for the saved case.
            const std::int64_t list = *lib.start_open_playlist("Rehearsal");
            if (before == "empty") return;
            for (const fs::path& file : {a, b}) {
                const auto song =
                    lib.add_song_from_file(file.string(), *library::fingerprint::of_file(file),
                                           library::naming::from_path(file));
                ASSERT_TRUE(lib.append_to_set_list(list, *song));
            }
            if (before == "saved A B") {
                ASSERT_TRUE(lib.save_set_list_as(list, "Gig"));
            }
        });
        const std::int64_t list_before = rig.open_list();
        const Abertas opened = run(k.handed);
        EXPECT_EQ(titles(rig.open_songs()), k.titles_after);
        EXPECT_EQ(list_name(rig), k.name_after);
        EXPECT_EQ(opened.placed, k.placed);
        // song_of answers -1 when no song in the open list has that file, so a wrong or missing
        // first song fails the check.
        EXPECT_EQ(opened.first, song_of(k.first));
        if (before == "saved A B") {
            // The saved list survives, whole.
            const auto kept = rig.with_library(
                [&](library::Library& lib) { return *lib.set_list_songs(list_before); });
            EXPECT_EQ(titles(kept), (std::vector<std::string>{"A", "B"}));
            // The saved list is deleted so that it cannot affect the cases after it.
            rig.with_library(
                [&](library::Library& lib) { ASSERT_TRUE(lib.delete_set_list(list_before)); });
        }
    }
}

}  // namespace
}  // namespace sonterra::app
