#pragma once

#include <string>
#include <utility>
#include <vector>

// What the X server shows. Kept apart from the tests: Xlib's macros clash with GoogleTest.
namespace sonterra::test {

// Whether a top-level window titled `title` is mapped and viewable on the display.
bool window_visible(const std::string& title);

// What a mapped top-level window tells the desktop about itself.
struct WindowIdentity {
    bool found = false;
    std::string instance;  // WM_CLASS: the instance name, then the class
    std::string wm_class;
    std::vector<std::pair<unsigned long, unsigned long>> icon_sizes;  // _NET_WM_ICON's images
};
WindowIdentity window_identity(const std::string& title);

}  // namespace sonterra::test
