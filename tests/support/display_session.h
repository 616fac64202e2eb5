#pragma once

// Every test of an executable that links sonterra_test_display runs on a display and a session
// bus of its own: a fresh Xvfb and dbus-daemon, started before the first test and stopped after
// the last, with the XDG folders in a temporary directory. Programs the tests start inherit
// DISPLAY and DBUS_SESSION_BUS_ADDRESS. A developer's own desktop is never touched.

#include <filesystem>

namespace sonterra::platform::test {

// Where this process's XDG_DATA_HOME, XDG_CONFIG_HOME and XDG_CACHE_HOME point.
std::filesystem::path session_home();

}  // namespace sonterra::platform::test
