// The set-up steps that place songs: the files of the command line, the SONTERRA_LIBRARY
// scan, and the files a second launch hands over.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "app/import/scan.h"
#include "app/setup.h"
#include "import_fixtures.h"
#include "library/library.h"
#include "library/settings.h"
#include "support/fake_shell.h"
#include "support/scoped_env.h"

namespace sonterra::app {
namespace {

namespace fs = std::filesystem;
using test::song_file;

// A window shell without a main window, so that setup leaves no timer thread behind.
class NoWindowShell : public test::FakeShell {
  public:
    bool has_main_window() const override { return false; }
};

struct SetupRig {
    // Runs setup over the library file in the rig's folder; gives what it wrote to stderr,
    // but for the lines of the threads setup starts, which may or may not have written them by
    // the time setup returns (or write them into a later run's capture): the media-controls
    // thread's about the session bus, the status check's about the build's placeholder server.
    std::string run(const std::vector<std::string>& argv) {
        auto library = library::Library::open(dir / "library.db");
        if (!library) throw std::runtime_error(library.error().text());
        auto [player, requests] = core::channel<player::PlayerCommand>();
        auto [wake, woken] = core::channel<Wake>();
        Prepared prepared{dir.path(),
                          dir / "library.db",
                          dir / "instruments",
                          player,
                          player::Controls::create(),
                          std::move(*library),
                          {},
                          {},
                          wake};
        ::testing::internal::CaptureStderr();
        app = setup(shell, std::move(prepared), argv, registry);
        std::istringstream captured(::testing::internal::GetCapturedStderr());
        std::string err;
        for (std::string line; std::getline(captured, line);) {
            if (line.starts_with("não deu para atender as teclas de mídia:")) continue;
            if (line.ends_with(" fica sob .invalid e nunca resolve; a consulta diária não roda")) {
                continue;
            }
            err += line + "\n";
        }
        return err;
    }
    std::vector<library::Song> open_songs() {
        auto lib = app->library.lock_anyway();
        return *lib->set_list_songs(*lib->open_playlist());
    }
    std::optional<std::string> setting(std::string_view key) {
        return *app->library.lock_anyway()->setting(key);
    }

