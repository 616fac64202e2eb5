#pragma once

#include <span>
#include <string_view>

#include "core/embedded.h"

// The page the window shows, as compiled into the program.
namespace sonterra::ui {

std::span<const EmbeddedFile> files();

// The MIME type of an asset, from its extension.
std::string_view mime_type(std::string_view path);

}  // namespace sonterra::ui
