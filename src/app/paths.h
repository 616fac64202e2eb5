#pragma once

#include <filesystem>
#include <optional>

// Where the program keeps its files.
namespace sonterra::app {

// Identifies the program to the desktop: it names the data folder inside the XDG data home,
// the single-instance service and the desktop files (the build sets it).
inline constexpr const char* kAppId = SONTERRA_APP_ID;

// Where the data directory comes from.
enum class DataSource {
    Named,      // SONTERRA_DATA
    Home,       // the XDG data home
    Temporary,  // no home: the system's temporary directory
};

struct DataDirChoice {
    std::filesystem::path path;
    DataSource source = DataSource::Named;
};

// The data directory: SONTERRA_DATA unchanged when set (the empty text is the working
// directory); else $XDG_DATA_HOME (when absolute) or ~/.local/share, joined with the app id;
// without a home, the temporary directory joined with it. Creates nothing.
DataDirChoice choose_data_dir();

// The data directory in use: the folder start-up settled on once it has (which, without a
// home, may be another than the one chosen), else choose_data_dir()'s.
std::filesystem::path app_data_dir();

// Start-up's folder, once made; called before any other thread exists.
void settle_data_dir(std::filesystem::path data);

// The system's temporary directory: TMPDIR when set, else /tmp.
std::filesystem::path temp_dir();

// Whether `path` lies inside `folder`, compared component by component.
bool lies_inside(const std::filesystem::path& path, const std::filesystem::path& folder);

// ~/Music when it exists and is a directory (links followed).
std::optional<std::filesystem::path> dirs_music();

// SONTERRA_INSTRUMENTS when set and valid UTF-8, else `data`/instruments.
std::filesystem::path instruments_dir(const std::filesystem::path& data);

}  // namespace sonterra::app
