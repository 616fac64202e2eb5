#pragma once

#include <optional>

#include "core/result.h"
#include "library/db.h"
#include "library/library.h"
#include "platform/window_geometry.h"

// Where the main window stood, kept in the library so that it opens there again.
namespace sonterra::app {

// The size and place last stored; none unless all four settings are there and readable.
std::optional<platform::WindowGeometry> saved_window(library::Library& library);

// Stores the size and place, all four settings or none.
[[nodiscard]] Result<void, library::db::Error> save_window(library::Library& library,
                                                           const platform::WindowGeometry& place);

}  // namespace sonterra::app
