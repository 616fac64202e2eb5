/*
 * Keeps the main window's geometry as four library settings, x, y, width and height, each stored
 * as decimal text. saved_window returns a geometry only when all four are readable and fit in int;
 * save_window writes all four inside one transaction.
 */
#include "app/window_place.h"

#include <climits>
#include <string>
#include <string_view>

#include "library/settings.h"

namespace sonterra::app {

namespace settings = library::settings;

namespace {

// Sizes parse as u32 and positions as i64, so only positions may be negative; a value beyond int,
// such as a width of 3000000000, makes that setting count as missing.
std::optional<int> read_int(library::Library& library, std::string_view key, bool is_size) {
    auto stored = library.setting(key);
    if (!stored || !*stored) return std::nullopt;
    if (is_size) {
        const auto size = settings::parse_u32(**stored);
        if (!size || *size > INT_MAX) return std::nullopt;
        return static_cast<int>(*size);
    }
    const auto at = settings::parse_i64(**stored);
    if (!at || *at < INT_MIN || *at > INT_MAX) return std::nullopt;
    return static_cast<int>(*at);
}

}  // namespace

std::optional<platform::WindowGeometry> saved_window(library::Library& library) {
    const auto x = read_int(library, settings::kWindowX, false);
    const auto y = read_int(library, settings::kWindowY, false);
    const auto width = read_int(library, settings::kWindowWidth, true);
    const auto height = read_int(library, settings::kWindowHeight, true);
    // One missing or unreadable setting discards the other three.
    if (!x || !y || !width || !height) return std::nullopt;
    return platform::WindowGeometry{*x, *y, *width, *height};
}

Result<void, library::db::Error> save_window(library::Library& library,
                                             const platform::WindowGeometry& place) {
    auto transaction = library.transaction();
    // Any failed write returns before commit, so the transaction is left without commit.
    if (!transaction) return fail(std::move(transaction.error()));
    const std::pair<std::string_view, int> values[] = {{settings::kWindowX, place.x},
                                                       {settings::kWindowY, place.y},
                                                       {settings::kWindowWidth, place.width},
                                                       {settings::kWindowHeight, place.height}};
    for (const auto& [key, value] : values) {
        if (auto stored = library.set_setting(key, std::to_string(value)); !stored) {
            return fail(std::move(stored.error()));
        }
    }
    return transaction->commit();
}

}  // namespace sonterra::app
