#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "core/result.h"

// One process per data folder. A second one on the same folder (from another desktop session,
// or a second headless host) would run the start-up recovery against the first one's live work:
// remove the staging folder being written, queue the running song again, overwrite its outcome.
namespace sonterra::app {

enum class DataLock {
    Held,   // this process holds the folder until it ends, however it ends, or lets go
    InUse,  // another process holds it
};

// Takes the folder's lock without waiting. The lock is on the folder itself, not on a file in
// it, so that nothing standing at some name there (a folder, a link, a file nobody may open)
// can keep two processes from meeting on it. The error is the line to log when no lock can be
// taken at all (an unreadable folder, a file system without locks): this process must then not
// use the folder either, since it could not tell whether another one does.
[[nodiscard]] Result<DataLock, std::string> lock_data_folder(const std::filesystem::path& data);

// Lets go of the folder this process holds, if any: a second launch that hands its files to
// the running instance must not keep that instance waiting for the folder.
void release_data_folder();

// Tries again until `patience` has passed: a process that is ending, or one that is handing
// its files to this one, lets go within moments.
[[nodiscard]] Result<DataLock, std::string> wait_for_data_folder(
    const std::filesystem::path& data, std::chrono::milliseconds patience);

// The line a process that finds its folder in use ends with.
std::string folder_in_use(const std::filesystem::path& data);

// The folder as that line names it: absolute, without "." or "..".
std::string folder_text(const std::filesystem::path& data);

}  // namespace sonterra::app