    test::TempDir dir;
    NoWindowShell shell;
    StateRegistry registry;
    std::shared_ptr<App> app;
};

TEST(SetupFiles, CommandLineSongsOpenAndAskToPlay) {
    SetupRig rig;
    test::ScopedEnv library;
    library.set("SONTERRA_LIBRARY", std::nullopt);
    const fs::path a = song_file(rig.dir / "cli/Band - First.mp3");
    song_file(rig.dir / "cli/second.flac");
    // A relative argument is stored as the absolute path it named.
    const fs::path before = fs::current_path();
    fs::current_path(rig.dir / "cli");
    const std::string err = rig.run({"sonterra", a.string(), "", (rig.dir / "nowhere.mp3").string(),
                                     (rig.dir / "cli").string(), "second.flac"});
    fs::current_path(before);

    EXPECT_NE(err.find("abrindo 2 música(s) pedida(s) na linha de comando\n"), std::string::npos);
    const auto songs = rig.open_songs();
    ASSERT_EQ(songs.size(), 2u);
    EXPECT_EQ(songs[0].artist, "Band");
    EXPECT_EQ(songs[1].original_path, (rig.dir / "cli/second.flac").string());
    EXPECT_EQ(rig.app->autoplay.load(), songs[0].id);
    EXPECT_EQ(rig.app->playlist_generation.load(), 0u);  // the page reads the list at its start
    EXPECT_EQ(rig.registry.get(), rig.app);
    // The page says which names opened nothing; an empty one names nothing at all.
    EXPECT_EQ(
        *rig.app->not_opened.lock_anyway(),
        (std::vector<std::string>{(rig.dir / "nowhere.mp3").string(), (rig.dir / "cli").string()}));
}

TEST(SetupFiles, LibraryFolderFillsAnEmptyList) {
    const test::TempDir music;
    const fs::path& root = music.path();
    song_file(root / "Artist/one.mp3");
    song_file(root / "Artist/two.mp3");
    song_file(root / "Song/original.wav");
    test::ScopedEnv library;
    library.set("SONTERRA_LIBRARY", root.string());
    {
        SetupRig rig;
        // Only a folder on the command line: nothing placed, so the scan runs.
        const std::string err = rig.run({"sonterra", root.string()});
        EXPECT_EQ(err.find("abrindo"), std::string::npos);
        EXPECT_NE(err.find("playlist: 3 músicas de " + root.string() + "\n"), std::string::npos);
        const auto songs = rig.open_songs();
        ASSERT_EQ(songs.size(), 3u);
        EXPECT_EQ(songs[0].artist, "Artist");
        EXPECT_EQ(songs[2].title, "Song");
        EXPECT_EQ(rig.setting(library::settings::kLastFolder), root.string());
        EXPECT_EQ(rig.app->autoplay.load(), kNoAutoplay);

        // With songs in the open list, the next start scans nothing.
        rig.app.reset();
        song_file(root / "Artist/three.mp3");
        const std::string again = rig.run({"sonterra"});
        EXPECT_EQ(again.find("playlist:"), std::string::npos);
        EXPECT_EQ(rig.open_songs().size(), 3u);
    }
    for (const std::optional<std::string>& value :
         {std::optional<std::string>("\xff/bad"), std::optional<std::string>(root / "missing"),
          std::optional<std::string>(std::nullopt)}) {
        test::ScopedEnv other;
        other.set("SONTERRA_LIBRARY", value);
        SetupRig rig;
        EXPECT_EQ(rig.run({"sonterra"}), "");
        EXPECT_TRUE(rig.open_songs().empty());
    }
}

TEST(SecondLaunch, OpensItsFilesAndRaisesTheWindow) {
    SetupRig rig;
    test::ScopedEnv library;
    library.set("SONTERRA_LIBRARY", std::nullopt);
    rig.run({"sonterra"});
    test::FakeShell window;

    ao_abrir_de_novo(window, rig.registry, {"sonterra"}, rig.dir.path());
    EXPECT_EQ(window.unminimizes.load(), 1);
    EXPECT_EQ(window.shows.load(), 1);
    EXPECT_EQ(window.focuses.load(), 1);
    EXPECT_EQ(rig.app->playlist_generation.load(), 0u);

    song_file(rig.dir / "second/New Song.mp3");
    ao_abrir_de_novo(window, rig.registry, {"sonterra", "New Song.mp3"}, rig.dir / "second");
    const auto songs = rig.open_songs();
    ASSERT_EQ(songs.size(), 1u);
    EXPECT_EQ(songs[0].original_path, (rig.dir / "second/New Song.mp3").string());
    EXPECT_EQ(rig.app->playlist_generation.load(), 1u);
    EXPECT_EQ(rig.app->autoplay.load(), songs[0].id);
    EXPECT_EQ(window.shows.load(), 2);

    // Nothing placed: neither the counter nor the autoplay flag moves.
    rig.app->autoplay.store(kNoAutoplay);
    test::write_file(rig.dir / "second/empty.m3u", "");
    ao_abrir_de_novo(window, rig.registry, {"sonterra", (rig.dir / "second/empty.m3u").string()},
                     {});
    EXPECT_EQ(rig.app->playlist_generation.load(), 1u);
    EXPECT_EQ(rig.app->autoplay.load(), kNoAutoplay);

    // Names that open nothing are kept for the page, which reads the list again to learn them;
    // the songs beside them open as usual.
    rig.app->not_opened.lock_anyway()->clear();
    ao_abrir_de_novo(window, rig.registry, {"sonterra", "gone.mp3", "", "."}, rig.dir / "second");
    EXPECT_EQ(*rig.app->not_opened.lock_anyway(), (std::vector<std::string>{"gone.mp3", "."}));
    EXPECT_EQ(rig.app->playlist_generation.load(), 2u);
    EXPECT_FALSE(rig.app->autoplay.load());
    ao_abrir_de_novo(window, rig.registry, {"sonterra", "missing.mp3", "New Song.mp3"},
                     rig.dir / "second");
    EXPECT_EQ(rig.app->not_opened.lock_anyway()->back(), "missing.mp3");
    EXPECT_EQ(rig.app->playlist_generation.load(), 4u);
    EXPECT_TRUE(rig.app->autoplay.load());
    // An empty name alone is no news.
    ao_abrir_de_novo(window, rig.registry, {"sonterra", ""}, rig.dir / "second");
    EXPECT_EQ(rig.app->playlist_generation.load(), 4u);

    // Before the setup step handed App over, only the window is raised.
    const StateRegistry empty;
    ao_abrir_de_novo(window, empty, {"sonterra", (rig.dir / "second/New Song.mp3").string()}, {});
    EXPECT_EQ(window.shows.load(), 7);
}

// A list the user built and never saved is work the files of a second launch must not throw
// away: they join it, and the first of them plays.
TEST(SecondLaunch, AddsToAnUnsavedListThatHoldsSongsAndPlaysTheFirstOfThem) {
    SetupRig rig;
    test::ScopedEnv library;
    library.set("SONTERRA_LIBRARY", std::nullopt);
    const fs::path a = song_file(rig.dir / "set/a.mp3");
    const fs::path b = song_file(rig.dir / "set/b.mp3");
    rig.run({"sonterra", a.string(), b.string()});
    const std::int64_t list = *rig.app->library.lock_anyway()->open_playlist();
    test::FakeShell window;

    const fs::path c = song_file(rig.dir / "later/c.mp3");
    const fs::path d = song_file(rig.dir / "later/d.mp3");
    ao_abrir_de_novo(window, rig.registry, {"sonterra", c.string(), d.string(), a.string()}, {});
    const auto songs = rig.open_songs();
    ASSERT_EQ(songs.size(), 4u);
    EXPECT_EQ(songs[2].original_path, c.string());
    EXPECT_EQ(songs[3].original_path, d.string());
    EXPECT_EQ(*rig.app->library.lock_anyway()->open_playlist(), list);
    EXPECT_EQ(rig.app->playlist_generation.load(), 1u);
    EXPECT_EQ(rig.app->autoplay.load(), songs[2].id);

    // A song it holds already is played from where it stands.
    ao_abrir_de_novo(window, rig.registry, {"sonterra", b.string()}, {});
    EXPECT_EQ(rig.open_songs().size(), 4u);
    EXPECT_EQ(rig.app->playlist_generation.load(), 2u);
    EXPECT_EQ(rig.app->autoplay.load(), songs[1].id);

    // Saved, the list is kept as it was, and the files go to a new open list.
    ASSERT_TRUE(rig.app->library.lock_anyway()->save_set_list_as(list, "Gig"));
    ao_abrir_de_novo(window, rig.registry, {"sonterra", d.string()}, {});
    const auto now = rig.open_songs();
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(now[0].original_path, d.string());
    EXPECT_EQ(rig.app->library.lock_anyway()->set_list_songs(list)->size(), 4u);
}

}  // namespace
}  // namespace sonterra::app
