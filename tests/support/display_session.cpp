/*
 * Runs a GoogleTest global environment, registered at static initialisation, that starts Xvfb and
 * dbus-daemon before the first test and stops them after the last. SetUp makes a temporary home
 * with data, config, cache and runtime folders. It then sets the process environment to point at
 * the two servers and those folders, so every Child spawned later inherits them. session_home
 * reports that home, and it is empty until SetUp has run.
 */
#include "support/display_session.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace sonterra::platform::test {

namespace {

std::filesystem::path home_dir;

class DisplaySession : public ::testing::Environment {
  public:
    void SetUp() override {
        home_.emplace("gtk-test");
        home_dir = home_->path();
        for (const char* sub : {"data", "config", "cache", "runtime"}) {
            std::filesystem::create_directories(home_dir / sub);
        }
        // The XDG base directory rules require the runtime folder to be readable only by its
        // owner.
        std::filesystem::permissions(home_dir / "runtime", std::filesystem::perms::owner_all);

        ChildOptions quiet;
        quiet.discard_stderr = true;
        // -displayfd picks a free display and writes its number once the server is ready.
        xvfb_ = Child::spawn({"Xvfb", "-displayfd", "1", "-screen", "0", "1024x900x24", "-nolisten",
                              "tcp", "-noreset"},
                             quiet);
        // The display number arrives without its line feed; a line "99" becomes DISPLAY ":99".
        auto display = xvfb_.read_line(std::chrono::seconds(20));
        if (!display || display->empty()) throw std::runtime_error("Xvfb did not start");

        // --print-address=1 writes the bus address to descriptor 1, which is the stdout pipe that
        // read_line reads.
        dbus_ = Child::spawn({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, quiet);
        auto address = dbus_.read_line(std::chrono::seconds(20));
        if (!address || address->empty()) throw std::runtime_error("dbus-daemon did not start");

        // The environment changes only after both servers have answered, so a failed start throws
        // first.
        setenv("DISPLAY", (":" + *display).c_str(), 1);
        setenv("DBUS_SESSION_BUS_ADDRESS", address->c_str(), 1);
        unsetenv("WAYLAND_DISPLAY");
        setenv("GDK_BACKEND", "x11", 1);
        setenv("XDG_DATA_HOME", (home_dir / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home_dir / "config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (home_dir / "cache").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (home_dir / "runtime").c_str(), 1);
        setenv("GSETTINGS_BACKEND", "memory", 1);
        setenv("NO_AT_BRIDGE", "1", 1);  // no accessibility bus here
        setenv("GTK_USE_PORTAL", "0", 1);
        setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
        // The program's status check, ten seconds in, must not reach out for the maker's
        // server: its request goes to a loopback port where nothing listens.
        for (const char* name : {"all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) unsetenv(name);
        // Both spellings are set because programs read either one.
        setenv("https_proxy", "http://127.0.0.1:9", 1);
        setenv("HTTPS_PROXY", "http://127.0.0.1:9", 1);
    }

    void TearDown() override {
        // Assigning an empty Child destroys the old one, which kills and reaps it; dbus-daemon
        // goes before Xvfb, and the home is removed only after both are gone.
        dbus_ = Child();
        xvfb_ = Child();
        home_.reset();
    }

  private:
    std::optional<sonterra::test::TempDir> home_;
    Child xvfb_;
    Child dbus_;
};

// GoogleTest takes ownership of the environment.
[[maybe_unused]] auto* const registered = ::testing::AddGlobalTestEnvironment(new DisplaySession);

}  // namespace

std::filesystem::path session_home() { return home_dir; }

}  // namespace sonterra::platform::test
