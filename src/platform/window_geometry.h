#pragma once

// The main window's size and place, as it is kept between runs.
namespace sonterra::platform {

// In the screen's logical pixels: the top left corner of the window's frame as the desktop
// places it, and the size of what the window shows.
struct WindowGeometry {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    friend bool operator==(const WindowGeometry&, const WindowGeometry&) = default;
};

// `wanted` fitted within `screen` (the part of a monitor that windows may take): at least
// `min_width` by `min_height`, no larger than the screen unless the minimum is, and moved
// (not shrunk further) so that all of it lies on the screen, or its top left corner where
// the window is larger than the screen.
WindowGeometry fit_window(const WindowGeometry& wanted, const WindowGeometry& screen, int min_width,
                          int min_height);

}  // namespace sonterra::platform
