#include "app/data_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "core/diag.h"
#include "core/file.h"

namespace sonterra::app {

namespace fs = std::filesystem;

namespace {
int g_held = -1;  // the locked descriptor, open until the process ends or lets go
}

DataLock lock_data_folder(const fs::path& data) {
    if (g_held >= 0) return DataLock::Held;
    const fs::path file = data / kLockFile;
    if (core::holds_nul(file)) return DataLock::Held;  // opens nothing; the library says why
    // Close-on-exec, so that a browser started from here does not keep the folder.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        core::relatar("cannot lock " + file.string() + ": " +
                      std::generic_category().message(errno));
        return DataLock::Held;
    }
    int r;
    do {
        r = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    if (r == 0) {
        g_held = fd;
        return DataLock::Held;
    }
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) return DataLock::InUse;
    core::relatar("cannot lock " + file.string() + ": " + std::generic_category().message(error));
    return DataLock::Held;
}

void release_data_folder() {
    if (g_held >= 0) ::close(g_held);
    g_held = -1;
}

DataLock wait_for_data_folder(const fs::path& data, std::chrono::milliseconds patience) {
    const auto until = std::chrono::steady_clock::now() + patience;
    for (;;) {
        if (lock_data_folder(data) == DataLock::Held) return DataLock::Held;
        if (std::chrono::steady_clock::now() >= until) return DataLock::InUse;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

std::string folder_text(const fs::path& data) {
    std::error_code ec;
    fs::path shown = fs::absolute(data, ec);
    if (ec) shown = data;
    return shown.lexically_normal().string();
}

std::string folder_in_use(const fs::path& data) {
    return "the data folder " + folder_text(data) + " is in use by another Sonterra process";
}

}  // namespace sonterra::app
