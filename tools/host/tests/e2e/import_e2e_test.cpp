// Getting songs in through the host: a folder of real recordings, the open list, M3U export
// and import through the native pickers, re-linking after the folder moved, and a drop.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "host_rig.h"

namespace sonterra::host::e2e {
namespace {

struct Expected {
    std::string path;  // below the music folder
    std::optional<std::string> artist;
    std::string title;
};

// In the order the walk sorts them; the hidden file and the stems beside an original are
// not songs.
const Expected kSongs[] = {
    {"03 - Band - Song (Official Video).mp3", "Band", "Song"},
    {"Band – Song [HD] (Live at the Arena).flac", "Band", "Song (Live at the Arena)"},
    {"Crew/Album/05 Tune.wav", "Crew", "05 Tune"},
    {"Duo - Demo/original.flac", "Duo", "Demo"},
};

std::string extinf_title(const Json& item) {
    return item["artist"].is_null()
               ? item["title"].get<std::string>()
               : item["artist"].get<std::string>() + " - " + item["title"].get<std::string>();
}

std::vector<std::int64_t> ids_of(const Json& playlist) {
    std::vector<std::int64_t> ids;
    for (const Json& item : playlist["items"]) ids.push_back(item["id"].get<std::int64_t>());
    return ids;
}

class ImportE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        music_ = sandbox_ / "music";
        double hz = 300;
        for (const Expected& song : kSongs) {
            // Three seconds each, of another tone, so that no two share a fingerprint.
            sox_tone(music_ / song.path, 3.0, hz += 37);
        }
        sox_tone(music_ / "Duo - Demo" / "stems" / "vocals.wav", 1.0, 200);
        sox_tone(music_ / ".hidden.mp3", 1.0, 250);
        // Named like a song, but opening it for reading would wait for a writer forever.
        ASSERT_EQ(::mkfifo((music_ / "stuck.mp3").c_str(), 0600), 0);
        host_.emplace(sandbox_);
        ASSERT_TRUE(host_->listening());
    }

    Json generation() { return host_->ok("player_state")["playlist_generation"]; }

    Sandbox sandbox_;
    fs::path music_;
    std::optional<Host> host_;
};

TEST_F(ImportE2E, FolderListExportImportAndRelinking) {
    Host& host = *host_;
    EXPECT_EQ(host.err("open_folder", {{"folder", (music_ / kSongs[0].path).string()}}),
              "not-a-folder");
    EXPECT_NE(sandbox_.crash_log().find("not-a-folder"), std::string::npos);

    const Json before = generation();
    ASSERT_EQ(host.ok("open_folder", {{"folder", music_.string()}}), 4);
    EXPECT_EQ(generation(), before.get<int>() + 1);

    Json list = host.ok("playlist");
    EXPECT_EQ(list["saved"], false);
    EXPECT_EQ(list["name"], "music");  // unsaved, named after the folder
    EXPECT_EQ(list["folder"], music_.string());
    ASSERT_EQ(list["items"].size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(kSongs[i].path);
        const Json& item = list["items"][i];
        EXPECT_EQ(item["artist"], kSongs[i].artist ? Json(*kSongs[i].artist) : Json());
        EXPECT_EQ(item["title"], kSongs[i].title);
        EXPECT_EQ(item["name_inferred"], true);
        EXPECT_EQ(item["separated"], false);
        EXPECT_EQ(item["original_missing"], false);
        EXPECT_EQ(item["duration_seconds"], nullptr);
    }
    const std::vector<std::int64_t> ids = ids_of(list);

    // Loading a song records its length, which the list and the export then show.
    const Json info = host.ok("load_song", {{"id", ids[1]}, {"pedido", 1}});
    EXPECT_EQ(info["frames"], 3 * 44100);
    EXPECT_EQ(host.ok("playlist")["items"][1]["duration_seconds"], 3.0);

    // Export to where the save dialog answers.
    const fs::path exported = sandbox_ / "lists" / "setlist.m3u";
    fs::create_directories(exported.parent_path());
    host.post("/test/dialogs", {{"pick_save", exported.string()}});
    EXPECT_EQ(host.ok("pick_playlist_save"), exported.string());
    const Json asked = host.get("/test/dialogs")["asked"];
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.back()["dialog"], "pick_save");
    EXPECT_EQ(asked.back().value("suggested_name", Json()), "playlist.m3u") << asked.dump();
    ASSERT_EQ(host.ok("export_playlist", {{"path", exported.string()}}), 4);
    std::string m3u = "#EXTM3U\n";
    for (std::size_t i = 0; i < 4; ++i) {
        m3u += "#EXTINF:" + std::string(i == 1 ? "3" : "-1") + "," +
               extinf_title(list["items"][i]) + "\n" + (music_ / kSongs[i].path).string() + "\n";
    }
    EXPECT_EQ(read_file(exported), m3u);
    EXPECT_EQ(host.err("export_playlist", {{"path", (sandbox_ / "no" / "such.m3u").string()}}),
              "write-failed");

    // Import it again through the open-file dialog: the same songs, in the same order.
    ASSERT_EQ(host.ok("close_playlist"), nullptr);
    EXPECT_TRUE(host.ok("playlist")["items"].empty());
    host.post("/test/dialogs", {{"pick_file", exported.string()}});
    EXPECT_EQ(host.ok("pick_playlist_file"), exported.string());
    ASSERT_EQ(host.ok("import_playlist", {{"path", exported.string()}}), 4);
    list = host.ok("playlist");
    EXPECT_EQ(ids_of(list), ids);
    EXPECT_EQ(list["items"][0]["title"], kSongs[0].title);
    const fs::path latin1 = sandbox_ / "lists" / "latin1.m3u";
    std::ofstream(latin1, std::ios::binary) << "#EXTM3U\n/m\xfasica/a.mp3\n";
    EXPECT_EQ(host.err("import_playlist", {{"path", latin1.string()}}), "read-failed");

    // The folder moves: the songs are missing until it is opened where it now is.
    const fs::path moved = sandbox_ / "moved music";
    fs::rename(music_, moved);
    for (const Json& item : host.ok("playlist")["items"]) EXPECT_EQ(item["original_missing"], true);
    ASSERT_EQ(host.ok("open_folder", {{"folder", moved.string()}}), 4);
    list = host.ok("playlist");
    EXPECT_EQ(ids_of(list), ids);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(list["items"][i]["original_missing"], false);
        EXPECT_EQ(list["items"][i]["title"], kSongs[i].title);
    }
    EXPECT_EQ(list["items"][1]["duration_seconds"], 3.0);
    const fs::path again = sandbox_ / "lists" / "again.m3u";
    ASSERT_EQ(host.ok("export_playlist", {{"path", again.string()}}), 4);
    EXPECT_NE(read_file(again).find("\n" + (moved / kSongs[2].path).string() + "\n"),
              std::string::npos);

    // A list in the form other players write: byte-order mark, CRLF, paths relative to it.
    const fs::path relative = moved / "Rehearsal.m3u8";
    std::ofstream(relative, std::ios::binary)
        << "\xEF\xBB\xBF#EXTM3U\r\n#EXTINF:200,Someone - Else\r\n"
        << kSongs[3].path << "\r\n\r\n"
        << kSongs[0].path << "\r\n";
    ASSERT_EQ(host.ok("import_playlist", {{"path", relative.string()}}), 2);
    list = host.ok("playlist");
    EXPECT_EQ(list["name"], "Rehearsal");
    EXPECT_EQ(ids_of(list), (std::vector<std::int64_t>{ids[3], ids[0]}));
    EXPECT_EQ(host.err("save_playlist", {{"name", "  "}}), "db-failed");
    ASSERT_EQ(host.ok("save_playlist", {{"name", "Rehearsal"}}), nullptr);
    EXPECT_EQ(host.ok("playlist")["name"], "Rehearsal");

    // A line break in a title never splits a line of the written list.
    ASSERT_EQ(
        host.ok("rename_song", {{"id", ids[3]}, {"artist", "Duo"}, {"title", "Two\r\nLines"}}),
        nullptr);
    const fs::path broken = sandbox_ / "lists" / "broken.m3u";
    ASSERT_EQ(host.ok("export_playlist", {{"path", broken.string()}}), 2);
    const std::string text = read_file(broken);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), 0) << text;
    EXPECT_TRUE(text.starts_with("#EXTM3U\n#EXTINF:-1,Duo - Two")) << text;
}

