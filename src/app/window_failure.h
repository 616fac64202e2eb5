#pragma once

#include <filesystem>
#include <string>

namespace sonterra::app {

// The message of the box shown when the window shell cannot be built: in the language saved
// in the library at `library_path` (English when there is none or the library cannot be
// read), naming the log file.
std::string window_failure_text(const std::filesystem::path& library_path);

}  // namespace sonterra::app
