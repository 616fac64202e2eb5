#include "core/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <string>
#include <utility>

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

Result<std::string, std::error_code> read_regular_file(const std::filesystem::path& path,
                                                       std::size_t limit) {
    auto fd = open_regular_file(path);
    if (!fd) return fail(fd.error());
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd->get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(last_error());
        if (n == 0) return bytes;
        if (static_cast<std::size_t>(n) > limit - bytes.size())
            return fail(std::make_error_code(std::errc::file_too_large));
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

namespace {

// Where a link at `path` leads, links after links; `path` itself when it is none. A link that
// leads nowhere gives where the file would be.
Result<std::filesystem::path, std::error_code> final_target(std::filesystem::path path) {
    namespace fs = std::filesystem;
    // As many links as the system itself follows before it gives up (ELOOP).
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(path, ec))) return path;
        fs::path next = fs::read_symlink(path, ec);
        if (ec) return fail(ec);
        path = next.is_absolute() ? next : path.parent_path() / next;
    }
    return fail(std::make_error_code(std::errc::too_many_symbolic_link_levels));
}

// A new file beside `target` that nobody else has opened, made with the usual permissions;
// its descriptor and its path.
Result<std::pair<int, std::filesystem::path>, std::error_code> new_file_beside(
    const std::filesystem::path& target) {
    static std::atomic<std::uint64_t> made{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string tag = std::to_string(::getpid()) + "-" + std::to_string(made++);
        std::filesystem::path temp = target;
        temp.replace_filename("." + target.filename().native() + "." + tag + ".part");
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) return std::pair{fd, std::move(temp)};
        if (errno != EEXIST) return fail(last_error());
    }
    return fail(std::make_error_code(std::errc::file_exists));
}

// The bytes, the permissions the old file had (when there was one), flushed to disk; the
// descriptor is closed either way, and what it reports on closing counts.
Result<void, std::error_code> fill_and_close(int fd, std::string_view bytes,
                                             const struct stat* old) {
    std::error_code error;
    while (!error && !bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n >= 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
        } else if (errno != EINTR) {
            error = last_error();
        }
    }
    if (!error && old && ::fchmod(fd, old->st_mode & 07777) != 0) error = last_error();
    // On disk before it takes the name: a stop after the rename finds the whole text.
    if (!error && ::fsync(fd) != 0) error = last_error();
    if (::close(fd) != 0 && !error) error = last_error();
    if (error) return fail(error);
    return {};
}

}  // namespace

Result<void, std::error_code> replace_file(const std::filesystem::path& path,
                                           std::string_view bytes) {
    // The system would stop reading the name at the NUL and write another file.
    if (holds_nul(path)) return fail(std::make_error_code(std::errc::invalid_argument));
    auto target = final_target(path);
    if (!target) return fail(target.error());
    struct stat old {};
    const bool exists = ::stat(target->c_str(), &old) == 0;
    if (!exists && errno != ENOENT) return fail(last_error());
    if (exists && S_ISDIR(old.st_mode))
        return fail(std::make_error_code(std::errc::is_a_directory));
    if (exists && !S_ISREG(old.st_mode)) return fail(not_a_regular_file());

    auto made = new_file_beside(*target);
    if (!made) return fail(made.error());
    const auto& [fd, temp] = *made;
    auto done = fill_and_close(fd, bytes, exists ? &old : nullptr);
    if (done && ::rename(temp.c_str(), target->c_str()) != 0) done = fail(last_error());
    if (!done) ::unlink(temp.c_str());
    return done;
}

}  // namespace sonterra::core
