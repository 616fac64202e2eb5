/*
 * Tests the start-up path: picking the data directory from environment variables, creating the
 * data folder while checking who owns it and who can write around it, the lock that keeps a data
 * folder to one process, and applying stored output settings to the player's controls. Env cases
 * set or unset each variable they depend on, and TempDir gives each test a scratch folder. The
 * lock tests fork children and compare what a child reports with what this process reports. The
 * child must drop this process's state first, because a process that already holds the lock is
 * told Held again.
 */
#include "app/startup.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "app/data_folder.h"
#include "app/data_lock.h"
#include "app/paths.h"
#include "separation_fixture.h"
#include "support/as_any_user.h"
#include "support/temp_dir.h"

namespace sonterra::app {
namespace {

namespace fs = std::filesystem;

using Env = test::ScopedEnv;

// Each row gives four environment values, where nullopt means unset. SONTERRA_DATA, if set at all
// (even empty or relative), is used verbatim as Named. Otherwise HOME with an absolute
// XDG_DATA_HOME gives xdg/id. An empty or relative XDG_DATA_HOME falls back to
// HOME/.local/share/id. Without HOME the result is Temporary under TMPDIR or /tmp, and
// XDG_DATA_HOME is ignored: the "/xdg" row still gives /var/tmp/id.
TEST(Paths, DataDirectory) {
    struct Case {
        std::optional<std::string> data, home, xdg, tmpdir;
        std::string expected;
        DataSource source;
    };
    const std::string id = kAppId;
    using enum DataSource;
    const Case cases[] = {
        {"/srv/music data", "/home/u", "/x", std::nullopt, "/srv/music data", Named},
        {"relative/dir", "/home/u", std::nullopt, std::nullopt, "relative/dir", Named},
        {"", "/home/u", std::nullopt, std::nullopt, "", Named},
        {std::nullopt, "/home/u", "/xdg", std::nullopt, "/xdg/" + id, Home},
        {std::nullopt, "/home/u", "", std::nullopt, "/home/u/.local/share/" + id, Home},
        {std::nullopt, "/home/u", "rel", std::nullopt, "/home/u/.local/share/" + id, Home},
        {std::nullopt, std::nullopt, "/xdg", "/var/tmp", "/var/tmp/" + id, Temporary},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt, "/tmp/" + id, Temporary},
    };
    for (const Case& c : cases) {
        // Every case sets all four names, nullopt included, so no value from an earlier case
        // carries into the next one.
        Env env;
        env.set("SONTERRA_DATA", c.data)
            .set("HOME", c.home)
            .set("XDG_DATA_HOME", c.xdg)
            .set("TMPDIR", c.tmpdir);
        const DataDirChoice choice = choose_data_dir();
        EXPECT_EQ(choice.path, fs::path(c.expected));
        EXPECT_EQ(choice.source, c.source) << c.expected;
    }
}

// Another user of the machine, for what they leave in a folder everyone can write.
constexpr uid_t kOtherUser = 65534;

// lstat reports a symlink's own mode rather than its target's. The result is 0 when nothing stands
// at the path, and the tests read that as "nothing was planted". Masking with 07777 keeps the
// setuid, setgid and sticky bits as well as the permissions.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A real folder of this user's, closed to everyone else.
void expect_private(const fs::path& folder) {
    // lstat is used so that a link to a private folder fails the S_ISDIR check rather than passing
    // as the folder itself.
    struct stat st {};
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0) << folder;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << folder;
    EXPECT_EQ(st.st_mode & 07777, 0700u) << folder;
    EXPECT_EQ(st.st_uid, ::geteuid()) << folder;
}

