/*
 * Resolves the program's folders from environment variables. choose_data_dir only computes the
 * data path; settle_data_dir records the folder start-up made, which app_data_dir prefers from
 * then on.
 */
#include "app/paths.h"

#include <cstdlib>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/utf8.h"

namespace sonterra::app {

namespace fs = std::filesystem;

namespace {
const char* env(const char* name) { return std::getenv(name); }

// Set once before other threads exist and only read after, so it has no lock.
std::optional<fs::path> g_settled;
}  // namespace

fs::path temp_dir() {
    const char* tmp = env("TMPDIR");
    return tmp != nullptr ? fs::path(tmp) : fs::path("/tmp");
}

DataDirChoice choose_data_dir() {
    if (const char* data = env("SONTERRA_DATA")) return {fs::path(data), DataSource::Named};
    if (const char* home = env("HOME")) {
        const char* xdg = env("XDG_DATA_HOME");
        // A relative XDG_DATA_HOME is ignored: with HOME=/home/u it gives /home/u/.local/share
        // joined with the app id.
        const fs::path base = (xdg != nullptr && fs::path(xdg).is_absolute())
                                  ? fs::path(xdg)
                                  : fs::path(home) / ".local" / "share";
        return {base / kAppId, DataSource::Home};
    }
    return {temp_dir() / kAppId, DataSource::Temporary};
}

fs::path app_data_dir() { return g_settled ? *g_settled : choose_data_dir().path; }

void settle_data_dir(fs::path data) { g_settled = std::move(data); }

bool lies_inside(const fs::path& path, const fs::path& folder) {
    auto p = path.begin();
    // A path equal to the folder counts as inside, and /a/bc is not inside /a/b.
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        if (f->empty()) continue;  // a trailing separator
        if (p == path.end() || *p != *f) return false;
    }
    return true;
}

std::optional<fs::path> dirs_music() {
    const char* home = env("HOME");
    if (home == nullptr) return std::nullopt;
    fs::path music = fs::path(home) / "Music";
    // A filesystem error yields none instead of throwing.
    std::error_code ec;
    if (!fs::is_directory(music, ec)) return std::nullopt;
    return music;
}

fs::path instruments_dir(const fs::path& data) {
    const char* value = env("SONTERRA_INSTRUMENTS");
    if (value != nullptr && core::is_valid_utf8(value)) return fs::path(value);
    return data / "instruments";
}

}  // namespace sonterra::app
