/*
 * Fits a remembered window rectangle onto a screen one axis at a time: the size is clamped first,
 * then the start slides so the whole window stays within the screen.
 */
#include "platform/window_geometry.h"

#include <algorithm>

namespace sonterra::platform {

namespace {

// One axis: the size within [minimum, max(minimum, room)], then the start within the room.
void fit_axis(int wanted_start, int wanted_size, int room_start, int room, int minimum, int& start,
              int& size) {
    size = std::clamp(wanted_size, minimum, std::max(minimum, room));
    // Room 0..1000 with size 400 gives last_start 600; a size above the room gives room_start,
    // pinning the start there.
    const int last_start = room_start + std::max(0, room - size);
    start = std::clamp(wanted_start, room_start, last_start);
}

}  // namespace

WindowGeometry fit_window(const WindowGeometry& wanted, const WindowGeometry& screen, int min_width,
                          int min_height) {
    WindowGeometry fitted;
    fit_axis(wanted.x, wanted.width, screen.x, screen.width, min_width, fitted.x, fitted.width);
    fit_axis(wanted.y, wanted.height, screen.y, screen.height, min_height, fitted.y, fitted.height);
    return fitted;
}

}  // namespace sonterra::platform
