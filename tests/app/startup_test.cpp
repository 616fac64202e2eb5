#include "app/startup.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "app/data_lock.h"
#include "app/paths.h"
#include "separation_fixture.h"
#include "support/temp_dir.h"

namespace sonterra::app {
namespace {

namespace fs = std::filesystem;

using Env = test::ScopedEnv;

TEST(Paths, DataDirectory) {
    struct Case {
        std::optional<std::string> data, home, xdg, tmpdir;
        std::string expected;
    };
    const std::string id = kAppId;
    const Case cases[] = {
        {"/srv/music data", "/home/u", "/x", std::nullopt, "/srv/music data"},
        {"relative/dir", "/home/u", std::nullopt, std::nullopt, "relative/dir"},
        {"", "/home/u", std::nullopt, std::nullopt, ""},
        {std::nullopt, "/home/u", "/xdg", std::nullopt, "/xdg/" + id},
        {std::nullopt, "/home/u", "", std::nullopt, "/home/u/.local/share/" + id},
        {std::nullopt, "/home/u", "rel", std::nullopt, "/home/u/.local/share/" + id},
        {std::nullopt, std::nullopt, "/xdg", "/var/tmp", "/var/tmp/" + id},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt, "/tmp/" + id},
    };
    for (const Case& c : cases) {
        Env env;
        env.set("SONTERRA_DATA", c.data)
            .set("HOME", c.home)
            .set("XDG_DATA_HOME", c.xdg)
            .set("TMPDIR", c.tmpdir);
        EXPECT_EQ(app_data_dir(), fs::path(c.expected));
    }
}

TEST(Paths, InsideTheTemporaryDirectory) {
    EXPECT_TRUE(lies_inside("/tmp/com.x", "/tmp"));
    EXPECT_TRUE(lies_inside("/tmp/a/b", "/tmp/"));
    EXPECT_FALSE(lies_inside("/tmpfoo/x", "/tmp"));
    EXPECT_FALSE(lies_inside("/home/u", "/tmp"));
}

TEST(Paths, InstrumentsAndMusic) {
    Env env;
    env.set("SONTERRA_INSTRUMENTS", "/stems");
    EXPECT_EQ(instruments_dir("/data"), fs::path("/stems"));
    env.set("SONTERRA_INSTRUMENTS", std::string("/st\xFF"
                                                "ems"));
    EXPECT_EQ(instruments_dir("/data"), fs::path("/data/instruments"));
    env.set("SONTERRA_INSTRUMENTS", std::nullopt);
    EXPECT_EQ(instruments_dir("/data"), fs::path("/data/instruments"));

    const test::TempDir home_dir("home");
    const fs::path& home = home_dir.path();
    env.set("HOME", home.string());
    EXPECT_EQ(dirs_music(), std::nullopt);
    fs::create_directories(home / "Music");
    EXPECT_EQ(dirs_music(), home / "Music");
    env.set("HOME", std::nullopt);
    EXPECT_EQ(dirs_music(), std::nullopt);
}

// What lock_data_folder says in another process. The child first closes its copy of this
// process's lock, which still holds as long as this process keeps its own.
DataLock lock_in_child(const fs::path& data) {
    const pid_t child = ::fork();
    if (child == 0) {
        release_data_folder();
        ::_exit(lock_data_folder(data) == DataLock::Held ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? DataLock::Held : DataLock::InUse;
}

TEST(DataFolderLock, OneProcessAtATimeAndNothingLeftWhenItDies) {
    test::TempDir data("lock");
    EXPECT_EQ(lock_in_child(data.path()), DataLock::Held);  // a child that ended let go

    ASSERT_EQ(lock_data_folder(data.path()), DataLock::Held);
    EXPECT_EQ(lock_data_folder(data.path()), DataLock::Held);  // this process has it already
    EXPECT_EQ(lock_in_child(data.path()), DataLock::InUse);
    release_data_folder();
    EXPECT_EQ(lock_in_child(data.path()), DataLock::Held);

    // A holder killed outright leaves nothing to clean.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        const char held = lock_data_folder(data.path()) == DataLock::Held ? 'y' : 'n';
        (void)::write(ready[1], &held, 1);
        ::pause();
        ::_exit(0);
    }
    char held = 0;
    ASSERT_EQ(::read(ready[0], &held, 1), 1);
    EXPECT_EQ(held, 'y');
    EXPECT_EQ(lock_data_folder(data.path()), DataLock::InUse);
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    EXPECT_EQ(lock_data_folder(data.path()), DataLock::Held);
    release_data_folder();
    ::close(ready[0]);
    ::close(ready[1]);

    EXPECT_EQ(folder_in_use("/srv/music/./data"),
              "the data folder /srv/music/data is in use by another Sonterra process");
}

TEST(StartUp, SavedOutputSettingsReachThePlayer) {
    struct Case {
        const char* key;
        const char* value;
    };
    auto library = library::Library::open(":memory:");
    ASSERT_TRUE(library.has_value());
    const Case stored[] = {{"volume", "1.7"},
                           {"balance", "-3"},
                           {"count_in_bars", "0"},
                           {"master_gain", "0.05"},
                           {"countin_armed", "1"}};
    for (const Case& c : stored) ASSERT_TRUE(library->set_setting(c.key, c.value).has_value());
    player::Controls controls = player::Controls::create();
    apply_output_settings(*library, *controls);
    EXPECT_EQ(controls->volume.load(), 1.0f);
    EXPECT_EQ(controls->balance.load(), -1.0f);
    EXPECT_EQ(controls->count_in_bars.load(), 1u);
    EXPECT_EQ(controls->master_gain.load(), 0.05f);
    EXPECT_TRUE(controls->countin_armed.load());

    const Case unreadable[] = {
        {"volume", "loud"}, {"count_in_bars", "12"}, {"countin_armed", "true"}};
    for (const Case& c : unreadable) ASSERT_TRUE(library->set_setting(c.key, c.value).has_value());
    apply_output_settings(*library, *controls);
    EXPECT_EQ(controls->volume.load(), 1.0f);
    EXPECT_EQ(controls->count_in_bars.load(), 12u);
    EXPECT_FALSE(controls->countin_armed.load());
}

}  // namespace
}  // namespace sonterra::app
