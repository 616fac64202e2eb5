// Whole processes of a small program on the shell: the single-instance hand-over, and what
// happens without a display.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/display_session.h"

namespace sonterra::platform::test {
namespace {

using namespace std::chrono_literals;

// The process id suffix keeps instances from separate test runs apart; in process 4242,
// demo_id("Handover") gives "com.sonterra.Test.DemoHandover.p4242".
std::string demo_id(const char* what) {
    return std::string("com.sonterra.Test.Demo") + what + ".p" + std::to_string(getpid());
}

// The demo takes SHELL_GTK_DEMO_ID as its application id, so children given the same id hand over
// to one instance.
ChildOptions with_id(const std::string& id) {
    ChildOptions options;
    options.env.emplace_back("SHELL_GTK_DEMO_ID", id);
    return options;
}

// "shown" comes only after the page has invoked "ready", so the first instance is fully up before
// the second starts.
TEST(GtkShellLaunch, SecondLaunchHandsArgumentsAndFolderOverAndEndsWithZero) {
    const std::string id = demo_id("Handover");
    Child first = Child::spawn({SHELL_GTK_DEMO}, with_id(id));
    ASSERT_EQ(first.read_line(20s), "setup window=1") << first.all_stderr();
    ASSERT_EQ(first.read_line(20s), "shown") << first.all_stderr();

    const auto folder = session_home() / "second launch";
    std::filesystem::create_directories(folder);
    // Plain and non-ASCII text, a space, an option-like word and an empty string; the loop below
    // expects every element, the program path included, as its own arg= line in this order.
    const std::vector<std::string> args = {SHELL_GTK_DEMO, "música.mp3", "with space.flac",
                                           "--not-an-option", ""};
    ChildOptions options = with_id(id);
    options.cwd = folder.string();
    Child second = Child::spawn(args, options);
    const auto status = second.wait(20s);
    ASSERT_TRUE(status.has_value()) << "the second launch did not end";
    EXPECT_EQ(*status, 0) << second.all_stderr();
    // The second launch must print nothing but its hand-over line: no setup line means it never
    // built a window.
    EXPECT_EQ(second.rest_of_stdout(), "handed over\n");  // no window, no setup of its own

    EXPECT_EQ(first.read_line(10s), "second-launch cwd=" + folder.string());
    for (const auto& a : args) EXPECT_EQ(first.read_line(5s), "arg=" + a);
    EXPECT_EQ(first.read_line(5s), "end");

    // A second hand-over reaches the same instance.
    Child third = Child::spawn({SHELL_GTK_DEMO}, with_id(id));
    EXPECT_EQ(third.wait(20s), 0);
    // The third child gets no cwd of its own, so the first instance is expected to report this
    // test process's current folder.
    EXPECT_EQ(first.read_line(10s),
              "second-launch cwd=" + std::filesystem::current_path().string());

    // The first instance never ends by itself, so it is stopped and then waited for.
    first.terminate();
    EXPECT_TRUE(first.wait(10s).has_value());
}

// With both display variables removed, the demo must exit 1 with the reason on stderr, before
// printing any setup line.
TEST(GtkShellLaunch, WithoutADisplayBuildingFailsWithAReason) {
    ChildOptions options = with_id(demo_id("NoDisplay"));
    options.env.emplace_back("DISPLAY", std::nullopt);
    options.env.emplace_back("WAYLAND_DISPLAY", std::nullopt);
    Child demo = Child::spawn({SHELL_GTK_DEMO}, options);
    EXPECT_EQ(demo.wait(20s), 1);
    EXPECT_EQ(demo.rest_of_stdout(), "");
    EXPECT_NE(demo.all_stderr().find("build failed: no display could be opened (DISPLAY unset"),
              std::string::npos)
        << demo.all_stderr();
}

// The error-box mode exits 0 whether or not the box appeared; only its output line tells which.
TEST(GtkShellLaunch, WithoutADisplayTheErrorBoxSaysItWasNotShown) {
    ChildOptions options;
    options.env.emplace_back("SHELL_GTK_DEMO_MODE", "error-box");
    options.env.emplace_back("DISPLAY", std::nullopt);
    Child demo = Child::spawn({SHELL_GTK_DEMO}, options);
    EXPECT_EQ(demo.wait(20s), 0);
    EXPECT_EQ(demo.rest_of_stdout(), "not shown\n");
}

}  // namespace
}  // namespace sonterra::platform::test
