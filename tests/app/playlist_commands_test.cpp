/*
 * Tests of the playlist commands, which an AppRig runs by name, checking each answer's JSON, the
 * library rows behind it, the shell's save-dialog calls and the rig's generation counter. The
 * helpers add songs through the page's own command, then read or change rows straight in the
 * library through with_library, so a test can set up states the commands alone would not make.
 * Within these tests, each successful command that changes the open list moves the generation by
 * exactly one. A failed command, or one naming an unknown song, leaves the generation where it
 * was. Several tests poison the library lock to see which commands still answer.
 */
#include <gtest/gtest.h>

#include "app/import/scan.h"
#include "core/instrument.h"
#include "import_fixtures.h"
#include "library/library.h"
#include "support/app_rig.h"
#include "support/library_access.h"

namespace sonterra::app {
namespace {

namespace fs = std::filesystem;
using test::AppRig;
using test::song_file;

// Songs added by the page's own command, in order; gives their ids.
std::vector<std::int64_t> add_songs(AppRig& rig, const std::vector<std::string>& names) {
    // The paths are built under rig.dir/songs by song_file. The ids come back from open_order, so
    // they follow the open list, which here is the order of the names.
    Json paths = Json::array();
    for (const std::string& n : names) paths.push_back(song_file(rig.dir / "songs" / n).string());
    rig.ok("add_to_playlist", {{"paths", paths}});
    return rig.open_order();
}

// This writes separation_state directly with SQL, bypassing every command, so that a test can make
// songs look queued or running. Whether the statement succeeded is returned to with_library and
// then dropped.
void set_state(AppRig& rig, std::int64_t id, std::string_view state) {
    rig.with_library([&](library::Library& lib) {
        return test::touch(lib, "UPDATE songs SET separation_state = ?2 WHERE id = ?1", id, {state})
            .has_value();
    });
}

// Both dereferences assume that the lookup succeeded and found the song, so this is only called
// with ids that exist.
library::Song song(AppRig& rig, std::int64_t id) {
    return rig.with_library([&](library::Library& lib) { return **lib.song(id); });
}

// A fresh database answers with the empty shape. With the library lock poisoned, the command still
// answers with that shape instead of failing.
TEST(PlaylistCommand, FreshDatabaseAndPoisonedLock) {
    AppRig rig;
    const std::string empty =
        R"({"saved":false,"name":null,"folder":null,"items":[],"autoplay":false,)"
        R"("autoplay_song":null,"not_opened":[]})";
    EXPECT_EQ(rig.ok("playlist").dump(), empty);
    // The open list row was made on the way.
    EXPECT_TRUE(rig.setting("open_playlist").has_value());

    // Autoplay is set before poisoning so the test can see that the poisoned read does not consume
    // it. Compare the second read in the next test, which does clear it.
    rig.app->autoplay.store(7);
    test::poison(rig.app->library);
    EXPECT_EQ(rig.ok("playlist").dump(), empty);
    EXPECT_EQ(rig.app->autoplay.load(), 7);  // left alone
    EXPECT_EQ(rig.ok("saved_playlists"), Json::array());
}

// One playlist read shows durations, stem presence, missing originals and a one-time autoplay
// report.
TEST(PlaylistCommand, ItemsAutoplayAndTheDisk) {
    AppRig rig;
    const auto ids = add_songs(rig, {"Band - First.mp3", "second.mp3"});
    rig.with_library([&](library::Library& lib) {
        // 441000 frames at 44100 Hz gives the 10.0 in duration_seconds below.
        EXPECT_TRUE(lib.set_audio_facts(ids[0], 441000, 44100).has_value());
        EXPECT_TRUE(
            test::touch(lib, "UPDATE songs SET folder = ?2 WHERE id = ?1", ids[0], {"First"})
                .has_value());
        return 0;
    });
    // Empty files are enough: presence of a file for every instrument is what makes the song count
    // as separated.
    for (core::Instrument i : core::Instrument::ALL) {
        test::write_file(rig.dir / "instruments/First" / (std::string(i.key()) + ".opus"), "");
    }
    // Removing the file from disk leaves the song in the list, now flagged original_missing.
    fs::remove(rig.dir / "songs/Band - First.mp3");
    rig.app->autoplay.store(ids[1]);

    const Json list = rig.ok("playlist");
    EXPECT_TRUE(list["autoplay"].get<bool>());
    EXPECT_EQ(list["autoplay_song"], ids[1]);
    // "Band - First.mp3" splits into artist "Band" and title "First", with name_inferred true
    // because the name came from the file name.
    EXPECT_EQ(list["items"][0].dump(),
              R"({"id":)" + std::to_string(ids[0]) +
                  R"(,"artist":"Band","title":"First","separated":true,"name_inferred":true,)"
                  R"("duration_seconds":10.0,"original_missing":true})");
    EXPECT_EQ(list["items"][1]["separated"], false);
    EXPECT_EQ(list["items"][1]["duration_seconds"], nullptr);
    EXPECT_EQ(list["items"][1]["original_missing"], false);
    // The first read consumed the autoplay request, so the second reports false and null.
    const Json again = rig.ok("playlist");
    EXPECT_FALSE(again["autoplay"].get<bool>());
    EXPECT_EQ(again["autoplay_song"], nullptr);

    // A stem missing: not separated.
    fs::remove(rig.dir / "instruments/First/piano.opus");
    EXPECT_FALSE(rig.ok("playlist")["items"][0]["separated"].get<bool>());
}

// The name the header shows: a saved list's own; an unsaved list's, which it took from what
// filled it; none for a list started without one.
TEST(PlaylistCommand, NamesTheOpenListByWhatFilledIt) {
    // Each way of filling the open list gives it a name: opening a folder, importing an .m3u file,
    // or saving. Closing the list goes back to no name.
    AppRig rig;
    fs::create_directories(rig.dir / "Rehearsal");
    test::write_file(rig.dir / "Set Two.m3u", "");
    const auto name = [&] { return rig.ok("playlist")["name"]; };

    EXPECT_EQ(name(), nullptr);
    rig.ok("open_folder", {{"folder", (rig.dir / "Rehearsal").string()}});
    EXPECT_EQ(name(), "Rehearsal");
    rig.ok("import_playlist", {{"path", (rig.dir / "Set Two.m3u").string()}});
    EXPECT_EQ(name(), "Set Two");
    rig.ok("save_playlist", {{"name", "Gig"}});
    EXPECT_EQ(name(), "Gig");
    rig.ok("close_playlist");
    EXPECT_EQ(name(), nullptr);
    // A saved list may be called like the default; the default numbered is still no name.
    rig.ok("save_playlist", {{"name", "sem título"}});
    EXPECT_EQ(name(), "sem título");
    rig.ok("close_playlist");
    // The fresh open list gets the default name numbered past the taken one, "sem título (2)".
    // Because the list is unsaved and started empty, the header still shows no name.
    EXPECT_EQ(rig.with_library(
                  [](library::Library& lib) { return *lib.set_list_name(*lib.open_playlist()); }),
              "sem título (2)");
    EXPECT_EQ(name(), nullptr);
}

TEST(PlaylistCommand, NamesThatOpenedNothingAreToldOnce) {
    // The list is filled directly under the lock, so the first playlist read hands it over and
    // empties it.
    AppRig rig;
    *rig.app->not_opened.lock_anyway() = {"gone.mp3", "Albums/"};
    EXPECT_EQ(rig.ok("playlist")["not_opened"], (Json{"gone.mp3", "Albums/"}));
    EXPECT_EQ(rig.ok("playlist")["not_opened"], Json::array());
}

// Clearing returns the count removed (3), puts a queued song back to None and moves the generation
// once.
TEST(PlaylistCommands, ClearCloseMoveAndRemove) {
    AppRig rig;
    auto ids = add_songs(rig, {"a.mp3", "b.mp3", "c.mp3"});
    set_state(rig, ids[1], "queued");
    std::uint64_t g = rig.generation();
    EXPECT_EQ(rig.ok("clear_playlist"), 3);
    EXPECT_TRUE(rig.open_order().empty());
    EXPECT_EQ(song(rig, ids[1]).separation_state, library::SeparationState::None);
    EXPECT_EQ(rig.generation(), ++g);

    // A song standing twice: only its first entry goes.
    rig.with_library([&](library::Library& lib) {
        // The open list is filled directly so that ids[0] can stand twice, which the add command
        // may not allow.
        const std::int64_t list = *lib.open_playlist();
        for (std::int64_t id : {ids[0], ids[1], ids[0], ids[2]}) {
            EXPECT_TRUE(lib.append_to_set_list(list, id).has_value());
        }
        return 0;
    });
    set_state(rig, ids[0], "queued");
    set_state(rig, ids[2], "running");
    // Only the first ids[0] goes, giving [ids1, ids0, ids2]. Its queued separation is dropped even
    // though the song is still in the list.
    EXPECT_EQ(rig.ok("remove_from_playlist", {{"song", ids[0]}}).dump(),
              R"({"dequeued":true,"still_running":false})");
    EXPECT_EQ(rig.open_order(), (std::vector<std::int64_t>{ids[1], ids[0], ids[2]}));
    EXPECT_EQ(song(rig, ids[0]).separation_state, library::SeparationState::None);
    // A running separation is not dequeued; the answer reports it as still running instead.
    EXPECT_EQ(rig.ok("remove_from_playlist", {{"song", ids[2]}}).dump(),
              R"({"dequeued":false,"still_running":true})");
    g = rig.generation();
    // An unknown song changes nothing: both flags are false, the move answers null, and the
    // generation stays at g.
    EXPECT_EQ(rig.ok("remove_from_playlist", {{"song", 999}}).dump(),
              R"({"dequeued":false,"still_running":false})");
    EXPECT_EQ(rig.ok("move_in_playlist", {{"song", 999}, {"to", 0}}), nullptr);
    EXPECT_EQ(rig.generation(), g);

    // A target past the end puts the song last. From [ids1, ids0], the order becomes [ids0, ids1].
    EXPECT_EQ(rig.ok("move_in_playlist", {{"song", ids[1]}, {"to", 99}}), nullptr);
    EXPECT_EQ(rig.open_order(), (std::vector<std::int64_t>{ids[0], ids[1]}));
    EXPECT_EQ(rig.generation(), g + 1);

    rig.ok("save_playlist", {{"name", "kept"}});
    EXPECT_EQ(rig.ok("close_playlist"), nullptr);
    EXPECT_TRUE(rig.open_order().empty());
    EXPECT_EQ(rig.ok("saved_playlists").size(), 1u);  // a saved list survives closing
    // A missing argument is reported with the key's name, before the command does anything.
    EXPECT_EQ(rig.err("move_in_playlist", {{"song", 1}}),
              "invalid args `to` for command `move_in_playlist`: missing required key to");
}

// Names are trimmed, and a blank artist is stored as none. Any rename, even with an inferred name,
// clears name_inferred.
TEST(PlaylistCommands, RenameSong) {
    AppRig rig;
    const auto ids = add_songs(rig, {"x.mp3"});
    const std::uint64_t g = rig.generation();
    // A title of only whitespace is refused as needs-a-name. The song and the generation are left
    // as they were.
    EXPECT_EQ(rig.err("rename_song", {{"id", ids[0]}, {"artist", "A"}, {"title", " \t "}}),
              "needs-a-name");
    EXPECT_EQ(song(rig, ids[0]).title, "x");
    EXPECT_EQ(rig.generation(), g);

    rig.ok("rename_song", {{"id", ids[0]}, {"artist", "  "}, {"title", "  New  "}});
    library::Song s = song(rig, ids[0]);
    EXPECT_EQ(s.title, "New");
    EXPECT_EQ(s.artist, std::nullopt);
    EXPECT_FALSE(s.name_inferred);
    rig.ok("rename_song", {{"id", ids[0]}, {"artist", " Who "}, {"title", "New"}});
    EXPECT_EQ(song(rig, ids[0]).artist, "Who");
    EXPECT_EQ(rig.generation(), g + 2);
    // An unknown id fails as db-failed and does not move the generation; the check at the end
    // still expects g + 2.
    EXPECT_EQ(rig.err("rename_song", {{"id", 999}, {"artist", nullptr}, {"title", "t"}}),
              "db-failed");
    // Without "artist" the command ends before it renames anything.
    EXPECT_EQ(rig.err("rename_song", {{"id", ids[0]}, {"title", "Other"}}),
              "invalid args `artist` for command `rename_song`: missing required key artist");
    EXPECT_EQ(song(rig, ids[0]).title, "New");
    EXPECT_EQ(song(rig, ids[0]).artist, "Who");
    EXPECT_EQ(rig.generation(), g + 2);
}

// Saved lists are named after trimming and must have unique names. They are listed by name, and
// opening one replaces an unsaved open list.
TEST(PlaylistCommands, SavedLists) {
    AppRig rig;
    add_songs(rig, {"x.mp3"});
    // A blank name is refused by the library, so the page reports db-failed rather than a taken
    // name.
    EXPECT_EQ(rig.err("save_playlist", {{"name", "   "}}), "db-failed");
    rig.ok("save_playlist", {{"name", " zebra "}});
    rig.ok("save_playlist", {{"name", "zebra"}});  // its own name again
    const std::int64_t zebra = rig.open_list();
    EXPECT_EQ(rig.ok("playlist")["name"], "zebra");
    EXPECT_TRUE(rig.ok("playlist")["saved"].get<bool>());

    rig.ok("close_playlist");
    // The page tells a name already taken from a library that failed.
    EXPECT_EQ(rig.err("save_playlist", {{"name", "zebra"}}), "name-taken");
    // The name is trimmed before the comparison, so " zebra" also collides with "zebra".
    EXPECT_EQ(rig.err("save_playlist", {{"name", " zebra"}}), "name-taken");
    rig.ok("save_playlist", {{"name", "Alpha"}});
    const std::int64_t alpha = rig.open_list();
    rig.ok("close_playlist");
    rig.ok("save_playlist", {{"name", "beta"}});
    const std::int64_t beta = rig.open_list();
    // The order is by name, not by id: zebra was saved first, yet it comes last.
    EXPECT_EQ(rig.ok("saved_playlists"),
              (Json{{alpha, "Alpha"}, {beta, "beta"}, {zebra, "zebra"}}));

    // Opening a saved list drops an unsaved open one and keeps saved ones.
    rig.ok("close_playlist");
    const std::int64_t unsaved = rig.open_list();
    const std::uint64_t g = rig.generation();
    rig.ok("open_saved_playlist", {{"id", zebra}});
    EXPECT_EQ(rig.open_list(), zebra);
    EXPECT_EQ(rig.open_order().size(), 1u);
    // The unsaved list's row is gone from set_lists, not just closed.
    EXPECT_EQ(rig.with_library([&](library::Library& lib) {
        return *test::connection(lib).query_integer("SELECT id FROM set_lists WHERE id = ?1",
                                                    {unsaved});
    }),
              std::nullopt);
    rig.ok("open_saved_playlist", {{"id", alpha}});
    EXPECT_EQ(rig.ok("saved_playlists").size(), 3u);
    // Opening the deleted unsaved list fails. Of the three calls, only the two successful opens
    // moved the generation, giving g + 2.
    EXPECT_EQ(rig.err("open_saved_playlist", {{"id", unsaved}}), "db-failed");
    EXPECT_EQ(rig.generation(), g + 2);

    rig.ok("delete_playlist", {{"id", alpha}});
    EXPECT_EQ(rig.ok("saved_playlists"), (Json{{beta, "beta"}, {zebra, "zebra"}}));
    EXPECT_NE(rig.open_list(), alpha);  // a new open list took the deleted one's place
}

// Each dialog suggests the open list's saved name plus ".m3u". When the list is unsaved, or the
// library is poisoned, it suggests "playlist.m3u". A cancelled dialog answers null.
TEST(PlaylistCommands, PickPlaylistSave) {
    AppRig rig;
    EXPECT_EQ(rig.ok("pick_playlist_save"), nullptr);
    rig.ok("save_playlist", {{"name", "Sunday Gig"}});
    rig.shell.file_answer = rig.dir / "out.m3u";
    EXPECT_EQ(rig.ok("pick_playlist_save"), (rig.dir / "out.m3u").string());
    test::poison(rig.app->library);
    rig.ok("pick_playlist_save");
    EXPECT_EQ(rig.shell.suggestions,
              (std::vector<std::string>{"playlist.m3u", "Sunday Gig.m3u", "playlist.m3u"}));
    EXPECT_EQ(rig.shell.filters.at(0).label, "playlist");
    EXPECT_EQ(rig.shell.filters.at(0).extensions, (std::vector<std::string>{"m3u", "m3u8"}));
}

TEST(ExportPlaylist, LinesLengthsAndFailures) {
    AppRig rig;
    const auto ids = add_songs(rig, {"Band - Song.mp3", "lonely.mp3", "half.mp3"});
    rig.with_library([&](library::Library& lib) {
        EXPECT_TRUE(lib.set_audio_facts(ids[0], 441000, 44100).has_value());
        // 66150 / 44100 is 1.5 s, which appears as 2 in the #EXTINF line below.
        EXPECT_TRUE(lib.set_audio_facts(ids[2], 66150, 44100).has_value());  // 1.5 s
        // The newline in the title becomes a space in the #EXTINF line. This song has no audio
        // facts, so its length is written as -1.
        EXPECT_TRUE(lib.rename_song(ids[1], std::nullopt, "Lonely\nTitle").has_value());
        return 0;
    });
    const fs::path out = rig.dir / "out.m3u";
    // The 10000 leftover bytes must be gone afterwards: the file is truncated, not appended to.
    test::write_file(out, std::string(10000, '#'));  // truncated, not appended to
    EXPECT_EQ(rig.ok("export_playlist", {{"path", out.string()}}), 3);
    const std::string songs = (rig.dir / "songs").string();
    EXPECT_EQ(test::read_file(out), "#EXTM3U\n#EXTINF:10,Band - Song\n" + songs +
                                        "/Band - Song.mp3\n#EXTINF:-1,Lonely Title\n" + songs +
                                        "/lonely.mp3\n#EXTINF:2,half\n" + songs + "/half.mp3\n");
    EXPECT_EQ(rig.err("export_playlist", {{"path", (rig.dir / "no/such/folder.m3u").string()}}),
              "write-failed");
    // The system would read the name up to the NUL and write that file instead.
    const fs::path beside = rig.dir / "beside";
    fs::create_directories(beside);
    const std::string with_nul = (beside / "out.m3u").string() + std::string(1, '\0') + ".evil";
    // The path with a NUL is refused, and nothing is written beside it.
    EXPECT_EQ(rig.err("export_playlist", {{"path", with_nul}}), "write-failed");
    EXPECT_TRUE(fs::is_empty(beside));
    test::poison(rig.app->library);
    // With the library poisoned, the export fails as library-gone rather than write-failed.
    EXPECT_EQ(rig.err("export_playlist", {{"path", out.string()}}), "library-gone");
}

}  // namespace
}  // namespace sonterra::app
