#pragma once

#include <string>

// What the X server shows. Kept apart from the tests: Xlib's macros clash with GoogleTest.
namespace sonterra::test {

// Whether a top-level window titled `title` is mapped and viewable on the display.
bool window_visible(const std::string& title);

}  // namespace sonterra::test
