#pragma once

#include <string>
#include <utility>

#include "app/app.h"
#include "app/commands/errors.h"
#include "core/result.h"

namespace sonterra::app {

using LibraryGuard = core::Guarded<library::Library>::Guard;

// The library under its lock, or "library-gone" when an earlier holder died with it: a
// command that needs the library answers that and leaves what the dead holder left alone.
// Only the page sees the code, so nothing is logged.
inline Result<LibraryGuard, std::string> lock_library(App& app) {
    auto held = app.library.lock();
    if (!held) return fail(std::string(code::kLibraryGone));
    return std::move(*held);
}

}  // namespace sonterra::app