// Each planted case runs once as a Temporary choice and once as a Named one. Something usable is
// taken as it is. An unusable Named folder is refused with a reason, and an unusable Temporary one
// is replaced by a private folder named after the user.
TEST(DataFolder, InAFolderOthersCanWriteOnlyTheUsersOwnPrivateFolderIsUsed) {
    // Handing a folder to kOtherUser with chown needs root.
    if (::geteuid() != 0) GTEST_SKIP() << "making another user's folder takes root";
    // As the system's temporary directory is: everyone writes, the sticky bit keeps each
    // user's names their own.
    const test::TempDir shared_dir("shared");
    const fs::path& shared = shared_dir.path();
    // 01777 is world-writable plus the sticky bit.
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    // The planted link points here, and the last check finds this folder still empty, so nothing
    // was written through the link.
    const fs::path planted_target = shared / "someone-elses";
    fs::create_directory(planted_target);

    struct Case {
        const char* what;
        std::function<void(const fs::path&)> plant;  // what stands at the folder's name
        // Used as it is (and then private); else a new private folder for the temporary
        // directory, and a refusal with this reason for a named one.
        bool used;
        // This stays empty for cases that are used, since the refusal text is only compared when a
        // Named folder is refused.
        const char* refusal = "";
    };
    // Returns a planter that makes a folder with the given mode and owner. A group id of -1 tells
    // chown to leave the group unchanged.
    const auto folder_with = [](mode_t mode, uid_t owner) {
        return [mode, owner](const fs::path& p) {
            fs::create_directory(p);
            ASSERT_EQ(::chmod(p.c_str(), mode), 0);
            ASSERT_EQ(::chown(p.c_str(), owner, static_cast<gid_t>(-1)), 0);
        };
    };
    const Case cases[] = {
        {"nothing", [](const fs::path&) {}, true},
        {"the user's own private folder", folder_with(0700, ::geteuid()), true},
        {"the user's own folder that others could read", folder_with(0755, ::geteuid()), true},
        {"the user's own folder that others can write", folder_with(0777, ::geteuid()), false,
         "others can write in it"},
        {"another user's folder", folder_with(0700, kOtherUser), false,
         "it belongs to another user"},
        {"another user's folder open to all", folder_with(0777, kOtherUser), false,
         "it belongs to another user"},
        {"a link to a folder",
         [&](const fs::path& p) { fs::create_directory_symlink(planted_target, p); }, false,
         "it is a link, in a folder others can write"},
        {"a file", [](const fs::path& p) { std::ofstream(p) << "x"; }, false, "it is not a folder"},
    };
    // Temporary and Named differ only when what stands there is refused, so each case runs under
    // both.
    for (const DataSource source : {DataSource::Temporary, DataSource::Named}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) +
                         (source == DataSource::Named ? ", named" : ", without a home"));
            // The index of the case and a suffix per source make each name unique, so runs never
            // meet each other's plants. For example, the third case as Named uses com.x.2n.
            const fs::path wanted = shared / ("com.x." + std::to_string(&c - cases) +
                                              (source == DataSource::Named ? "n" : "t"));
            c.plant(wanted);
            // Taken before the call so it can be checked afterwards: a refused plant must be left
            // exactly as it was.
            const mode_t planted_mode = mode_of(wanted);
            auto made = make_data_folder({wanted, source});
            if (c.used) {
                ASSERT_TRUE(made.has_value()) << made.error();
                EXPECT_EQ(*made, wanted);
                // A named folder is left as the user made it.
                const bool kept = source == DataSource::Named && planted_mode != 0;
                EXPECT_EQ(mode_of(wanted), kept ? planted_mode : 0700);
                continue;
            }
            EXPECT_EQ(mode_of(wanted), planted_mode) << "what stood there was changed";
            if (source == DataSource::Named) {
                ASSERT_FALSE(made.has_value()) << *made;
                EXPECT_EQ(made.error(), "cannot use " + wanted.string() + ": " + c.refusal);
                continue;
            }
            ASSERT_TRUE(made.has_value()) << made.error();
            // The fallback is the wanted name plus "-" plus the effective uid. The test runs only
            // as root, so for the fourth case this is com.x.3t-0.
            const fs::path users = wanted.string() + "-" + std::to_string(::geteuid());
            EXPECT_EQ(*made, users);
            expect_private(users);
            // The next start finds it again.
            EXPECT_EQ(make_data_folder({wanted, source}), users);

            // That name taken by another user as well: a fresh folder.
            fs::remove_all(users);
            // The fallback name itself is now taken by another user, open to all, so it can no
            // longer be used as it is.
            folder_with(0777, kOtherUser)(users);
            auto fresh = make_data_folder({wanted, source});
            ASSERT_TRUE(fresh.has_value()) << fresh.error();
            // The replacement keeps the same parent and the wanted name followed by "-" as its
            // start, but differs from the taken name.
            EXPECT_NE(*fresh, users);
            EXPECT_EQ(fresh->parent_path(), shared);
            EXPECT_TRUE(fresh->filename().string().starts_with(wanted.filename().string() + "-"))
                << *fresh;
            expect_private(*fresh);
        }
    }
    EXPECT_TRUE(fs::is_empty(planted_target));
}

