#pragma once

#include <chrono>
#include <filesystem>
#include <string>

// One process per data folder. A second one on the same folder (from another desktop session,
// or a second headless host) would run the start-up recovery against the first one's live work:
// remove the staging folder being written, queue the running song again, overwrite its outcome.
namespace sonterra::app {

// The lock file in the data folder. It holds nothing; its advisory lock is the claim.
inline constexpr const char* kLockFile = "sonterra.lock";

enum class DataLock {
    Held,   // this process holds the folder until it ends, however it ends, or lets go
    InUse,  // another process holds it
};

// Takes the folder's lock without waiting. A folder whose lock cannot be taken for any other
// reason (a file system without locks, a read-only folder) is logged and counts as held: the
// library reports what is really wrong with it.
DataLock lock_data_folder(const std::filesystem::path& data);

// Lets go of the folder this process holds, if any: a second launch that hands its files to
// the running instance must not keep that instance waiting for the folder.
void release_data_folder();

// Tries again until `patience` has passed: a process that is ending, or one that is handing
// its files to this one, lets go within moments.
DataLock wait_for_data_folder(const std::filesystem::path& data,
                              std::chrono::milliseconds patience);

// The line a process that finds its folder in use ends with.
std::string folder_in_use(const std::filesystem::path& data);

// The folder as that line names it: absolute, without "." or "..".
std::string folder_text(const std::filesystem::path& data);

}  // namespace sonterra::app
