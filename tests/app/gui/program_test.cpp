// The desktop program itself, as a person starts it: on a display and a session bus of the
// test's own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "library/library.h"
#include "program_helpers.h"
#include "support/alsa_test_env.h"
#include "support/child_process.h"
#include "support/loopback_only.h"
#include "support/sink_recording.h"
#include "support/temp_dir.h"
#include "x_windows.h"

namespace sonterra::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::test::Child;
using platform::test::ChildOptions;
using sonterra::test::PulseNullSink;
using sonterra::test::Recorder;

TEST(Program, ShowsItsWindowAndTakesASecondLaunch) {
    const TempDir data_dir("window");
    const fs::path& data = data_dir.path();
    Child first = Child::spawn({SONTERRA_EXE}, data_in(data));
    // Hidden at first; the page shows it when its start-up ends, and the program itself after
    // five seconds at most. The wait leaves room for a machine busy with other tests.
    EXPECT_TRUE(eventually([] { return window_visible("Sonterra"); }, 15s)) << first.all_stderr();
    EXPECT_FALSE(window_visible("Sonterra 2"));
    // Run from the build folder, where no icon theme need have its icon, the window shows the
    // icon compiled into the program.
    EXPECT_FALSE(window_identity("Sonterra").icon_sizes.empty());

    const fs::path song = data / "song.wav";
    ASSERT_EQ(
        std::system(
            ("sox -R -q -n -r 44100 -c 2 '" + song.string() + "' synth 0.3 sine 440").c_str()),
        0);
    Child second = Child::spawn({SONTERRA_EXE, song.string()}, data_in(data));
    const auto status = second.wait(20s);
    ASSERT_TRUE(status.has_value()) << "the second launch did not end";
    EXPECT_EQ(*status, 0) << second.all_stderr();
    EXPECT_TRUE(log_comes_to_say(data, "abrindo 1 música(s) vinda(s) do sistema", 10s))
        << read_file(data / "crash.log");

    first.terminate();
    EXPECT_TRUE(first.wait(10s).has_value());
}

