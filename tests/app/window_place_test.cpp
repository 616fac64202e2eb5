/*
 * Checks that a window geometry saved into a library reads back unchanged, and that a single
 * stored setting that does not read as a fitting number makes the whole read come back empty. Each
 * damaged case starts from a fresh, complete save_window and then spoils one key through
 * set_setting.
 */
#include "app/window_place.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "library/library.h"

namespace sonterra::platform {
// Lets gtest print a geometry in failure messages as width x height at x,y.
void PrintTo(const WindowGeometry& g, std::ostream* out) {
    *out << g.width << "x" << g.height << " at " << g.x << "," << g.y;
}
}  // namespace sonterra::platform

namespace sonterra::app {
namespace {

using platform::WindowGeometry;

TEST(WindowPlace, WhatIsStoredOpensTheWindowAgainAndDamagedValuesPlaceNothing) {
    auto library = library::Library::open(":memory:");
    ASSERT_TRUE(library.has_value());
    EXPECT_EQ(saved_window(*library), std::nullopt) << "a fresh library places nothing";

    // The second place holds negative values, so a window left of or above the main screen must
    // round-trip too.
    for (const WindowGeometry& place :
         {WindowGeometry{130, 90, 1000, 760}, WindowGeometry{-1920, -24, 520, 700}}) {
        ASSERT_TRUE(save_window(*library, place).has_value());
        EXPECT_EQ(saved_window(*library), place);
    }

    // One value that does not read is as good as none: the window opens at its first size.
    const struct {
        const char* key;
        const char* value;
    } damaged[] = {
        {"window_x", "left"},        {"window_y", "1.5"},
        {"window_width", "-800"},    {"window_height", "99999999999"},
        {"window_x", "99999999999"}, {"window_width", ""},
    };
    for (const auto& d : damaged) {
        SCOPED_TRACE(std::string(d.key) + " = " + d.value);
        // Resaving first means only the one key named in this case is wrong.
        ASSERT_TRUE(save_window(*library, {10, 20, 900, 800}).has_value());
        ASSERT_TRUE(library->set_setting(d.key, d.value).has_value());
        EXPECT_EQ(saved_window(*library), std::nullopt);
    }
}

}  // namespace
}  // namespace sonterra::app
