#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/host_shell.h"
#include "library/library.h"
#include "support/alsa_test_env.h"
#include "support/damaged_library.h"
#include "support/library_access.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "test_client.h"

extern char** environ;

namespace sonterra::host {
namespace {

using Json = nlohmann::json;

// The hosts started here keep their library and log in a folder of their own, and open the
// ALSA null device.
class PrivateData : public ::testing::Environment {
  public:
    void SetUp() override {
        folder_.emplace("host-exe");
        ::setenv("SONTERRA_DATA", folder_->path().c_str(), 1);
        sonterra::test::use_null_alsa();
    }
    void TearDown() override { folder_.reset(); }

  private:
    std::optional<sonterra::test::TempDir> folder_;
};
const auto* const kPrivateData = ::testing::AddGlobalTestEnvironment(new PrivateData);

// sonterra-host as a child process, with its standard output and error on pipes.
class HostProcess {
  public:
    explicit HostProcess(const std::vector<std::string>& args) {
        int out[2];
        int err[2];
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
        std::vector<std::string> all = {SONTERRA_HOST_EXE};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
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
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char c;
            if (::read(out_, &c, 1) != 1) return std::nullopt;
            if (c == '\n') return line;
            line.push_back(c);
        }
        return std::nullopt;
    }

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
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "the host did not end";
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        status_ = status;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    void signal(int s) { ::kill(pid_, s); }
    std::string stdout_rest() { return rest_of(out_); }
    std::string stderr_text() { return rest_of(err_); }

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::optional<int> status_;
};

TEST(HostExecutable, ListensServesAndStopsOnASignal) {
    for (const int stop_signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(stop_signal);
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
        const test::Reply unknown = test::request(port, "POST", "/invoke/Play", "{}");
        EXPECT_EQ(Json::parse(unknown.body), (Json{{"err", unknown_command_text("Play")}}));
        const test::Reply page = test::request(port, "GET", "/");
        EXPECT_EQ(page.status, 200);
        EXPECT_EQ(page.header("content-security-policy"), kContentSecurityPolicy);
        EXPECT_NE(page.body.find(kBridgePath), std::string::npos);

        host.signal(stop_signal);
        EXPECT_EQ(host.wait(), 0);
        EXPECT_EQ(host.stdout_rest(), "");
    }
}

TEST(HostExecutable, BadOptionsAndABusyPort) {
    HostShell busy({});
    const auto taken = busy.start(0);
    ASSERT_TRUE(taken.has_value());
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string said;  // in standard error
    };
    const Case cases[] = {
        {{"--port"}, 2, "--port needs a value"},
        {{"--port", "abc"}, 2, "not a port: abc"},
        {{"--port=70000"}, 2, "not a port: 70000"},
        {{"--port", std::to_string(*taken)}, 1, "cannot listen"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        HostProcess host(c.args);
        EXPECT_EQ(host.wait(), c.status);
        EXPECT_EQ(host.stdout_rest(), "");
        EXPECT_NE(host.stderr_text().find(c.said), std::string::npos);
    }
}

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
    const auto state = [&] { return library->song(id)->value().separation_state.key(); };

    HostProcess second({"--port", "0"});
    EXPECT_EQ(second.wait(), 1);
    EXPECT_EQ(second.stdout_rest(), "");
    const std::string said = second.stderr_text();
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
    EXPECT_EQ(state(), "queued");
    third.signal(SIGTERM);
    EXPECT_EQ(third.wait(), 0);
}

// Start-up ends as for any library that cannot be opened, and writes nothing into the file.
TEST(HostExecutable, ADamagedLibraryEndsStartUpAndStaysAsItWas) {
    for (const sonterra::test::DamageCase& c : sonterra::test::kDamages) {
        SCOPED_TRACE(c.what);
        const sonterra::test::TempDir data("host-damaged");
        const std::filesystem::path path = data.path() / "library.db";
        sonterra::test::make_sound_library(path, "delete");
        sonterra::test::damage(path, c.damage);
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
        EXPECT_TRUE(sonterra::test::file_bytes(path) == bytes) << "the library changed";
    }
}

}  // namespace
}  // namespace sonterra::host
