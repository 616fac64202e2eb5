/*
 * Keeps one exclusive flock on the data folder's own directory descriptor, held in a file-wide
 * descriptor until release_data_folder or process exit. lock_data_folder tries once,
 * wait_for_data_folder retries it, and folder_text and folder_in_use build the line a process ends
 * with when another holds the folder.
 */
#include "app/data_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "core/file.h"

namespace sonterra::app {

namespace fs = std::filesystem;

namespace {
int g_held = -1;  // the locked descriptor, open until the process ends or lets go
}

Result<DataLock, std::string> lock_data_folder(const fs::path& data) {
    // flock locks belong to each open file description, so a second open and lock here would
    // collide with this process's own lock; a repeat call answers Held instead.
    if (g_held >= 0) return DataLock::Held;
    // The empty path stands for the working directory.
    const fs::path folder = data.empty() ? fs::path(".") : data;
    const auto cannot = [&folder](int error) {
        return "cannot lock " + folder.string() + ": " + std::generic_category().message(error);
    };
    // c_str would stop at an embedded NUL and lock some other path, so such a path is refused as
    // EINVAL.
    if (core::holds_nul(folder)) return fail(cannot(EINVAL));
    // Close-on-exec, so that a browser started from here does not keep the folder.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail(cannot(errno));
    int r;
    do {
        r = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    if (r == 0) {
        g_held = fd;
        return DataLock::Held;
    }
    // errno is saved first, since close may change it.
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) return DataLock::InUse;
    return fail(cannot(error));
}

void release_data_folder() {
    // Closing the descriptor is what releases the lock.
    if (g_held >= 0) ::close(g_held);
    g_held = -1;
}

Result<DataLock, std::string> wait_for_data_folder(const fs::path& data,
                                                   std::chrono::milliseconds patience) {
    // The steady clock keeps wall-clock changes from lengthening or cutting the wait.
    const auto until = std::chrono::steady_clock::now() + patience;
    for (;;) {
        auto lock = lock_data_folder(data);
        // An error or Held returns at once; only InUse is retried. With a patience of 250 ms the
        // tries fall near 0, 100, 200 and 300 ms, and only after the last one does the deadline
        // end the wait.
        if (!lock || *lock == DataLock::Held) return lock;
        if (std::chrono::steady_clock::now() >= until) return DataLock::InUse;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

std::string folder_text(const fs::path& data) {
    std::error_code ec;
    fs::path shown = fs::absolute(data, ec);
    // When no absolute form can be had, the path is shown as given.
    if (ec) shown = data;
    return shown.lexically_normal().string();
}

std::string folder_in_use(const fs::path& data) {
    return "the data folder " + folder_text(data) + " is in use by another Sonterra process";
}

}  // namespace sonterra::app
