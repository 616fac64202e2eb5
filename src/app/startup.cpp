/*
 * Runs start-up in two stages. start_up makes the data folder, points the log at it, finds the
 * resource folder, starts the player thread and waits for its controls, then tries the folder's
 * lock. finish_start_up takes what that returned, opens the library, starts the separation thread
 * and copies the saved output settings into the player state. Every early return goes through
 * ended, which logs the line and carries the data folder once one is settled. The resource folder
 * found is kept in a file-level variable that recursos hands out afterwards.
 */
#include "app/startup.h"

#include <system_error>
#include <utility>

#include "app/data_folder.h"
#include "app/paths.h"
#include "app/separation/separation_worker.h"
#include "core/diag.h"
#include "core/numeric.h"
#include "library/settings.h"

namespace sonterra::app {

namespace fs = std::filesystem;

namespace {

// Set by start_up; stays empty when the options carry no finder or the finder fails.
std::optional<fs::path> g_recursos;

// Logs why start-up ends.
StartFailure ended(std::string line, std::optional<fs::path> data_dir = std::nullopt) {
    core::relatar(line);
    return StartFailure{std::move(line), std::move(data_dir)};
}

}  // namespace

const std::optional<fs::path>& recursos() { return g_recursos; }

void apply_output_settings(library::Library& library, player::Shared& shared) {
    namespace settings = library::settings;
    // Each float goes through clamp_f32 with its range and its default: 0 to 1 for volume and
    // master gain, -1 to 1 for balance.
    const float volume = library.setting_or(settings::kVolume, settings::kDefaultVolume);
    shared.volume.store(core::clamp_f32(volume, 0.0f, 1.0f, settings::kDefaultVolume));
    const float balance = library.setting_or(settings::kBalance, settings::kDefaultBalance);
    shared.balance.store(core::clamp_f32(balance, -1.0f, 1.0f, settings::kDefaultBalance));
    const std::uint32_t bars =
        library.setting_or(settings::kCountInBars, settings::kDefaultCountInBars);
    // A stored 0 becomes 1, so this path never stores zero count-in bars.
    shared.count_in_bars.store(bars == 0 ? 1 : bars);
    const float master = library.setting_or(settings::kMasterGain, settings::kDefaultMasterGain);
    shared.master_gain.store(core::clamp_f32(master, 0.0f, 1.0f, settings::kDefaultMasterGain));
    // Saved as a number; any nonzero value arms the count-in.
    shared.countin_armed.store(
        library.setting_or(settings::kCountinArmed, settings::kDefaultCountinArmed) != 0);
}

Result<Started, StartFailure> start_up(const StartOptions& options) {
    // The folder is made, or found fit, before the log goes into it: a log appended to a folder
    // another user prepared could land in any file of theirs.
    auto made = make_data_folder(choose_data_dir());
    if (!made) return fail(ended(std::move(made.error())));
    const fs::path data = std::move(*made);
    settle_data_dir(data);
    core::set_diario(data / "crash.log");
    core::abrir_diario();

    // A failure to make the path absolute is ignored; the check below only decides whether to log
    // a warning.
    std::error_code ignored;
    if (lies_inside(fs::absolute(data, ignored), temp_dir())) {
        core::relatar("não achei a pasta do usuário; usando " + data.string() +
                      " — nada aqui sobrevive a um reinício");
    }

    // With no finder there is no lookup and no log line; a failing finder is logged and start-up
    // goes on without resources.
    if (options.resource_dir) {
        auto found = options.resource_dir();
        if (found) {
            g_recursos = *found;
        } else {
            core::relatar("sem pasta de recursos: " + found.error());
        }
    }

    // The player thread hands its Controls back on this channel; recv below blocks until they
    // arrive or the channel ends.
    auto [controls_tx, controls_rx] = core::channel<player::Controls>(1);
    auto [player_tx, player_rx] = core::channel<player::PlayerCommand>();
    // The lambda owns the controls sender and the command receiver, and the player thread moves
    // both into spawn_player.
    auto player_thread = core::spawn_named(
        "sonterra-player",
        [controls_tx = std::move(controls_tx),
         player_rx = std::make_shared<core::Receiver<player::PlayerCommand>>(std::move(player_rx)),
         device = options.device]() mutable {
            player::spawn_player(std::move(controls_tx), std::move(*player_rx), device);
        });
    if (!player_thread) {
        return fail(ended("starting the player thread: " + player_thread.error(), data));
    }
    // Detached, so nothing here joins the player thread.
    player_thread->detach();
    std::optional<player::Controls> controls = controls_rx.recv();
    // An empty recv means the player ended without sending its controls; by now the data folder is
    // settled, so the failure names it.
    if (!controls) return fail(ended("the player thread did not start", data));

    // Only an error in trying the lock fails here; the DataLock value itself goes into Started for
    // the caller to act on.
    auto lock = lock_data_folder(data);
    if (!lock) return fail(ended(std::move(lock.error()), data));
    return Started{data, std::move(player_tx), std::move(*controls), *lock};
}

Result<Prepared, StartFailure> finish_start_up(Started started) {
    const fs::path& data = started.data_dir;
    const fs::path instruments = instruments_dir(data);
    const fs::path library_path = data / "library.db";
    auto library = library::Library::open(library_path);
    if (!library) return fail(ended("cannot open the library: " + library.error().text(), data));

    // One copy of running and cancel goes to the separation thread, the other into Prepared, so
    // both sides see the same state.
    auto running = std::make_shared<core::Guarded<Running>>();
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    // The separation thread keeps the receiving end; Prepared keeps the sender that wakes it.
    auto [wake_tx, wake_rx] = core::channel<Wake>();
    auto separator = spawn_separator(library_path, instruments, running, cancel, std::move(wake_rx),
                                     data / "overviews");
    if (!separator) {
        return fail(ended("starting the separation thread: " + separator.error(), data));
    }
    separator->detach();

    // Runs only after the library opened; the settings reach the player's shared state before the
    // window exists.
    apply_output_settings(*library, *started.controls);

    return Prepared{data,
                    library_path,
                    instruments,
                    std::move(started.player),
                    std::move(started.controls),
                    std::move(*library),
                    std::move(running),
                    std::move(cancel),
                    std::move(wake_tx)};
}

}  // namespace sonterra::app
