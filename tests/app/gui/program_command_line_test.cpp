// The program's command line as a shell user meets it: the real binary, its output, its status,
// and what it leaves alone.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "program_helpers.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "x_windows.h"

namespace sonterra::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::test::Child;
using platform::test::ChildOptions;

// Outcome of one run of the program; `status` stays empty when the child has not ended within the
// 20 seconds `run` waits.
struct Ran {
    std::optional<int> status;
    std::string out;
    std::string err;
};

// Runs SONTERRA_EXE with `args` appended, waits up to 20 seconds, then collects what is left on
// stdout and everything written to stderr.
Ran run(const std::vector<std::string>& args, const ChildOptions& options) {
    std::vector<std::string> argv{SONTERRA_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    Child child = Child::spawn(argv, options);
    Ran ran;
    ran.status = child.wait(20s);
    ran.out = child.rest_of_stdout();
    ran.err = child.all_stderr();
    return ran;
}

// One expected answer: exact exit status, the start of stdout, and the whole of stderr compared
// exactly.
struct Case {
    std::vector<std::string> args;
    int status;
    std::string out_starts;  // "" for no output at all
    std::string err;
};

const std::string kVersionLine = "Sonterra " PROJECT_VERSION "\n";

// `--hel` after a file name still counts as `--help`, as an unambiguous abbreviation. Every wrong
// option ends with status 2 and a getopt-style message followed by the same hint line.
std::vector<Case> answered_without_a_window() {
    const std::string exe = SONTERRA_EXE;
    const std::string try_help = "Try '" + exe + " --help' for more information.\n";
    return {
        {{"--help"}, 0, "Usage: " + exe + " [OPTION]... [FILE]...\n", ""},
        {{"song.mp3", "--hel"}, 0, "Usage: ", ""},
        {{"--version"}, 0, kVersionLine, ""},
        {{"--frobnicate"}, 2, "", exe + ": unrecognized option '--frobnicate'\n" + try_help},
        {{"-v"}, 2, "", exe + ": invalid option -- 'v'\n" + try_help},
        {{"--version=2"},
         2,
         "",
         exe + ": option '--version' doesn't allow an argument\n" + try_help},
    };
}

// An empty status means the program kept running, most likely because it opened a window instead
// of answering.
void expect_answered(const Case& c, const Ran& ran) {
    ASSERT_TRUE(ran.status.has_value()) << "it did not end: a window opened?";
    EXPECT_EQ(*ran.status, c.status) << ran.err;
    if (c.out_starts.empty()) {
        EXPECT_EQ(ran.out, "");
    } else {
        EXPECT_TRUE(ran.out.starts_with(c.out_starts)) << ran.out;
    }
    EXPECT_EQ(ran.err, c.err);
}

TEST(ProgramCommandLine, HelpVersionAndWrongOptionsNeedNoDisplayAndTouchNothing) {
    const TempDir data_dir("cli");
    const fs::path data = data_dir.path() / "data";
    ChildOptions options = data_in(data_dir.path());
    // The first entry `data_in` adds is SONTERRA_DATA, so pointing it at a subfolder that does not
    // exist yet lets the final check prove nothing was created there; asoundrc stays in the parent
    // folder.
    options.env[0].second = data.string();
    // With no display and a bus address that leads nowhere, any attempt to open a window or reach
    // another instance cannot succeed.
    options.env.emplace_back("DISPLAY", std::nullopt);
    options.env.emplace_back("WAYLAND_DISPLAY", std::nullopt);
    options.env.emplace_back("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
    for (const Case& c : answered_without_a_window()) {
        SCOPED_TRACE(c.args.back());
        expect_answered(c, run(c.args, options));
    }
    // Nothing started: no data folder, no log, no library.
    EXPECT_FALSE(fs::exists(data));
}

TEST(ProgramCommandLine, WithAnInstanceRunningTheAnswersAreTheSame) {
    const TempDir data_dir("cli-running");
    const fs::path& data = data_dir.path();
    Child first = Child::spawn({SONTERRA_EXE}, data_in(data));
    ASSERT_TRUE(eventually([] { return window_visible("Sonterra"); }, 30s)) << first.all_stderr();
    for (const Case& c : answered_without_a_window()) {
        SCOPED_TRACE(c.args.back());
        expect_answered(c, run(c.args, data_in(data)));
    }
    // None of them reached the running instance.
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(read_file(data / "crash.log").find("vinda(s) do sistema"), std::string::npos)
        << read_file(data / "crash.log");

    // Names that are not files: one line each, and the launch goes on (it hands over).
    const fs::path song = data / "song.wav";
    // Makes a real 0.3-second stereo sine file, so one of the names is an openable song.
    ASSERT_EQ(
        std::system(
            ("sox -R -q -n -r 44100 -c 2 '" + song.string() + "' synth 0.3 sine 440").c_str()),
        0);
    ChildOptions in_data = data_in(data);
    // Relative names on the command line resolve inside `data`.
    in_data.cwd = data.string();
    const std::string exe = SONTERRA_EXE;
    // `--` ends the options, so `-dash.mp3` is treated as a file name. The status is still 0
    // because `song.wav` is handed over despite the three errors.
    const Ran second = run({"missing.mp3", ".", "song.wav", "--", "-dash.mp3"}, in_data);
    ASSERT_TRUE(second.status.has_value());
    EXPECT_EQ(*second.status, 0);
    for (const std::string& line :
         {exe + ": cannot open 'missing.mp3': No such file or directory\n",
          exe + ": cannot open '.': Is a directory\n",
          exe + ": cannot open '-dash.mp3': No such file or directory\n"}) {
        EXPECT_NE(second.err.find(line), std::string::npos) << second.err;
    }
    // A file that opens produces no error line.
    EXPECT_EQ(second.err.find("song.wav"), std::string::npos) << second.err;
    // The running instance opened the one song.
    EXPECT_TRUE(log_comes_to_say(data, "abrindo 1 música(s) vinda(s) do sistema", 10s))
        << read_file(data / "crash.log");
    first.terminate();
    EXPECT_TRUE(first.wait(10s).has_value());
}

}  // namespace
}  // namespace sonterra::test
