#include "core/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace sonterra::core {

namespace {

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

class FileKindCategory : public std::error_category {
  public:
    const char* name() const noexcept override { return "file kind"; }
    std::string message(int) const override { return "not a regular file"; }
    std::error_condition default_error_condition(int) const noexcept override {
        return std::make_error_condition(std::errc::invalid_argument);
    }
};

}  // namespace

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
}

std::error_code not_a_regular_file() {
    static const FileKindCategory category;
    return std::error_code(1, category);
}

bool holds_nul(const std::filesystem::path& path) {
    return path.native().find('\0') != std::string::npos;
}

bool is_regular_file(const std::filesystem::path& path) noexcept {
    std::error_code ec;
    return !holds_nul(path) && std::filesystem::is_regular_file(path, ec);
}

bool is_folder(const std::filesystem::path& path) noexcept {
    std::error_code ec;
    return !holds_nul(path) && std::filesystem::is_directory(path, ec);
}

namespace {

// True when `path` is gone; what it could not remove is added to `left`.
bool remove_into(const std::filesystem::path& path, std::vector<LeftBehind>& left) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    if (ec) {
        if (ec == std::errc::no_such_file_or_directory) return true;
        left.push_back({path, ec});
        return false;
    }
    if (status.type() == fs::file_type::directory) {
        fs::directory_iterator entries(path, ec);
        if (ec) {
            left.push_back({path, ec});
            return false;
        }
        bool emptied = true;
        for (const fs::directory_iterator end; entries != end; entries.increment(ec)) {
            if (!remove_into(entries->path(), left)) emptied = false;
        }
        if (ec) {
            left.push_back({path, ec});
            return false;
        }
        // An entry that cannot go keeps its folder: what stopped it is said already.
        if (!emptied) return false;
    }
    if (fs::remove(path, ec) || !ec || ec == std::errc::no_such_file_or_directory) return true;
    left.push_back({path, ec});
    return false;
}

}  // namespace

std::vector<LeftBehind> remove_what_can_go(const std::filesystem::path& path) {
    std::vector<LeftBehind> left;
    if (holds_nul(path)) return left;  // names nothing
    remove_into(path, left);
    return left;
}

Result<UniqueFd, std::error_code> open_regular_file(const std::filesystem::path& path) {
    if (holds_nul(path)) return fail(std::make_error_code(std::errc::invalid_argument));
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) return fail(last_error());
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return fail(last_error());
    if (S_ISDIR(st.st_mode)) return fail(std::make_error_code(std::errc::is_a_directory));
    if (!S_ISREG(st.st_mode)) return fail(not_a_regular_file());
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return fail(last_error());
    return fd;
}

}  // namespace sonterra::core
