#pragma once

#include <filesystem>
#include <string>

namespace sonterra::app {

// The message of the box shown when the window shell cannot be built: in the language saved
// in the library at `library_path` (English when there is none or the library cannot be
// read), naming the log file.
std::string window_failure_text(const std::filesystem::path& library_path);

// The message of the box shown when another process holds the data folder `data`, in the
// language saved in the library at `library_path`. That library is the other process's: it is
// only read, never made or changed; English when it cannot be read.
std::string folder_in_use_text(const std::filesystem::path& library_path,
                               const std::filesystem::path& data);

}  // namespace sonterra::app