TEST_F(ImportE2E, ADropReportsItsStepsInOrder) {
    Host& host = *host_;
    ASSERT_EQ(host.ok("open_folder", {{"folder", music_.string()}}), 4);
    const fs::path fresh = sandbox_ / "elsewhere" / "New Band - Fresh.wav";
    sox_tone(fresh, 1.0, 900);
    const fs::path text = sandbox_ / "elsewhere" / "notes.txt";
    std::ofstream(text) << "not a song\n";
    const Json before = generation();

    EventStream events(host.port());
    auto drop = [&](const std::string& kind, const std::vector<fs::path>& paths) {
        Json list = Json::array();
        for (const fs::path& p : paths) list.push_back(p.string());
        const Json answer = host.post("/test/drop", {{"kind", kind}, {"paths", list}});
        EXPECT_EQ(answer, Json({{"ok", nullptr}})) << kind;
    };
    drop("entered", {text, fresh});
    drop("moved", {});
    drop("dropped", {fresh, music_ / kSongs[0].path, text});
    const std::vector<Event> dropped = {
        {"arrastando", true},
        {"arrastando", false},
        {"soltando", true},
        {"soltando", false},
        {"soltou", {{"added", 1}, {"duplicates", 1}}},
    };
    EXPECT_EQ(events.wait_for(dropped.size()), dropped);
    EXPECT_EQ(generation(), before.get<int>() + 1);
    const Json list = host.ok("playlist");
    ASSERT_EQ(list["items"].size(), 5u);
    EXPECT_EQ(list["items"][4]["artist"], "New Band");
    EXPECT_EQ(list["items"][4]["title"], "Fresh");

    // Nothing acceptable hovers; then the drag leaves. A drop of songs all in the list adds
    // nothing and bumps nothing.
    drop("entered", {text});
    drop("left", {});
    drop("dropped", {fresh});
    std::vector<Event> all = dropped;
    for (const Event& e : std::vector<Event>{{"arrastando", false},
                                             {"arrastando", false},
                                             {"arrastando", false},
                                             {"soltando", true},
                                             {"soltando", false},
                                             {"soltou", {{"added", 0}, {"duplicates", 1}}}}) {
        all.push_back(e);
    }
    EXPECT_EQ(events.wait_for(all.size()), all);
    EXPECT_EQ(generation(), before.get<int>() + 1);
}

}  // namespace
}  // namespace sonterra::host::e2e
