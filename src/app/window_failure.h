#pragma once

#include <filesystem>
#include <string>

#include "app/startup.h"

namespace sonterra::app {

// The message of the box shown when the window shell cannot be built: in the language saved
// in the library at `library_path` (English when there is none or the library cannot be
// read), naming the log file.
std::string window_failure_text(const std::filesystem::path& library_path);

// The boxes of a start-up that ends before the window: in the language saved in the library at
// `library_path`, which is only read, never made or changed (another process's, or one that
// would not open); in the system's language when none can be read there.

// Another process holds the data folder `data`.
std::string folder_in_use_text(const std::filesystem::path& library_path,
                               const std::filesystem::path& data);

// Start-up ended on `failure`: the box quotes the line it logged. No library is read when the
// failure names no data folder (none was fit to use).
std::string cannot_start_text(const StartFailure& failure);

}  // namespace sonterra::app
