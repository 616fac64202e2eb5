#include "platform/window_geometry.h"

#include <gtest/gtest.h>

#include <ostream>

namespace sonterra::platform {

void PrintTo(const WindowGeometry& g, std::ostream* out) {
    *out << g.width << "x" << g.height << " at " << g.x << "," << g.y;
}

namespace {

TEST(FitWindow, KeepsTheWindowOnItsScreenAndAtLeastItsSmallestSize) {
    // A second monitor to the right of the first, its top 24 pixels taken by a panel.
    const WindowGeometry screen{1920, 24, 1280, 1000};
    const struct {
        const char* what;
        WindowGeometry wanted;
        WindowGeometry fitted;
    } cases[] = {
        {"within the screen", {2000, 100, 900, 800}, {2000, 100, 900, 800}},
        {"exactly the screen", {1920, 24, 1280, 1000}, {1920, 24, 1280, 1000}},
        {"smaller than allowed", {2000, 100, 300, 200}, {2000, 100, 520, 700}},
        {"past the right and bottom edges", {3000, 900, 800, 700}, {2400, 324, 800, 700}},
        {"left of and above the screen", {1000, -50, 800, 700}, {1920, 24, 800, 700}},
        {"larger than the screen", {1500, 0, 4000, 3000}, {1920, 24, 1280, 1000}},
        {"zero and negative sizes", {2000, 100, 0, -10}, {2000, 100, 520, 700}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(fit_window(c.wanted, screen, 520, 700), c.fitted);
    }
    // A screen smaller than the smallest window: the smallest window, at the screen's corner.
    EXPECT_EQ(fit_window({50, 50, 900, 900}, {0, 0, 480, 640}, 520, 700),
              (WindowGeometry{0, 0, 520, 700}));
}

}  // namespace
}  // namespace sonterra::platform
