/*
 * Checks how the window's drag-and-drop events are handled by ao_evento_da_janela. Entered sends
 * "arrastando" with whether the paths look importable, Moved sends nothing, and Left clears it.
 * Dropped sends "arrastando false", "soltando true" and "soltando false", then "soltou" with the
 * added and duplicate counts once the import ends. DropShell records each event with the App's
 * playlist_generation at that moment, which shows where the counter rises. StateRegistry supplies
 * the App; without one, a drop adds nothing.
 */
#include "app/import/drop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <thread>

#include "app/setup.h"
#include "import_fixtures.h"
#include "library/library.h"
#include "support/app_rig.h"

namespace sonterra::app {
namespace {

namespace fs = std::filesystem;
using platform::DropEvent;
using test::song_file;

// Records each event with the change counter as it stood when the event went out.
class DropShell : public test::FakeShell {
  public:
    // generation is 0 whenever no app is attached to the shell.
    struct Seen {
        std::string event;
        std::string payload;
        std::uint64_t generation;
    };

    // Events may come from another thread, hence the lock and the notification waking
    // wait_for_soltou.
    void emit(const std::string& event, const std::string& payload) override {
        std::lock_guard lock(mutex);
        seen.push_back({event, payload, app ? app->playlist_generation.load() : 0});
        changed.notify_all();
    }

    // Waits for the n-th "soltou" of the test; false on a timeout.
    bool wait_for_soltou(std::size_t n = 1) {
        std::unique_lock lock(mutex);
        // Counts every "soltou" since seen was last cleared, so a test that does not clear it asks
        // for 2 on its second drop. After 20 seconds it gives false.
        return changed.wait_for(lock, std::chrono::seconds(20), [&] {
            std::size_t count = 0;
            for (const Seen& s : seen) count += s.event == "soltou";
            return count >= n;
        });
    }

    std::vector<std::string> texts() {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        for (const Seen& s : seen) out.push_back(s.event + " " + s.payload);
        return out;
    }

    std::shared_ptr<App> app;
    std::vector<Seen> seen;
    std::condition_variable changed;
};

struct DropRig {
    // The registry must manage the app for the handler to find it. The shell gets the same app so
    // that it can read its counter.
    DropRig() {
        registry.manage(app);
        shell.app = app;
    }
    void handle(DropEvent::Kind kind, std::vector<fs::path> paths = {}) {
        ao_evento_da_janela(shell, registry, DropEvent{kind, std::move(paths)});
    }
    std::vector<std::int64_t> open_order() { return base.open_order(); }

