/*
 * Runs the built host executable as a child process and checks it from outside. HostProcess spawns
 * the binary with standard output and error on pipes. Tests read the first output line to learn
 * the port, talk HTTP through test_client, then signal the host and wait for its exit status. A
 * global environment points SONTERRA_DATA at a private temporary folder and selects the null ALSA
 * device before any test runs. Tests that need a fresh folder override the variable with
 * ScopedEnv, and the lock on the data folder decides whether a second host may run.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/host_shell.h"
#include "library/db.h"
#include "library/library.h"
#include "support/alsa_test_env.h"
#include "support/damaged_library.h"
#include "support/library_access.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "test_client.h"

// Passed to posix_spawn so each child inherits the test's current environment, including
// SONTERRA_DATA and any variable a ScopedEnv has set.
extern char** environ;

namespace sonterra::host {
namespace {

using Json = nlohmann::json;

// The hosts started here keep their library and log in a folder of their own, and open the
// ALSA null device.
class PrivateData : public ::testing::Environment {
  public:
    // Runs once before all tests. setenv with overwrite 1 replaces any SONTERRA_DATA already set,
    // so every spawned host works in this folder unless a test overrides it.
    void SetUp() override {
        folder_.emplace("host-exe");
        ::setenv("SONTERRA_DATA", folder_->path().c_str(), 1);
        sonterra::test::use_null_alsa();
    }
    void TearDown() override { folder_.reset(); }

  private:
    // Empty until SetUp. The optional lets the folder be made in SetUp and dropped in TearDown
    // rather than living as long as the environment object.
    std::optional<sonterra::test::TempDir> folder_;
};
// Registering at namespace scope installs the environment before the tests run; gtest takes
// ownership of the pointer.
const auto* const kPrivateData = ::testing::AddGlobalTestEnvironment(new PrivateData);

// sonterra-host as a child process, with its standard output and error on pipes.
class HostProcess {
  public:
    // Each pipe's write end becomes the child's descriptor 1 or 2, and its read end is closed in
    // the child. The parent closes its own write ends after spawning. Once the child exits, the
    // parent's reads then see end-of-file; without those closes, rest_of would block forever.
    explicit HostProcess(const std::vector<std::string>& args) {
        int out[2];
        int err[2];
        // If either pipe fails, no child is started and pid_ stays -1, so the destructor sends no
        // signal.
        if (::pipe(out) != 0 || ::pipe(err) != 0) {
            ADD_FAILURE() << "pipe";
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addclose(&actions, err[0]);
        // argv[0] is the executable path fixed at build time, followed by the test's own
        // arguments.
        std::vector<std::string> all = {SONTERRA_HOST_EXE};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        // a.data() gives writable char pointers into strings that `all` keeps alive until
        // posix_spawn has returned.
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        // Null spawn attributes keep the defaults. On failure pid_ is reset to -1, so the
        // destructor skips kill and waitpid.
        if (::posix_spawn(&pid_, SONTERRA_HOST_EXE, &actions, nullptr, argv.data(), environ) != 0) {
            ADD_FAILURE() << "cannot start " << SONTERRA_HOST_EXE;
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(err[1]);
        out_ = out[0];
        err_ = err[0];
    }

    // Only a child that wait() never reaped is killed and reaped here. A failed assertion midway
    // through a test therefore leaves no host running and no zombie behind.
    ~HostProcess() {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(out_);
        ::close(err_);
    }

    // The first line of standard output, without its newline; nullopt if none came in time.
    std::optional<std::string> first_line() {
        std::string line;
        // Reads one byte at a time so nothing past the newline is consumed; the rest stays in the
        // pipe for stdout_rest.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{out_, POLLIN, 0};
            // poll waits up to 100 ms. A timeout or an interrupted poll just loops again until the
            // 10 s deadline.
            if (::poll(&p, 1, 100) <= 0) continue;
            char c;
            // End-of-file or a read error before any newline means the host closed its output
            // without announcing itself.
            if (::read(out_, &c, 1) != 1) return std::nullopt;
            if (c == '\n') return line;
            line.push_back(c);
        }
        return std::nullopt;
    }

    // Reads until end-of-file, so it blocks until every holder of the pipe's write end has closed
    // it. Call it only after wait(), or when the child is known to exit on its own.
    std::string rest_of(int fd) {
        std::string text;
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, n);
        return text;
    }

    // The exit status once the process has ended (killed after 10 s).
    int wait() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        int status = 0;
        // Polls with WNOHANG every 10 ms instead of blocking, so a host that never ends can still
        // be killed at the deadline.
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "the host did not end";
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Recording the status tells the destructor the child has been reaped.
        status_ = status;
        // Follows the shell convention: a normal exit gives its code, and death by a signal gives
        // 128 plus the signal number. For example, SIGKILL (9) gives 137.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    void signal(int s) { ::kill(pid_, s); }
    pid_t pid() const { return pid_; }
    std::string stdout_rest() { return rest_of(out_); }
    std::string stderr_text() { return rest_of(err_); }

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    // Set once wait() has reaped the child; empty means the destructor must kill it.
    std::optional<int> status_;
};

// Runs the whole start, serve and stop cycle twice, once for SIGTERM and once for SIGINT, each
// with a fresh host. The file argument names a path that does not exist, and the host must still
// start and serve.
TEST(HostExecutable, ListensServesAndStopsOnASignal) {
    for (const int stop_signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(stop_signal);
        // Port 0 lets the kernel choose a free port, which the host reports on its first line.
        HostProcess host({"--port", "0", "/not/a/file.mp3"});
        const auto line = host.first_line();
        ASSERT_TRUE(line.has_value());
        const std::string prefix = "listening on http://127.0.0.1:";
        ASSERT_TRUE(line->starts_with(prefix)) << *line;
        const std::string digits = line->substr(prefix.size());
        ASSERT_TRUE(!digits.empty() && digits.find_first_not_of("0123456789") == digits.npos)
            << *line;
        const auto port = static_cast<std::uint16_t>(std::stoi(digits));

        // The real back end answers its commands; a name it does not know gets the host's text.
        const test::Reply r = test::request(port, "POST", "/invoke/play", "{}");
        EXPECT_EQ(Json::parse(r.body), (Json{{"ok", nullptr}}));
        // Command names are case-sensitive, so "Play" is unknown even though "play" is served.
        const test::Reply unknown = test::request(port, "POST", "/invoke/Play", "{}");
        EXPECT_EQ(Json::parse(unknown.body), (Json{{"err", unknown_command_text("Play")}}));
        const test::Reply page = test::request(port, "GET", "/");
        EXPECT_EQ(page.status, 200);
        EXPECT_EQ(page.header("content-security-policy"), kContentSecurityPolicy);
        EXPECT_NE(page.body.find(kBridgePath), std::string::npos);

        // After the signal the host must exit with 0 and print nothing more on standard output
        // than its first line.
        host.signal(stop_signal);
        EXPECT_EQ(host.wait(), 0);
        EXPECT_EQ(host.stdout_rest(), "");
    }
}

TEST(HostExecutable, BadOptionsAndABusyPort) {
    // A HostShell inside the test process holds a port, so a child asked for that same port cannot
    // bind.
    HostShell busy({});
    const auto taken = busy.start(0);
    ASSERT_TRUE(taken.has_value());
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string said;  // in standard error
    };
    // Usage errors end with status 2 and a failed listen with status 1. Each case is matched by a
    // substring of standard error.
    const Case cases[] = {
        {{"--port"}, 2, "--port needs a value"},
        {{"--port", "abc"}, 2, "not a port: abc"},
        {{"--port=70000"}, 2, "not a port: 70000"},
        {{"--port", std::to_string(*taken)}, 1, "cannot listen"},
    };
    for (const Case& c : cases) {
        // The last argument names the case in failure output.
        SCOPED_TRACE(c.args.back());
        HostProcess host(c.args);
        EXPECT_EQ(host.wait(), c.status);
        EXPECT_EQ(host.stdout_rest(), "");
        EXPECT_NE(host.stderr_text().find(c.said), std::string::npos);
    }
}

// The first host holds the lock on the data folder from the global environment. The second host
// must exit 1 without changing a song the first has marked as running.
TEST(HostExecutable, ASecondHostOnTheSameDataFolderEndsBeforeTouchingIt) {
    const std::filesystem::path data = std::getenv("SONTERRA_DATA");
    HostProcess first({"--port", "0"});
    ASSERT_TRUE(first.first_line().has_value()) << first.stderr_text();

    // The song the first host is separating, as its row says while the work goes on.
    auto library = library::Library::open(data / "library.db");
    ASSERT_TRUE(library.has_value());
    ASSERT_TRUE(
        sonterra::test::execute(*library,
                                "INSERT INTO songs (original_path, fingerprint, title, added_at, "
                                "separation_state) VALUES ('/a.wav', 'fp', 'A', "
                                "datetime('now'), 'running')"));
    const std::int64_t id = sonterra::test::connection(*library).last_insert_rowid();
    // Re-reads the row on each call, so each check sees the library's state at that moment.
    const auto state = [&] { return library->song(id)->value().separation_state.key(); };

    HostProcess second({"--port", "0"});
    EXPECT_EQ(second.wait(), 1);
    EXPECT_EQ(second.stdout_rest(), "");
    const std::string said = second.stderr_text();
    // The message must name the folder in lexically normal form.
    EXPECT_NE(said.find("the data folder " + data.lexically_normal().string() +
                        " is in use by another Sonterra process"),
              std::string::npos)
        << said;
    EXPECT_EQ(state(), "running");

    // The lock goes with its process, however it ends; the next start takes the song up again.
    first.signal(SIGKILL);
    first.wait();
    HostProcess third({"--port", "0"});
    ASSERT_TRUE(third.first_line().has_value()) << third.stderr_text();
    // The third host's start moves the interrupted "running" song back to "queued".
    EXPECT_EQ(state(), "queued");
    third.signal(SIGTERM);
    EXPECT_EQ(third.wait(), 0);
}

// A user following the log with `cat` leaves a FIFO at its name once cat has ended.
TEST(HostExecutable, ALogThatIsAFifoNobodyReadsNeverHoldsStartUp) {
    // A fresh folder lets crash.log be created as a FIFO before any host has made a regular file
    // there.
    const sonterra::test::TempDir data("host-fifo");
    // Opening a FIFO for writing blocks until a reader appears, so start-up must not open the log
    // that way.
    ASSERT_EQ(::mkfifo((data / "crash.log").c_str(), 0600), 0);
    sonterra::test::ScopedEnv env;
    env.set("SONTERRA_DATA", data.path().string());
    HostProcess host({"--port", "0"});
    const auto line = host.first_line();
    // first_line's 10 s deadline turns a hang into a test failure instead of a stuck test.
    EXPECT_TRUE(line.has_value()) << "start-up hangs on the FIFO";
    host.signal(SIGTERM);
    EXPECT_EQ(host.wait(), 0);
}

// Whether the process has `file` open.
bool holds_open(pid_t pid, const std::filesystem::path& file) {
    // If /proc/<pid>/fd cannot be opened, for example after the process has exited, the loop runs
    // zero times and the answer is false.
    std::error_code ec;
    for (const auto& fd :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::error_code gone;
        // A descriptor can close between listing and reading it; the failed read_symlink then
        // returns an empty path, which never equals `file`. The comparison is exact, so `file`
        // must be spelled as the kernel reports it.
        if (std::filesystem::read_symlink(fd.path(), gone) == file) return true;
    }
    return false;
}

TEST(HostExecutable, ASignalEndsAStartUpThatIsStillWaiting) {
    // Another program holds the library locked: opening it waits up to five seconds, and then
    // start-up would end on its own with status 1.
    const sonterra::test::TempDir data("host-waits");
    const std::filesystem::path path = data / "library.db";
    sonterra::test::make_sound_library(path, "delete");
    auto holder = library::db::Connection::open(path);
    ASSERT_TRUE(holder.has_value());
    // BEGIN EXCLUSIVE keeps the lock until holder is destroyed at the end of the test, so the
    // host's open of the library has to wait.
    ASSERT_TRUE(holder->execute_batch("BEGIN EXCLUSIVE").has_value());
    sonterra::test::ScopedEnv env;
    env.set("SONTERRA_DATA", data.path().string());

    HostProcess host({"--port", "0"});
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls for up to 10 s until the host has the database file open, which places it inside the
    // waiting open.
    while (!holds_open(host.pid(), path) && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(holds_open(host.pid(), path)) << "the host never opened its library";
    // SIGTERM arrives during that wait. The host must exit 0 and print no open failure.
    host.signal(SIGTERM);
    EXPECT_EQ(host.wait(), 0);
    const std::string said = host.stderr_text();
    EXPECT_EQ(said.find("cannot open the library"), std::string::npos) << said;
    EXPECT_EQ(host.stdout_rest(), "");
}

// Whatever occupies the lock file's name, whether a directory, a dangling symlink or a FIFO, the
// first host must still start and the second must still be refused.
TEST(HostExecutable, WhateverStandsInTheDataFolderASecondHostOnItNeverRuns) {
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path&)> plant;
    };
    const Case cases[] = {
        {"a folder", [](const std::filesystem::path& p) { std::filesystem::create_directory(p); }},
        {"a link to nothing",
         [](const std::filesystem::path& p) {
             // Points at a sibling name that is never created.
             std::filesystem::create_symlink(p.string() + "-gone", p);
         }},
        {"a FIFO", [](const std::filesystem::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const sonterra::test::TempDir data("host-lock-name");
        c.plant(data / "sonterra.lock");
        sonterra::test::ScopedEnv env;
        env.set("SONTERRA_DATA", data.path().string());
        HostProcess first({"--port", "0"});
        ASSERT_TRUE(first.first_line().has_value()) << first.stderr_text();
        HostProcess second({"--port", "0"});
        EXPECT_EQ(second.wait(), 1);
        EXPECT_EQ(second.stdout_rest(), "");
        EXPECT_NE(second.stderr_text().find(" is in use by another Sonterra process"),
                  std::string::npos);
        first.signal(SIGTERM);
        EXPECT_EQ(first.wait(), 0);
    }
}

// Without a home the data folder is in the shared temporary directory, where another user of
// the machine may have left a folder of that name, with a library and a link for the log.
TEST(HostExecutable, WithoutAHomeNothingAnotherUserLeftInTheTemporaryDirectoryIsUsed) {
    // lchown to another owner needs root, so the test is skipped for any other user.
    if (::geteuid() != 0) GTEST_SKIP() << "making another user's folder takes root";
    const sonterra::test::TempDir shared_dir("host-shared-tmp");
    const std::filesystem::path& shared = shared_dir.path();
    // 01777 makes the folder world-writable with the sticky bit, like a shared temporary
    // directory.
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    // A folder with the plain SONTERRA_APP_ID name, holding a ready library and a crash.log that
    // links to a file outside it.
    const std::filesystem::path planted = shared / SONTERRA_APP_ID;
    std::filesystem::create_directory(planted);
    const std::filesystem::path target = shared_dir / "root-owned.conf";
    { std::ofstream(target) << "keep me\n"; }
    std::filesystem::create_symlink(target, planted / "crash.log");
    sonterra::test::make_sound_library(planted / "library.db", "delete");
    const std::string planted_library = sonterra::test::file_bytes(planted / "library.db");
    ASSERT_EQ(::chmod(planted.c_str(), 0777), 0);
    // Hands the planted folder to a uid and gid other than the test's, so it is not the running
    // user's own.
    ASSERT_EQ(::lchown(planted.c_str(), 65534, 65534), 0);

    sonterra::test::ScopedEnv env;
    // With no SONTERRA_DATA and no HOME, the data folder must come from TMPDIR, which points at
    // the shared folder.
    env.set("SONTERRA_DATA", std::nullopt).set("HOME", std::nullopt).set("TMPDIR", shared.string());
    // Twice: the next start finds the folder the first one made.
    for (int start = 0; start < 2; ++start) {
        HostProcess host({"--port", "0"});
        ASSERT_TRUE(host.first_line().has_value()) << host.stderr_text();
        host.signal(SIGTERM);
        EXPECT_EQ(host.wait(), 0);
    }

    // Neither the link's target nor the planted library may change.
    EXPECT_EQ(sonterra::test::file_bytes(target), "keep me\n");
    EXPECT_TRUE(sonterra::test::file_bytes(planted / "library.db") == planted_library);
    std::vector<std::filesystem::path> made;
    for (const auto& entry : std::filesystem::directory_iterator(shared)) {
        // Counts entries named SONTERRA_APP_ID followed by "-". Exactly one means the second start
        // reused the folder the first start made.
        if (entry.path().filename().string().starts_with(std::string(SONTERRA_APP_ID) + "-")) {
            made.push_back(entry.path());
        }
    }
    ASSERT_EQ(made.size(), 1u) << "no folder of the user's own was made";
    struct stat st {};
    ASSERT_EQ(::lstat(made[0].c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // Mode 0700 with the test's effective uid as owner means only the running user can enter the
    // folder.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_TRUE(std::filesystem::exists(made[0] / "library.db"));
    const std::string log = sonterra::test::file_bytes(made[0] / "crash.log");
    // The log in the new folder must contain the host's notice that names the folder it fell back
    // to.
    EXPECT_NE(log.find("não achei a pasta do usuário; usando " + made[0].string()),
              std::string::npos)
        << log;
}

// Start-up ends as for any library that cannot be opened, and writes nothing into the file.
TEST(HostExecutable, ADamagedLibraryEndsStartUpAndStaysAsItWas) {
    // Each case in kDamages corrupts a fresh library. The host must exit 1 with the
    // malformed-database message and leave the file byte for byte as it was.
    for (const sonterra::test::DamageCase& c : sonterra::test::kDamages) {
        SCOPED_TRACE(c.what);
        const sonterra::test::TempDir data("host-damaged");
        const std::filesystem::path path = data.path() / "library.db";
        sonterra::test::make_sound_library(path, "delete");
        sonterra::test::damage(path, c.damage);
        // Snapshot taken after the damage, compared once the host has exited.
        const std::string bytes = sonterra::test::file_bytes(path);
        sonterra::test::ScopedEnv env;
        env.set("SONTERRA_DATA", data.path().string());

        HostProcess host({"--port", "0"});
        EXPECT_EQ(host.wait(), 1);
        EXPECT_EQ(host.stdout_rest(), "");
        const std::string said = host.stderr_text();
        EXPECT_NE(
            said.find("cannot open the library: database: database disk image is malformed: "),
            std::string::npos)
            << said;
        // EXPECT_TRUE rather than EXPECT_EQ keeps a failure from printing the whole binary file.
        EXPECT_TRUE(sonterra::test::file_bytes(path) == bytes) << "the library changed";
    }
}

}  // namespace
}  // namespace sonterra::host
