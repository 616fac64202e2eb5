#pragma once

#include <charconv>
#include <cmath>

#include "app/commands/dispatcher.h"

namespace sonterra::app {

// A 32-bit float as the JSON number with its shortest digits, so that it reads back as the
// same float; a value that is not finite is null.
inline Json f32_number(float value) {
    if (!std::isfinite(value)) return Json(nullptr);
    char text[32];
    const auto written = std::to_chars(text, text + sizeof text, value);
    double widened = 0.0;
    std::from_chars(text, written.ptr, widened);
    return Json(widened);
}

}  // namespace sonterra::app