// In a folder that only the user can write, a Home choice is created or tightened to 0700, links
// are followed, and only errors from the system or a world-writable parent without the sticky bit
// refuse it.
TEST(DataFolder, ElsewhereTheFolderIsMadePrivateAndWhatStandsThereIsUsedAsBefore) {
    const test::TempDir home_dir("home");
    const fs::path share = home_dir / ".local" / "share";
    {
        // Made with its missing parents; the data folder alone is private.
        auto made = make_data_folder({share / "com.x", DataSource::Home});
        ASSERT_TRUE(made.has_value()) << made.error();
        EXPECT_EQ(mode_of(share / "com.x"), 0700u);
        // Only the owner bits of the parent are checked, since what others get on a newly made
        // folder depends on the process umask.
        EXPECT_EQ(mode_of(share) & 0700, 0700u);
    }
    {
        // An earlier run's folder, readable by all, is closed to others.
        fs::create_directory(share / "old");
        ASSERT_EQ(::chmod((share / "old").c_str(), 0755), 0);
        ASSERT_TRUE(make_data_folder({share / "old", DataSource::Home}).has_value());
        EXPECT_EQ(mode_of(share / "old"), 0700u);
    }
    {
        // A link the user made to a folder on another disk is followed, in the user's own folder.
        fs::create_directory(home_dir / "elsewhere");
        fs::create_directory_symlink(home_dir / "elsewhere", share / "linked");
        // Given with a trailing slash, the link is used, and it is still a link afterwards rather
        // than being replaced by a folder.
        auto made = make_data_folder({share / "linked/", DataSource::Home});
        ASSERT_TRUE(made.has_value()) << made.error();
        EXPECT_TRUE(fs::is_symlink(share / "linked"));
    }
    {
        // The working directory is used as it is.
        auto made = make_data_folder({"", DataSource::Named});
        ASSERT_TRUE(made.has_value());
        EXPECT_EQ(*made, fs::path());
    }
    // The reason is the system's text for the error. When the path lies inside a file, the parent
    // is not a directory, so the same text appears.
    const struct {
        const char* what;
        fs::path folder;
        std::string reason;
    } refused[] = {
        {"a file", home_dir / "file", "Not a directory"},
        {"inside a file", home_dir / "file" / "data", "Not a directory"},
    };
    // Made after the table because the table holds only paths.
    std::ofstream(home_dir / "file") << "x";
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        auto made = make_data_folder({c.folder, DataSource::Named});
        ASSERT_FALSE(made.has_value());
        EXPECT_EQ(made.error(), "cannot use " + c.folder.string() + ": " + c.reason);
    }

    // A folder everyone writes without the sticky bit: anyone can move the user's own folder
    // away and put another in its place, so nothing there is safe.
    const fs::path open = home_dir / "open";
    fs::create_directory(open);
    ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
    // Unlike the sticky shared folder, here even Temporary gets no fallback folder, and nothing is
    // created.
    for (const DataSource source : {DataSource::Temporary, DataSource::Named}) {
        auto made = make_data_folder({open / "com.x", source});
        ASSERT_FALSE(made.has_value());
        EXPECT_EQ(made.error(), "cannot use " + (open / "com.x").string() +
                                    ": others can move or replace what stands in " + open.string());
        EXPECT_FALSE(fs::exists(open / "com.x"));
    }
}