    // The state of a rig whose own dispatcher and shell these tests leave aside.
    test::AppRig base;
    // base is declared first, so it is built before dir and app, which are taken from it.
    const test::TempDir& dir = base.dir;
    DropShell shell;
    StateRegistry registry;
    std::shared_ptr<App> app = base.app;
};

TEST(DragOver, HighlightOnlyForSongsAndFolders) {
    DropRig rig;
    // Something counts as a song by its name, whether or not the file exists. A folder counts only
    // if it exists, and a list, even one naming songs, does not count.
    const fs::path mp3 = song_file(rig.dir / "song.mp3");
    test::write_file(rig.dir / "notes.txt", "x");
    test::write_file(rig.dir / "set.m3u", "song.mp3\n");
    fs::create_directories(rig.dir / "empty folder");
    struct Case {
        std::vector<fs::path> paths;
        const char* payload;
    };
    const Case cases[] = {
        {{mp3}, "true"},
        {{rig.dir / "notes.txt"}, "false"},
        {{rig.dir / "not there.mp3"}, "true"},  // by name alone
        {{rig.dir / "empty folder"}, "true"},
        {{rig.dir / std::string("empty folder\0x", 14)}, "false"},  // no folder of that name
        {{rig.dir / "set.m3u"}, "false"},
        {{rig.dir / "notes.txt", rig.dir / "set.m3u", mp3}, "true"},
        {{}, "false"},
    };
    for (const Case& c : cases) {
        rig.shell.seen.clear();
        // seen is cleared before each case, so exactly one event is compared.
        rig.handle(DropEvent::Kind::Entered, c.paths);
        EXPECT_EQ(rig.shell.texts(),
                  std::vector<std::string>{std::string("arrastando ") + c.payload});
    }
    rig.shell.seen.clear();
    rig.handle(DropEvent::Kind::Moved);
    EXPECT_TRUE(rig.shell.texts().empty());
    rig.handle(DropEvent::Kind::Left);
    EXPECT_EQ(rig.shell.texts(), std::vector<std::string>{"arrastando false"});
}

TEST(Drop, EventsInOrderAndTheCounterBetweenTheLastTwo) {
    DropRig rig;
    const fs::path songs = rig.dir / "songs";
    std::vector<fs::path> dropped = {song_file(songs / "one.mp3"), song_file(songs / "two.flac"),
                                     song_file(songs / "three.wav")};
    rig.handle(DropEvent::Kind::Dropped, dropped);
    ASSERT_TRUE(rig.shell.wait_for_soltou());
    EXPECT_EQ(rig.shell.texts(),
              (std::vector<std::string>{"arrastando false", "soltando true", "soltando false",
                                        R"(soltou {"added":3,"duplicates":0})"}));
    // The counter is still 0 at "soltando false" and 1 at "soltou", so it rises after the last
    // "soltando" and before the result goes out.
    EXPECT_EQ(rig.shell.seen[2].generation, 0u);
    EXPECT_EQ(rig.shell.seen[3].generation, 1u);
    EXPECT_EQ(rig.open_order().size(), 3u);

    // The same songs again: all duplicates, and no change to count.
    rig.shell.seen.clear();
    // Dropping songs already in the list counts them as duplicates and leaves the counter at 1.
    rig.handle(DropEvent::Kind::Dropped, {dropped[0], dropped[2]});
    ASSERT_TRUE(rig.shell.wait_for_soltou());
    EXPECT_EQ(rig.shell.texts().back(), R"(soltou {"added":0,"duplicates":2})");
    EXPECT_EQ(rig.app->playlist_generation.load(), 1u);
}

TEST(Drop, FoldersListsAndNothingUsable) {
    DropRig rig;
    const fs::path root = rig.dir / "gig";
    song_file(root / "B Song/original.mp3");
    song_file(root / "A Song/original.flac");
    song_file(root / "A Song/stems/drums.opus");
    test::write_file(rig.dir / "set.m3u", (root / "B Song/original.mp3").string() + "\n");

    // A dropped .m3u adds none of the songs it names, and a missing file adds nothing, yet
    // "soltou" still goes out with zeros.
    rig.handle(DropEvent::Kind::Dropped, {rig.dir / "set.m3u", rig.dir / "missing.mp3"});
    ASSERT_TRUE(rig.shell.wait_for_soltou(1));
    EXPECT_EQ(rig.shell.texts().back(), R"(soltou {"added":0,"duplicates":0})");
    EXPECT_TRUE(rig.open_order().empty());

    // The folder gives two songs, titled from their folders and ordered A before B. The stem under
    // "A Song/stems" adds no song of its own.
    rig.handle(DropEvent::Kind::Dropped, {root});
    ASSERT_TRUE(rig.shell.wait_for_soltou(2));
    EXPECT_EQ(rig.shell.texts().back(), R"(soltou {"added":2,"duplicates":0})");
    auto lib = rig.app->library.lock_anyway();
    const auto songs = *lib->set_list_songs(*lib->open_playlist());
    ASSERT_EQ(songs.size(), 2u);
    EXPECT_EQ(songs[0].title, "A Song");
    EXPECT_EQ(songs[1].title, "B Song");
}

TEST(Drop, ALibraryGoneReportsNothingAdded) {
    DropRig rig;
    const fs::path a = song_file(rig.dir / "a.mp3");
    // The lock is taken and the holder throws while holding it. After that, the drop still sends
    // every event but adds nothing and leaves the counter as it was.
    try {
        auto held = rig.app->library.lock();
        throw std::runtime_error("holder died");
    } catch (const std::runtime_error&) {
    }
    rig.handle(DropEvent::Kind::Dropped, {a});
    ASSERT_TRUE(rig.shell.wait_for_soltou());
    EXPECT_EQ(rig.shell.texts(),
              (std::vector<std::string>{"arrastando false", "soltando true", "soltando false",
                                        R"(soltou {"added":0,"duplicates":0})"}));
    EXPECT_EQ(rig.app->playlist_generation.load(), 0u);
}

TEST(Drop, BeforeTheAppExistsTheDropIsLost) {
    test::TempDir dir;
    DropShell shell;
    // The registry has no App, so only the first event goes out. The pause gives any later event
    // time to show up.
    const StateRegistry empty;
    ao_evento_da_janela(shell, empty,
                        DropEvent{DropEvent::Kind::Dropped, {song_file(dir / "a.mp3")}});
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(shell.texts(), std::vector<std::string>{"arrastando false"});
}

}  // namespace
}  // namespace sonterra::app