// The data folder's lock, as another process holds it: on the folder itself.
int hold_folder(const fs::path& data) {
    const int held = ::open(data.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    return held;
}

TEST(Program, WaitsAMomentForADataFolderThatIsLetGo) {
    // As a launch of the same session holds it while it hands its files over, or a window that
    // is closing.
    const TempDir data_dir("let-go");
    const fs::path& data = data_dir.path();
    const int held = hold_folder(data);
    Child program = Child::spawn({SONTERRA_EXE}, data_in(data));
    std::this_thread::sleep_for(1s);
    EXPECT_FALSE(fs::exists(data / "library.db")) << "opened the library of a folder in use";
    ::close(held);
    EXPECT_TRUE(eventually([] { return window_visible("Sonterra"); }, 15s)) << program.all_stderr();
    EXPECT_EQ(program.all_stderr().find("is in use"), std::string::npos);
    program.terminate();
    EXPECT_TRUE(program.wait(10s).has_value());
}

// Root reads and writes whatever the mode bits say; run so, the program meets them as any
// other user does.
const std::vector<std::string> kAsAnyUser = {"setpriv", "--bounding-set",
                                             "-dac_override,-dac_read_search"};

TEST(Program, StartUpFailuresEndWithStatusOne) {
    struct Case {
        const char* what;
        std::function<ChildOptions(const fs::path&)> prepare;
        std::string line;
        bool makes_no_library = false;
        bool box = true;  // a native error box says so, and the program waits for it
        bool as_any_user = false;
    };
    int held = -1;  // a lock on the data folder, as another process would hold it
    const Case cases[] = {
        // No saved language can be read: the box speaks the system's.
        {"a library that is not a database",
         [](const fs::path& data) {
             std::ofstream(data / "library.db") << std::string(4096, 'x');
             ChildOptions o = data_in(data);
             o.env.emplace_back("LANGUAGE", "de_DE");
             return o;
         },
         "cannot open the library: "},
        {"a library that cannot be written",
         [](const fs::path& data) {
             {
                 auto library = library::Library::open(data / "library.db");
                 EXPECT_TRUE(library && library->set_setting("locale", "it").has_value());
             }
             EXPECT_EQ(::chmod((data / "library.db").c_str(), 0444), 0);
             return data_in(data);
         },
         "cannot open the library: database: attempt to write a readonly database", false, true,
         true},
        {"a data folder that cannot be made",
         [](const fs::path& data) {
             std::ofstream(data / "file") << "x";
             ChildOptions o = data_in(data);
             o.env[0].second = (data / "file" / "inside").string();
             return o;
         },
         "cannot use "},
        {"a data folder that is a file",
         [](const fs::path& data) {
             std::ofstream(data / "file") << "x";
             ChildOptions o = data_in(data);
             o.env[0].second = (data / "file").string();
             o.env.emplace_back("LANGUAGE", "fr_CA:es");
             return o;
         },
         ": Not a directory"},
        {"a data folder that cannot be locked",
         [](const fs::path& data) {
             ChildOptions o = data_in(data);
             EXPECT_EQ(::chmod(data.c_str(), 0300), 0);
             return o;
         },
         ": Permission denied", true, true, true},
        {"no display",
         [](const fs::path& data) {
             ChildOptions o = data_in(data);
             o.env.emplace_back("DISPLAY", std::nullopt);
             o.env.emplace_back("WAYLAND_DISPLAY", std::nullopt);
             return o;
         },
         "a janela não pôde ser criada: ", false, false},
        {"a data folder in use by another process",
         [&held](const fs::path& data) {
             held = hold_folder(data);
             return data_in(data);
         },
         " is in use by another Sonterra process", true},
        {"a data folder in use, with the other process's library",
         [&held](const fs::path& data) {
             held = hold_folder(data);
             auto library = library::Library::open(data / "library.db");
             EXPECT_TRUE(library && library->set_setting("locale", "de").has_value());
             return data_in(data);
         },
         " is in use by another Sonterra process"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TempDir data_dir("fails");
        const fs::path& data = data_dir.path();
        const ChildOptions options = c.prepare(data);
        const bool had_library = fs::exists(data / "library.db");
        const std::string before = read_file(data / "library.db");
        std::vector<std::string> argv = c.as_any_user ? kAsAnyUser : std::vector<std::string>{};
        argv.push_back(SONTERRA_EXE);
        Child program = Child::spawn(argv, options);
        if (c.box) {
            // Started from the desktop, a line in the log alone would go unseen.
            ASSERT_TRUE(eventually([] { return window_identity("Sonterra").dialog; }, 30s))
                << "no box: " << program.all_stderr();
            if (const char* shot = std::getenv("SONTERRA_TEST_SCREENSHOTS")) {
                std::system(("import -window root '" + std::string(shot) + "/start-failure-" +
                             std::to_string(&c - cases) + ".png'")
                                .c_str());
            }
            EXPECT_FALSE(program.wait(1s).has_value()) << "it did not wait for the box";
            const auto [found, window] =
                output_of("xdotool search --onlyvisible --name '^Sonterra$'");
            ASSERT_TRUE(found);
            const std::string id = window.substr(0, window.find('\n'));
            EXPECT_EQ(std::system(("xdotool windowfocus --sync " + id + " key Return").c_str()), 0);
        }
        EXPECT_EQ(program.wait(20s), 1);
        EXPECT_NE(program.all_stderr().find(c.line), std::string::npos) << program.all_stderr();
        if (had_library) {
            EXPECT_TRUE(read_file(data / "library.db") == before) << "the library changed";
        }
        if (c.makes_no_library) {
            EXPECT_FALSE(fs::exists(data / "library.db")) << "the library was made";
        }
        if (held >= 0) ::close(std::exchange(held, -1));
        ::chmod(data.c_str(), 0700);
    }
}

// A user following the log with `cat` leaves a FIFO at its name once cat has ended.
TEST(Program, ALogThatIsAFifoNobodyReadsNeverKeepsTheWindowFromOpening) {
    const TempDir data_dir("fifo-log");
    const fs::path& data = data_dir.path();
    ASSERT_EQ(::mkfifo((data / "crash.log").c_str(), 0600), 0);
    Child program = Child::spawn({SONTERRA_EXE}, data_in(data));
    EXPECT_TRUE(eventually([] { return window_visible("Sonterra"); }, 20s))
        << "start-up hangs on the FIFO: " << program.all_stderr();
    program.terminate();
    EXPECT_TRUE(program.wait(10s).has_value());
}

// The page's own background colour, which the window shows wherever the page has not painted.
constexpr std::uint32_t kPageColour = 0x121110;

std::size_t colours_in(const Pixels& pixels) {
    return std::set<std::uint32_t>(pixels.begin(), pixels.end()).size();
}

// Whether the window shows the page: many colours, not one plain background.
bool shows_the_page(const Pixels& pixels) { return colours_in(pixels) > 50; }

// The share of pixels that differ between two pictures of the same area.
double differing(const Pixels& a, const Pixels& b) {
    if (a.size() != b.size() || a.empty()) return 1.0;
    std::size_t n = 0;
    for (std::size_t i = 0; i < a.size(); ++i) n += a[i] != b[i] ? 1 : 0;
    return static_cast<double>(n) / static_cast<double>(a.size());
}

// The program's window once its page has painted and stands still; none if that never comes.
std::optional<Area> settled_window(Child& program) {
    std::optional<Area> window;
    Pixels last;
    const bool settled = eventually(
        [&] {
            window = window_area("Sonterra");
            if (!window) return false;
            Pixels now = screen_pixels(*window);
            const bool still = shows_the_page(now) && now == last;
            last = std::move(now);
            if (!still) std::this_thread::sleep_for(250ms);
            return still;
        },
        30s);
    EXPECT_TRUE(settled) << program.all_stderr();
    return settled ? window : std::nullopt;
}

TEST(ProgramWindow, FromItsFirstFrameTheWindowShowsThePagesColourUntilThePageIsDrawn) {
    const TempDir data_dir("first-frame");
    Child program = Child::spawn({SONTERRA_EXE}, data_in(data_dir.path()));
    // Every third pixel of every third row: a frame of the whole window would take 1.7 MB.
    const std::vector<Pixels> frames = frames_from_map("Sonterra", 30s, 3, shows_the_page);
    ASSERT_FALSE(frames.empty()) << "the window never appeared: " << program.all_stderr();
    ASSERT_TRUE(shows_the_page(frames.back())) << "the page was never drawn";
    // Until then each pixel is either the page's colour or already what the page draws there
    // (a frame caught while the view paints): never white, never what lay under the window.
    const Pixels& page = frames.back();
    for (std::size_t f = 0; f + 1 < frames.size(); ++f) {
        ASSERT_EQ(frames[f].size(), page.size());
        std::size_t foreign = 0;
        for (std::size_t i = 0; i < page.size(); ++i) {
            foreign += frames[f][i] != kPageColour && frames[f][i] != page[i] ? 1 : 0;
        }
        EXPECT_EQ(foreign, 0u) << "frame " << f << " of " << frames.size()
                               << " shows something else than the page, e.g. " << std::hex
                               << *std::find_if(frames[f].begin(), frames[f].end(),
                                                [](std::uint32_t p) { return p != kPageColour; });
    }
    program.terminate();
    EXPECT_TRUE(program.wait(10s).has_value());
}

// With no compositor, X forgets what a window showed wherever another window passed over it;
// the window must draw it again at once, as a dialog or another program moves away.
TEST(ProgramWindow, WhatAnotherWindowUncoversIsDrawnAgainAtOnce) {
    const TempDir data_dir("uncovered");
    Child program = Child::spawn({SONTERRA_EXE}, data_in(data_dir.path()));
    const std::optional<Area> window = settled_window(program);
    ASSERT_TRUE(window.has_value());
    struct Case {
        const char* what;
        Area area;  // within the window
    };
    const Case cases[] = {
        {"the mixer", {20, 360, 400, 200}},
        {"the list and the window's bottom edge", {0, 600, window->width, window->height - 600}},
        {"the top left corner, half covered", {-100, -100, 300, 260}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Area area{window->x + std::max(c.area.x, 0), window->y + std::max(c.area.y, 0),
                        c.area.width + std::min(c.area.x, 0),
                        c.area.height + std::min(c.area.y, 0)};
        const Area cover_area{window->x + c.area.x, window->y + c.area.y, c.area.width,
                              c.area.height};
        const Pixels before = screen_pixels(area);
        ASSERT_TRUE(shows_the_page(before));
        Cover cover(cover_area, 0xff00ff);
        ASSERT_TRUE(
            eventually([&] { return screen_pixels(area) == Pixels(before.size(), 0xff00ff); }, 5s))
            << "the cover never showed";
        std::this_thread::sleep_for(300ms);
        cover.remove();
        const auto uncovered = std::chrono::steady_clock::now();
        // The fault left the area blank for half a minute; a busy machine takes well under 3 s.
        const bool drawn =
            eventually([&] { return differing(screen_pixels(area), before) < 0.005; }, 3s);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - uncovered);
        EXPECT_TRUE(drawn) << "after " << took.count() << " ms, "
                           << differing(screen_pixels(area), before) * 100
                           << " % of the area still differs from what it showed";
    }
    program.terminate();
    EXPECT_TRUE(program.wait(10s).has_value());
}

// The desktop's keys for a program's window, pressed on the window as a person would.
TEST(ProgramWindow, CtrlQQuitsAndCtrlWClosesTheWindow) {
    for (const char* keys : {"ctrl+q", "ctrl+w"}) {
        SCOPED_TRACE(keys);
        const TempDir data_dir("keys");
        Child program = Child::spawn({SONTERRA_EXE}, data_in(data_dir.path()));
        ASSERT_TRUE(eventually([] { return window_visible("Sonterra"); }, 30s))
            << program.all_stderr();
        const auto [found, window] = output_of("xdotool search --onlyvisible --name '^Sonterra$'");
        ASSERT_TRUE(found) << "no window to send the keys to";
        const std::string id = window.substr(0, window.find('\n'));
        ASSERT_EQ(std::system(("xdotool windowfocus --sync " + id + " key " + keys).c_str()), 0);
        const auto status = program.wait(20s);
        ASSERT_TRUE(status.has_value()) << "the program goes on after " << keys;
        EXPECT_EQ(*status, 0) << program.all_stderr();
        EXPECT_FALSE(window_visible("Sonterra"));
    }
}

// The id xdotool knows the program's window by; empty when it is not shown.
std::string window_id() {
    const auto [found, window] = output_of("xdotool search --onlyvisible --name '^Sonterra$'");
    return found ? window.substr(0, window.find('\n')) : std::string();
}

bool same_area(const std::optional<Area>& a, const Area& b) {
    return a && a->x == b.x && a->y == b.y && a->width == b.width && a->height == b.height;
}

std::string area_text(const std::optional<Area>& a) {
    if (!a) return "no window";
    return std::to_string(a->width) + "x" + std::to_string(a->height) + " at " +
           std::to_string(a->x) + "," + std::to_string(a->y);
}

// The window a musician moved and widened opens there again; one whose place does not fit the
// screen (a monitor since unplugged, a size below the smallest) opens fitted within it.
TEST(ProgramWindow, OpensAtTheSizeAndPlaceItHadWhenClosed) {
    const TempDir data_dir("place");
    const fs::path& data = data_dir.path();
    const auto open_window = [&](Child& program) {
        EXPECT_TRUE(eventually([] { return window_visible("Sonterra"); }, 30s))
            << program.all_stderr();
        return window_area("Sonterra");
    };
    const auto close_window = [&](Child& program) {
        const std::string id = window_id();
        ASSERT_FALSE(id.empty());
        ASSERT_EQ(std::system(("xdotool windowfocus --sync " + id + " key ctrl+w").c_str()), 0);
        EXPECT_EQ(program.wait(20s), 0) << program.all_stderr();
    };
    {
        Child program = Child::spawn({SONTERRA_EXE}, data_in(data));
        const std::optional<Area> first = open_window(program);
        ASSERT_TRUE(first.has_value());
        EXPECT_EQ(first->width, 520);
        EXPECT_EQ(first->height, 820);
        const std::string id = window_id();
        ASSERT_EQ(std::system(("xdotool windowsize --sync " + id + " 900 760 windowmove --sync " +
                               id + " 110 70")
                                  .c_str()),
                  0);
        EXPECT_TRUE(eventually(
            [] {
                return same_area(window_area("Sonterra"), {110, 70, 900, 760});
            },
            10s))
            << area_text(window_area("Sonterra"));
        close_window(program);
    }
    {
        Child program = Child::spawn({SONTERRA_EXE}, data_in(data));
        const std::optional<Area> again = open_window(program);
        EXPECT_TRUE(same_area(again, {110, 70, 900, 760})) << area_text(again);
        close_window(program);
    }

    // The screen here is 1024 by 900.
    const struct {
        const char* what;
        Area saved;
        Area opened;
    } unfit[] = {
        {"on a monitor to the right, since unplugged", {1500, 100, 800, 700}, {224, 100, 800, 700}},
        {"below the smallest size, above the screen", {40, -300, 300, 200}, {40, 0, 520, 700}},
        {"larger than the screen", {-50, -50, 3000, 2000}, {0, 0, 1024, 900}},
    };
    for (const auto& c : unfit) {
        SCOPED_TRACE(c.what);
        {
            auto library = library::Library::open(data / "library.db");
            ASSERT_TRUE(library.has_value());
            for (const auto& [key, value] : {std::pair{"window_x", c.saved.x},
                                             {"window_y", c.saved.y},
                                             {"window_width", c.saved.width},
                                             {"window_height", c.saved.height}}) {
                ASSERT_TRUE(library->set_setting(key, std::to_string(value)).has_value());
            }
        }
        Child program = Child::spawn({SONTERRA_EXE}, data_in(data));
        const std::optional<Area> opened = open_window(program);
        EXPECT_TRUE(same_area(opened, c.opened)) << area_text(opened);
        close_window(program);
    }
}

// What the program's media-controls service answers to a call of gdbus.
std::string mpris_call(const std::string& method_and_arguments) {
    return output_of(
               "gdbus call --session --dest org.mpris.MediaPlayer2.sonterra --object-path "
               "/org/mpris/MediaPlayer2 --method " +
               method_and_arguments + " 2>&1")
        .second;
}

// A desktop's media widget asks to see the player: the window comes forward over what covers
// it, and back onto the screen when it was taken off.
TEST(ProgramMedia, RaiseBringsTheWindowForward) {
    const TempDir data_dir("raise");
    Child program = Child::spawn({SONTERRA_EXE}, data_in(data_dir.path()));
    const std::optional<Area> window = settled_window(program);
    ASSERT_TRUE(window.has_value());
    EXPECT_EQ(mpris_call("org.freedesktop.DBus.Properties.Get org.mpris.MediaPlayer2 CanRaise"),
              "(<true>,)\n");
    const auto raise = [] { return mpris_call("org.mpris.MediaPlayer2.Raise"); };
    const Area middle{window->x + window->width / 4, window->y + window->height / 4,
                      window->width / 2, window->height / 2};
    {
        Cover cover(*window, 0xff00ff);
        ASSERT_TRUE(eventually(
            [&] { return screen_pixels(middle) == Pixels(middle.width * middle.height, 0xff00ff); },
            5s))
            << "the cover never showed";
        EXPECT_EQ(raise(), "()\n");
        EXPECT_TRUE(eventually([&] { return shows_the_page(screen_pixels(middle)); }, 10s))
            << "the window stays under the cover";
    }
    const auto [found, ids] = output_of("xdotool search --onlyvisible --name '^Sonterra$'");
    ASSERT_TRUE(found);
    const std::string id = ids.substr(0, ids.find('\n'));
    ASSERT_EQ(std::system(("xdotool windowunmap --sync " + id).c_str()), 0);
    ASSERT_FALSE(window_visible("Sonterra"));
    EXPECT_EQ(raise(), "()\n");
    EXPECT_TRUE(eventually([] { return window_visible("Sonterra"); }, 10s))
        << "the window stays off the screen";
    program.terminate();
    EXPECT_TRUE(program.wait(10s).has_value());
}

// "https://host[:port]" -> "host".
std::string host_of(std::string_view server) {
    server.remove_prefix(server.find("://") + 3);
    return std::string(server.substr(0, server.find_first_of(":/")));
}

// The IP addresses a traced program reached for that are not loopback's, from `strace -f` lines
// such as
//   connect(40, {sa_family=AF_INET, sin_port=htons(53), sin_addr=inet_addr("10.0.0.1")}, 16)
std::set<std::string> remote_addresses(const std::string& trace) {
    std::set<std::string> remote;
    std::size_t start = 0;
    while (start < trace.size()) {
        const std::size_t end = std::min(trace.find('\n', start), trace.size());
        const std::string_view line(trace.data() + start, end - start);
        start = end + 1;
        for (std::string_view mark : {"inet_addr(\"", "inet_pton(AF_INET6, \""}) {
            for (std::size_t at = line.find(mark); at != line.npos; at = line.find(mark, at + 1)) {
                const std::size_t from = at + mark.size();
                const std::string address(line.substr(from, line.find('"', from) - from));
                const bool loopback = address.starts_with("127.") || address == "::1" ||
                                      address.starts_with("::ffff:127.");
                if (!loopback) remote.insert(address);
            }
        }
    }
    return remote;
}

// Until a real status server exists the build names one under ".invalid", which can never
// resolve: the program must not even look it up. Traced in a network of its own where only
// loopback is up (so that nothing could leave even if it tried), with no proxy to hide a lookup.
TEST(ProgramNetwork, WithThePlaceholderStatusServerNothingLeavesTheMachine) {
    if (!host_of(SONTERRA_STATUS_SERVER).ends_with(".invalid")) {
        GTEST_SKIP() << "this build names a real status server";
    }
    const LoopbackOnly network;
    ASSERT_EQ(network.error(), "") << "this test needs to run as root";
    const TempDir data_dir("network");
    const fs::path& data = data_dir.path();
    const fs::path trace = data / "calls.trace";
    ChildOptions options = data_in(data);
    for (const char* name :
         {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) {
        options.env.emplace_back(name, std::nullopt);
    }
    // strace passes a SIGTERM on to the program (-I1), which dies with it should the tracer be
    // killed outright.
    Child program = Child::spawn({"strace", "-f", "-qq", "-I1", "--seccomp-bpf", "-e",
                                  "trace=connect,bind,sendto,sendmsg,sendmmsg", "-o",
                                  trace.string(), "setpriv", "--pdeathsig", "KILL", SONTERRA_EXE},
                                 options);
    ASSERT_TRUE(eventually([] { return window_visible("Sonterra"); }, 60s)) << program.all_stderr();
    // The daily check would have looked the server up ten seconds after start-up.
    std::this_thread::sleep_for(15s);
    program.terminate();
    EXPECT_TRUE(program.wait(20s).has_value());

    const std::string calls = read_file(trace);
    // The tracer followed the program to its session bus, so it saw whatever else it reached.
    const std::string bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_TRUE(bus.starts_with("unix:path=")) << bus;
    const std::string bus_path = bus.substr(10, bus.find(',') - 10);
    EXPECT_NE(calls.find("sun_path=\"" + bus_path + "\""), std::string::npos)
        << "the trace never saw the session bus";
    EXPECT_EQ(remote_addresses(calls), std::set<std::string>{});

    const std::string log = read_file(data / "crash.log");
    const std::string line = "a consulta diária não roda";
    EXPECT_NE(log.find(line), std::string::npos) << log;
    EXPECT_EQ(log.find(line), log.rfind(line)) << "said more than once: " << log;
    EXPECT_EQ(log.find("não deu para consultar"), std::string::npos) << log;
}

// The left channel of the last `seconds` recorded so far (raw stereo float at 48 kHz).
std::vector<float> last_recorded(const fs::path& file, double seconds) {
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    const auto frames = static_cast<std::streamoff>(seconds * 48000);
    const std::streamoff size = in.tellg();
    const std::streamoff start = std::max<std::streamoff>(0, (size / 8 - frames) * 8);
    in.seekg(start);
    std::vector<float> left;
    float frame[2];
    while (in.read(reinterpret_cast<char*>(frame), sizeof frame)) left.push_back(frame[0]);
    return left;
}

double mean_square(const std::vector<float>& s) {
    double sum = 0;
    for (float x : s) sum += static_cast<double>(x) * x;
    return s.empty() ? 0 : sum / static_cast<double>(s.size());
}

// Started with a song, the program shows its page, which opens the song and plays it; Space on
// the window pauses it. What plays is recorded from the sound server's sink.
TEST(ProgramSound, PlaysTheSongItWasGivenAndSpacePausesIt) {
    PulseNullSink sink;
    ASSERT_TRUE(sink.running()) << sink.failure();
    const TempDir data_dir("sound");
    const fs::path& data = data_dir.path();
    const fs::path song = data / "Tone - Steady.wav";
    ASSERT_EQ(
        std::system(("sox -R -q -n -r 44100 -c 2 '" + song.string() + "' synth 30 sine 440 vol 0.5")
                        .c_str()),
        0);
    const fs::path recording = data / "sink.raw";
    Recorder recorder(recording);
    ASSERT_TRUE(recorder.running());
    ASSERT_TRUE(recorder.wait_connected());

    ChildOptions options;
    options.env.emplace_back("SONTERRA_DATA", data.string());
    Child program = Child::spawn({SONTERRA_EXE, song.string()}, options);
    ASSERT_TRUE(eventually([] { return window_visible("Sonterra"); }, 20s)) << program.all_stderr();

    const auto tone = [&] {
        const auto s = last_recorded(recording, 0.5);
        return s.size() > 20000 && power_at(s, 440) > 1e-3;
    };
    EXPECT_TRUE(eventually(tone, 15s)) << "the song's tone never reached the sink";

    // What the window shows is the page, not an empty view (on a busy machine the first paint
    // can come a few seconds after the window).
    const fs::path shot = data / "window.png";
    const auto painted = [&] {
        if (std::system(("import -window root '" + shot.string() + "'").c_str()) != 0) return false;
        const auto [ok, colours] = output_of("convert '" + shot.string() + "' -format %k info:");
        return ok && std::stoi(colours) > 50;
    };
    EXPECT_TRUE(eventually(painted, 20s)) << "the window stays blank";

    const auto [found, window] = output_of("xdotool search --onlyvisible --name '^Sonterra$'");
    ASSERT_TRUE(found) << "no window to send the key to";
    const std::string id = window.substr(0, window.find('\n'));
    ASSERT_EQ(std::system(("xdotool windowfocus --sync " + id + " key space").c_str()), 0);
    const auto silent = [&] {
        const auto s = last_recorded(recording, 0.3);
        return s.size() > 10000 && mean_square(s) < 1e-8;
    };
    EXPECT_TRUE(eventually(silent, 10s)) << "Space did not pause the song";

    recorder.stop();
    program.terminate();
    EXPECT_TRUE(program.wait(10s).has_value());
}

}  // namespace
}  // namespace sonterra::test