// The check compares path components, not string prefixes: /tmpfoo is not inside /tmp, and a
// trailing slash on the base is accepted.
TEST(Paths, InsideTheTemporaryDirectory) {
    EXPECT_TRUE(lies_inside("/tmp/com.x", "/tmp"));
    EXPECT_TRUE(lies_inside("/tmp/a/b", "/tmp/"));
    EXPECT_FALSE(lies_inside("/tmpfoo/x", "/tmp"));
    EXPECT_FALSE(lies_inside("/home/u", "/tmp"));
}

// SONTERRA_INSTRUMENTS overrides the instruments folder. dirs_music gives HOME/Music only when
// that folder exists, and nothing at all when HOME is unset.
TEST(Paths, InstrumentsAndMusic) {
    Env env;
    env.set("SONTERRA_INSTRUMENTS", "/stems");
    EXPECT_EQ(instruments_dir("/data"), fs::path("/stems"));
    // This value is not taken, and the default under the data folder is used, as when the variable
    // is unset.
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
    // The child's exit code carries its answer: 0 for Held, 1 for InUse, 2 for no lock at all.
    // _exit keeps the child from running atexit handlers and static destructors that belong to the
    // parent's test run.
    const pid_t child = ::fork();
    if (child == 0) {
        // A second lock_data_folder in the same process answers Held, as the repeated lock_here
        // below shows. Releasing first makes the child ask afresh instead of answering from state
        // it inherited.
        release_data_folder();
        const auto lock = lock_data_folder(data);
        ::_exit(!lock ? 2 : *lock == DataLock::Held ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 2) << "the child took no lock";
    // Any exit other than a clean 0 counts as InUse.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? DataLock::Held : DataLock::InUse;
}

// The lock as this process takes it; failing the test when no lock could be taken.
DataLock lock_here(const fs::path& data) {
    // Falling back to InUse on error makes a failed lock also fail any comparison with Held.
    const auto lock = lock_data_folder(data);
    EXPECT_TRUE(lock.has_value()) << lock.error();
    return lock.value_or(DataLock::InUse);
}

// The order matters. A child alone gets the lock. Then this process takes it twice. A child is
// refused while this process holds it and accepted after release. Finally a holder killed by
// SIGKILL frees the lock without any cleanup step.
TEST(DataFolderLock, OneProcessAtATimeAndNothingLeftWhenItDies) {
    test::TempDir data("lock");
    EXPECT_EQ(lock_in_child(data.path()), DataLock::Held);  // a child that ended let go

    ASSERT_EQ(lock_here(data.path()), DataLock::Held);
    EXPECT_EQ(lock_here(data.path()), DataLock::Held);  // this process has it already
    EXPECT_EQ(lock_in_child(data.path()), DataLock::InUse);
    release_data_folder();
    EXPECT_EQ(lock_in_child(data.path()), DataLock::Held);

    // A holder killed outright leaves nothing to clean.
    int ready[2];
    // The pipe makes the parent wait until the holder reports the lock as taken, so the InUse
    // check that follows cannot run before the child has it.
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        const auto lock = lock_data_folder(data.path());
        const char held = lock && *lock == DataLock::Held ? 'y' : 'n';
        (void)::write(ready[1], &held, 1);
        ::pause();
        ::_exit(0);
    }
    char held = 0;
    ASSERT_EQ(::read(ready[0], &held, 1), 1);
    EXPECT_EQ(held, 'y');
    // The holder is paused inside pause() with the lock held.
    EXPECT_EQ(lock_here(data.path()), DataLock::InUse);
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    EXPECT_EQ(lock_here(data.path()), DataLock::Held);
    release_data_folder();
    ::close(ready[0]);
    ::close(ready[1]);

    // The message shows the path normalised, with the "./" segment removed.
    EXPECT_EQ(folder_in_use("/srv/music/./data"),
              "the data folder /srv/music/data is in use by another Sonterra process");
}

