#include "app/data_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>

namespace sonterra::app {

namespace fs = std::filesystem;

namespace {

constexpr mode_t kPrivate = S_IRWXU;

// What others can do with the names in a folder.
enum class Beside {
    Private,  // nobody else can change them
    Shared,   // others can add names but not touch the user's own (the sticky bit)
    Unsafe,   // others can move or replace anything there
};

Beside beside(const fs::path& parent) {
    struct stat st {};
    // A parent that cannot be looked at fails the folder's own making below, with its reason.
    if (::stat(parent.c_str(), &st) != 0 || (st.st_mode & S_IWOTH) == 0) return Beside::Private;
    const bool guarded =
        (st.st_mode & S_ISVTX) != 0 && (st.st_uid == ::geteuid() || st.st_uid == 0);
    return guarded ? Beside::Shared : Beside::Unsafe;
}

// Why a folder standing among others' names cannot be taken as the user's own; none when it can.
std::optional<std::string> not_own(const fs::path& folder) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) return std::generic_category().message(errno);
    if (S_ISLNK(st.st_mode)) return "it is a link, in a folder others can write";
    if (!S_ISDIR(st.st_mode)) return "it is not a folder";
    if (st.st_uid != ::geteuid()) return "it belongs to another user";
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "others can write in it";
    return std::nullopt;
}

// Closes an own folder that others could read.
void close_to_others(const fs::path& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0 && st.st_uid == ::geteuid() &&
        (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        (void)::chmod(folder.c_str(), kPrivate);
    }
}

// Takes a folder standing among others' names when it is the user's own; else says why not.
std::optional<std::string> take_own(const fs::path& folder, DataSource source) {
    std::optional<std::string> why = not_own(folder);
    if (!why && source != DataSource::Named) close_to_others(folder);
    return why;
}

std::string cannot_use(const fs::path& folder, const std::string& why) {
    return "cannot use " + folder.string() + ": " + why;
}

}  // namespace

Result<fs::path, std::string> make_data_folder(const DataDirChoice& choice) {
    if (choice.path.empty()) return choice.path;
    // "a/b/" names the folder b, as "a/b" does.
    const fs::path folder = choice.path.has_filename() ? choice.path : choice.path.parent_path();
    fs::path parent = folder.parent_path();
    if (parent.empty()) parent = ".";
    std::error_code ignored;
    fs::create_directories(parent, ignored);  // the folder's own making says what went wrong

    const Beside around = beside(parent);
    if (around == Beside::Unsafe) {
        return fail(cannot_use(choice.path,
                               "others can move or replace what stands in " + parent.string()));
    }
    if (::mkdir(folder.c_str(), kPrivate) == 0) return choice.path;
    if (errno != EEXIST) {
        return fail(cannot_use(choice.path, std::generic_category().message(errno)));
    }

    if (around == Beside::Private) {
        std::error_code ec;
        if (!fs::is_directory(folder, ec)) {
            return fail(cannot_use(choice.path, std::generic_category().message(ENOTDIR)));
        }
        if (choice.source != DataSource::Named) close_to_others(folder);
        return choice.path;
    }

    const std::optional<std::string> why = take_own(folder, choice.source);
    if (!why) return choice.path;
    if (choice.source != DataSource::Temporary) return fail(cannot_use(choice.path, *why));
    // Nothing here outlives a restart anyway: a folder of the user's own beside it serves as
    // well. One named after the user first, which the next start (or a second launch) finds
    // again; a fresh one when that name is taken too.
    const fs::path users =
        parent / (folder.filename().string() + "-" + std::to_string(::geteuid()));
    if (::mkdir(users.c_str(), kPrivate) == 0 || !take_own(users, choice.source)) return users;
    std::string pattern = (parent / (folder.filename().string() + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        return fail(cannot_use(choice.path, *why + ", and no other folder could be made: " +
                                                std::generic_category().message(errno)));
    }
    return fs::path(pattern);
}

}  // namespace sonterra::app
