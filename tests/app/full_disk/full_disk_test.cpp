// The separation worker on a data folder whose disk fills while a song is separated: the
// library then refuses even the write that would put the song back in the queue.
//
// The folder is a small tmpfs mounted in a mount namespace of this test program's own (with a
// user namespace of its own when the program may not mount where it runs), so nothing of it is
// seen outside and it goes with the process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/separation/separation_worker.h"
#include "separation_fixture.h"
#include "support/app_rig.h"
#include "support/folder_contents.h"

namespace sonterra::app {
namespace {

namespace fs = std::filesystem;
using library::SeparationState;

// A tmpfs of 32 MiB, mounted for the whole program before any thread exists.
class SmallDisk : public ::testing::Environment {
  public:
    void SetUp() override {
        if (::unshare(CLONE_NEWNS) != 0) {
            const uid_t uid = ::getuid();
            const gid_t gid = ::getgid();
            if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return refused("unshare");
            if (!write_file("/proc/self/setgroups", "deny") ||
                !write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
                !write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
                return refused("the user namespace's maps");
        }
        // Nothing mounted here reaches the system's own mounts.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return refused("making the mounts private");
        folder_.emplace("full-disk");
        if (::mount("tmpfs", folder_->path().c_str(), "tmpfs", 0, "size=32m,mode=0755") != 0)
            return refused("mounting a tmpfs");
        mounted_ = true;
    }
    void TearDown() override {
        if (mounted_) ::umount2(folder_->path().c_str(), MNT_DETACH);
        folder_.reset();
    }

    bool ready() const { return mounted_; }
    const std::string& failure() const { return failure_; }
    const fs::path& path() const { return folder_->path(); }

  private:
    static bool write_file(const char* path, const std::string& text) {
        std::ofstream out(path);
        out << text;
        return static_cast<bool>(out.flush());
    }
    void refused(const std::string& what) { failure_ = what + ": " + std::strerror(errno); }

    std::optional<test::TempDir> folder_;
    bool mounted_ = false;
    std::string failure_;
};
SmallDisk* const disk = static_cast<SmallDisk*>(::testing::AddGlobalTestEnvironment(new SmallDisk));

// Takes every free block of the disk with one file; gives the file.
fs::path fill(const fs::path& disk_folder) {
    const fs::path ballast = disk_folder / "ballast";
    const int fd = ::open(ballast.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    EXPECT_GE(fd, 0);
    const std::vector<char> block(1 << 16, 'b');
    for (std::size_t size : {block.size(), std::size_t{4096}, std::size_t{1}}) {
        while (::write(fd, block.data(), size) == static_cast<ssize_t>(size)) {
        }
    }
    ::close(fd);
    struct statvfs room {};
    EXPECT_EQ(::statvfs(disk_folder.c_str(), &room), 0);
    EXPECT_EQ(room.f_bavail, 0u) << "the disk is not full";
    return ballast;
}

// An App whose library and instruments are on the small disk, with its worker; the model and
// the 30-second original are elsewhere.
struct Rig {
    Rig() {
        test::make_graph("scale", models / kOnnxModelFile);
        test::make_song(original, 30.0);
        env.set("SONTERRA_MODELS", models.string());
        {
            test::ScopedEnv on_disk;
            on_disk.set("TMPDIR", disk->path().string());  // where the rig makes its folder
            rig.emplace(test::RigOptions{.instruments = instruments, .library_file = true});
        }
        auto [tx, rx] = core::channel<Wake>();
        *rig->app->wake_separator.lock_anyway() = std::move(tx);
        auto spawned = spawn_separator(rig->library_path(), instruments, rig->app->running,
                                       rig->app->cancel, std::move(rx));
        EXPECT_TRUE(spawned.has_value());
        if (spawned) worker = std::move(*spawned);
    }
    ~Rig() {
        *rig->app->wake_separator.lock_anyway() = core::Sender<Wake>();
        if (worker.joinable()) worker.join();
        std::error_code ignored;
        fs::remove(disk->path() / "ballast", ignored);
        fs::remove_all(instruments, ignored);
    }

    std::int64_t song(const std::string& title) {
        return test::add_song(*rig->app->library.lock_anyway(), original.string(), "Band", title,
                              "none");
    }
    SeparationState state(std::int64_t id) {
        return (**rig->app->library.lock_anyway()->song(id)).separation_state;
    }
    Json status() { return rig->ok("separation_status"); }
    void enqueue(std::int64_t id) {
        ASSERT_EQ(rig->ok("enqueue_separation", Json{{"id", id}}), true);
    }

    // Separates the song until the disk fills under it; gives the file that fills it.
    fs::path stopped_by_a_full_disk(std::int64_t id) {
        enqueue(id);
        EXPECT_TRUE(test::wait_until([&] { return status()["running"]["stage"] == "separating"; }));
        const fs::path ballast = fill(disk->path());
        EXPECT_TRUE(test::wait_until([&] {
            const Json s = status();
            return s["running"]["stage"].is_null() && s["running"]["engine_error"].is_string();
        }));
        EXPECT_EQ(status()["running"]["engine_error"],
                  "library: database: database or disk is full");
        return ballast;
    }

    test::TempDir outside{"full-disk-files"};
    fs::path models = outside.path();
    fs::path original = outside.path() / "long.wav";
    fs::path instruments = disk->path() / "instruments";
    test::ScopedEnv env;
    std::optional<test::AppRig> rig;
    std::thread worker;
};

TEST(FullDisk, ASongStoppedByAFullDiskIsQueuedAtOnceAndSeparatedOnceThereIsRoom) {
    ASSERT_TRUE(disk->ready()) << disk->failure();
    Rig r;
    const auto id = r.song("Full");
    const fs::path ballast = r.stopped_by_a_full_disk(id);

    // Nothing is under way, and the song waits in the queue.
    Json s = r.status();
    EXPECT_EQ(s["running"]["song_id"], nullptr);
    EXPECT_EQ(s["queued"], 1);
    EXPECT_EQ(s["queued_ids"], Json::array({id}));

    // Once there is room the worker puts it back in the queue by itself and separates it.
    fs::remove(ballast);
    ASSERT_TRUE(test::wait_until([&] { return r.state(id) == SeparationState::Ready; }, 120));
    s = r.status();
    EXPECT_EQ(s["queued"], 0);
    EXPECT_EQ(s["queued_ids"], Json::array());
    EXPECT_EQ(s["running"]["engine_error"], nullptr);
    EXPECT_TRUE(fs::exists(r.instruments / "Band - Full" / "drums.opus"));
}

// An export over a list on a full disk: the old list stays as it was, byte for byte, and no
// part of the new one is left anywhere; once there is room the list is replaced whole.
TEST(FullDisk, ExportingAListLeavesTheOldFileWholeAndNothingNew) {
    ASSERT_TRUE(disk->ready()) << disk->failure();
    test::AppRig rig;  // the library in memory, off the small disk
    rig.with_library([&](library::Library& lib) {
        const std::int64_t list = *lib.open_playlist();
        for (int i = 0; i < 200; ++i) {
            const std::string title = "Song " + std::to_string(i);
            const auto id =
                lib.add_song_from_file("/music/" + std::string(60, 'x') + title + ".mp3",
                                       library::Fingerprint{1, std::uint64_t(i) + 1},
                                       library::InferredName{title, "Band", false});
            ASSERT_TRUE(lib.append_to_set_list(list, *id));
        }
    });
    const fs::path lists = disk->path() / "lists";
    fs::create_directories(lists);
    const fs::path old = lists / "set.m3u";
    const std::string before = "#EXTM3U\n#EXTINF:-1,Old\n/old/song.mp3\n";
    std::ofstream(old, std::ios::binary) << before;
    const fs::path ballast = fill(disk->path());

    for (const fs::path& target : {old, lists / "new.m3u"}) {
        SCOPED_TRACE(target);
        EXPECT_EQ(rig.err("export_playlist", {{"path", target.string()}}), "write-failed");
        EXPECT_EQ(test::file_bytes(old), before);
        EXPECT_EQ(test::names_in(lists), std::vector<std::string>{"set.m3u"});
    }

    fs::remove(ballast);
    EXPECT_EQ(rig.ok("export_playlist", {{"path", old.string()}}), 200);
    const std::string written = test::file_bytes(old);
    EXPECT_TRUE(written.starts_with("#EXTM3U\n#EXTINF:-1,Band - Song 0\n/music/")) << written;
    EXPECT_TRUE(written.ends_with("Song 199.mp3\n"));
    EXPECT_GT(written.size(), 4096u * 3);  // more than the pages the old file freed
    EXPECT_EQ(test::names_in(lists), std::vector<std::string>{"set.m3u"});
    fs::remove_all(lists);
}

}  // namespace
}  // namespace sonterra::app