// Whatever is planted at each name a lock file could have, one process gets Held and a second gets
// InUse. The planted dangling link is not followed, since its target (the name with -x) is never
// created.
TEST(DataFolderLock, WhateverStandsInTheFolderTwoProcessesNeverShareIt) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> plant;
    };
    const Case cases[] = {
        {"a folder", [](const fs::path& p) { fs::create_directory(p); }},
        {"a link to nothing", [](const fs::path& p) { fs::create_symlink(p.string() + "-x", p); }},
        {"a file nobody may open",
         [](const fs::path& p) {
             std::ofstream(p) << "";
             ASSERT_EQ(::chmod(p.c_str(), 0), 0);
         }},
        {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir data("lock-name");
        // At every name a lock file of this folder could have.
        for (const char* name : {"sonterra.lock", ".lock", "lock"}) c.plant(data / name);
        const test::AsAnyUser any_user;
        ASSERT_EQ(lock_here(data.path()), DataLock::Held);
        EXPECT_EQ(lock_in_child(data.path()), DataLock::InUse);
        release_data_folder();
        EXPECT_FALSE(fs::exists(data.path().string() + "/sonterra.lock-x"))
            << "a link was followed";
    }
}

// 0300 gives write and search without read. lock_data_folder fails with Permission denied, and
// wait_for_data_folder must return that error rather than wait out its 30 seconds.
TEST(DataFolderLock, AFolderThatCannotBeLockedIsNotUsed) {
    test::TempDir data("unlockable");
    // Files can be made in it, but it cannot be opened to take the lock.
    ASSERT_EQ(::chmod(data.path().c_str(), 0300), 0);
    const test::AsAnyUser any_user;
    const auto lock = lock_data_folder(data.path());
    ASSERT_FALSE(lock.has_value());
    EXPECT_EQ(lock.error(), "cannot lock " + data.path().string() + ": Permission denied");
    const auto waited = wait_for_data_folder(data.path(), std::chrono::seconds(30));
    EXPECT_FALSE(waited.has_value()) << "it waited for a lock that can never be had";
    ASSERT_EQ(::chmod(data.path().c_str(), 0700), 0);
}

TEST(StartUp, SavedOutputSettingsReachThePlayer) {
    struct Case {
        const char* key;
        const char* value;
    };
    // Settings live in a library opened in memory.
    auto library = library::Library::open(":memory:");
    ASSERT_TRUE(library.has_value());
    const Case stored[] = {{"volume", "1.7"},
                           {"balance", "-3"},
                           {"count_in_bars", "0"},
                           {"master_gain", "0.05"},
                           {"countin_armed", "1"}};
    for (const Case& c : stored) ASSERT_TRUE(library->set_setting(c.key, c.value).has_value());
    player::Controls controls = player::Controls::create();
    // From the stored values: volume 1.7 is held to 1.0, balance -3 to -1, and count_in_bars 0
    // becomes 1. master_gain 0.05 passes unchanged, and "1" arms the count-in.
    apply_output_settings(*library, *controls);
    EXPECT_EQ(controls->volume.load(), 1.0f);
    EXPECT_EQ(controls->balance.load(), -1.0f);
    EXPECT_EQ(controls->count_in_bars.load(), 1u);
    EXPECT_EQ(controls->master_gain.load(), 0.05f);
    EXPECT_TRUE(controls->countin_armed.load());

    const Case unreadable[] = {
        {"volume", "loud"}, {"count_in_bars", "12"}, {"countin_armed", "true"}};
    for (const Case& c : unreadable) ASSERT_TRUE(library->set_setting(c.key, c.value).has_value());
    // After these values volume stays 1.0, 12 bars is taken as given, and "true" is not read as
    // armed, so only "1" arms the count-in.
    apply_output_settings(*library, *controls);
    EXPECT_EQ(controls->volume.load(), 1.0f);
    EXPECT_EQ(controls->count_in_bars.load(), 12u);
    EXPECT_FALSE(controls->countin_armed.load());
}

}  // namespace
}  // namespace sonterra::app
