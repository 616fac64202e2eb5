// The desktop program itself, as a person starts it: on a display and a session bus of the
// test's own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/child_process.h"
#include "support/temp_dir.h"
#include "x_windows.h"

namespace sonterra::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::test::Child;
using platform::test::ChildOptions;

ChildOptions data_in(const fs::path& data) {
    ChildOptions options;
    options.env.emplace_back("SONTERRA_DATA", data.string());
    options.env.emplace_back("ALSA_CONFIG_PATH", (data / "asoundrc").string());
    std::ofstream(data / "asoundrc") << "pcm.!default { type null }\n";
    return options;
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return condition();
}

TEST(Program, ShowsItsWindowAndTakesASecondLaunch) {
    const TempDir data_dir("window");
    const fs::path& data = data_dir.path();
    Child first = Child::spawn({SONTERRA_EXE}, data_in(data));
    // Hidden at first; the page shows it when its start-up ends, and the program itself after
    // five seconds at most. The wait leaves room for a machine busy with other tests.
    EXPECT_TRUE(eventually([] { return window_visible("Sonterra"); }, 15s)) << first.all_stderr();
    EXPECT_FALSE(window_visible("Sonterra 2"));

    const fs::path song = data / "song.wav";
    ASSERT_EQ(
        std::system(
            ("sox -R -q -n -r 44100 -c 2 '" + song.string() + "' synth 0.3 sine 440").c_str()),
        0);
    Child second = Child::spawn({SONTERRA_EXE, song.string()}, data_in(data));
    const auto status = second.wait(20s);
    ASSERT_TRUE(status.has_value()) << "the second launch did not end";
    EXPECT_EQ(*status, 0) << second.all_stderr();
    EXPECT_TRUE(eventually(
        [&] {
            return read_file(data / "crash.log").find("abrindo 1 música(s) vinda(s) do sistema") !=
                   std::string::npos;
        },
        10s))
        << read_file(data / "crash.log");

    first.terminate();
    EXPECT_TRUE(first.wait(10s).has_value());
}

TEST(Program, StartUpFailuresEndWithStatusOne) {
    struct Case {
        const char* what;
        std::function<ChildOptions(const fs::path&)> prepare;
        std::string line;
    };
    const Case cases[] = {
        {"a library that is not a database",
         [](const fs::path& data) {
             std::ofstream(data / "library.db") << std::string(4096, 'x');
             return data_in(data);
         },
         "cannot open the library: "},
        {"a data folder that cannot be made",
         [](const fs::path& data) {
             std::ofstream(data / "file") << "x";
             ChildOptions o = data_in(data);
             o.env[0].second = (data / "file" / "inside").string();
             return o;
         },
         "cannot use "},
        {"no display",
         [](const fs::path& data) {
             ChildOptions o = data_in(data);
             o.env.emplace_back("DISPLAY", std::nullopt);
             o.env.emplace_back("WAYLAND_DISPLAY", std::nullopt);
             return o;
         },
         "a janela não pôde ser criada: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TempDir data_dir("fails");
        const fs::path& data = data_dir.path();
        const ChildOptions options = c.prepare(data);
        const bool had_library = fs::exists(data / "library.db");
        const std::string before = read_file(data / "library.db");
        Child program = Child::spawn({SONTERRA_EXE}, options);
        EXPECT_EQ(program.wait(20s), 1);
        EXPECT_NE(program.all_stderr().find(c.line), std::string::npos) << program.all_stderr();
        if (had_library) {
            EXPECT_TRUE(read_file(data / "library.db") == before) << "the library changed";
        }
    }
}

}  // namespace
}  // namespace sonterra::test
