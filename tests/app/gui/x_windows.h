#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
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
    bool dialog = false;  // _NET_WM_WINDOW_TYPE names a dialog
};
WindowIdentity window_identity(const std::string& title);

// A rectangle of the screen, in the root window's pixels.
struct Area {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// Where the mapped top-level window titled `title` stands on the screen; none when no such
// window is mapped.
std::optional<Area> window_area(const std::string& title);

// What the screen shows in `area`: 0xRRGGBB per pixel, row by row; empty when it cannot be read.
using Pixels = std::vector<std::uint32_t>;
Pixels screen_pixels(const Area& area);

// From the moment a top-level window titled `title` is mapped (waited for up to `limit`), what
// the screen shows in its area, one picture every few milliseconds, until `enough` holds for the
// newest one or `limit` has passed. Each picture keeps every `step`-th pixel of every `step`-th
// row. Empty when the window never appeared.
std::vector<Pixels> frames_from_map(const std::string& title, std::chrono::milliseconds limit,
                                    int step, const std::function<bool(const Pixels&)>& enough);

// Whether some top-level window of GTK's tooltip type is mapped.
bool tooltip_shown();

// A plain window of one colour above everything over `area`, as a dialog or another program
// passing over a window; gone with the object or with `remove`.
class Cover {
  public:
    Cover(const Area& area, std::uint32_t rgb);
    ~Cover();
    Cover(const Cover&) = delete;
    Cover& operator=(const Cover&) = delete;
    void remove();

  private:
    void* display_ = nullptr;
    unsigned long window_ = 0;
};

}  // namespace sonterra::test
