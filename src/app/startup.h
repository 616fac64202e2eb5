#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/data_lock.h"
#include "app/separation/running.h"
#include "core/channel.h"
#include "core/result.h"
#include "library/library.h"
#include "player/shared.h"
#include "player/thread.h"

// What the program does from the start of the process until the window shell is built.
namespace sonterra::app {

// Why start-up ends, with status 1: the line it logged, and the data folder it had settled on
// (none when there was none fit to use).
struct StartFailure {
    std::string line;
    std::optional<std::filesystem::path> data_dir;
};

// The start of start-up, up to the data folder made and its lock tried.
struct Started {
    std::filesystem::path data_dir;
    core::Sender<player::PlayerCommand> player;
    player::Controls controls;
    // Held: the rest of start-up may open the library. InUse: another process works on this
    // folder, and this one must touch nothing in it.
    DataLock lock = DataLock::InUse;
};

// Everything start-up prepared for the setup step.
struct Prepared {
    std::filesystem::path data_dir;
    std::filesystem::path library_path;
    std::filesystem::path instruments;
    core::Sender<player::PlayerCommand> player;
    player::Controls controls;
    library::Library library;
    // Shared with the separation thread.
    SharedRunning running;
    CancelFlag cancel;
    core::Sender<Wake> wake_separator;
};

// The folder of the installed program's resources, when start-up found one.
const std::optional<std::filesystem::path>& recursos();

struct StartOptions {
    // Finds the resource folder, or says why there is none.
    std::function<Result<std::filesystem::path, std::string>()> resource_dir;
    // The sound device the player opens.
    std::string device = "default";
};

// The first steps of start-up: the data folder, the log and its fatal-error hook, the player
// thread, and the folder's lock. A failure is logged.
[[nodiscard]] Result<Started, StartFailure> start_up(const StartOptions& options);

// The rest of the steps up to the building of the window shell, once the folder's lock is
// held: the library, the separation thread, and the saved output settings copied into the
// player state. A failure is logged.
[[nodiscard]] Result<Prepared, StartFailure> finish_start_up(Started started);

// The saved volume, balance, count-in bars, master gain and count-in switch, into the
// player state.
void apply_output_settings(library::Library& library, player::Shared& shared);

}  // namespace sonterra::app
