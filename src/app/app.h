#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "app/media/media.h"
#include "app/playback/historico.h"
#include "app/separation/running.h"
#include "core/channel.h"
#include "core/guarded.h"
#include "library/library.h"
#include "player/shared.h"
#include "player/thread.h"

// The one application state every command, the single-instance callback and the drop
// import receive.
namespace sonterra::app {

// Copies of four settings, read by player_state without touching the library.
struct Prefs {
    std::string repeat_mode = "off";
    std::string pinned_version;  // empty: nothing pinned
    bool player_mode = false;
    bool shuffle = false;
};

// No song for the page to start playing (song ids are positive).
inline constexpr std::int64_t kNoAutoplay = 0;

struct App {
    App(std::filesystem::path instruments, player::Controls controls,
        core::Sender<player::PlayerCommand> player, library::Library library, Prefs prefs,
        std::string locale)
        : instruments(std::move(instruments)),
          controls(std::move(controls)),
          player(std::move(player)),
          library(std::move(library)),
          prefs(std::move(prefs)),
          locale(std::move(locale)) {
        library_replaced = this->library.lock_anyway()->replacement_flag();
    }

    const std::filesystem::path instruments;
    // Where the player keeps what it measured of each song's material, so that the next load
    // of the same files plays at once; empty: nothing is kept.
    std::filesystem::path overviews;
    const player::Controls controls;
    core::Guarded<core::Sender<player::PlayerCommand>> player;
    core::Guarded<library::Library> library;
    // Raised for good once library.db was found replaced under the library's connection, which
    // then writes nothing more (player_state tells the page).
    std::shared_ptr<const std::atomic<bool>> library_replaced;
    std::atomic<std::uint64_t> playlist_generation{0};
    core::Guarded<std::set<std::int64_t>> played;
    core::Guarded<Historico> historico;
    core::Guarded<std::optional<std::int64_t>> current_song;
    core::Guarded<Prefs, std::shared_mutex> prefs;
    std::atomic<std::uint64_t> newest_request{0};
    core::Guarded<std::monostate> load_lock;
    core::Guarded<std::string> locale;
    // The song the page is asked to start playing, of those the system just placed in the open
    // list (kNoAutoplay: none); the playlist command reads and clears it.
    std::atomic<std::int64_t> autoplay{kNoAutoplay};
    // Names on a command line (this launch's or a later one's) that named no file to open, for
    // the page to show; the playlist command takes them.
    core::Guarded<std::vector<std::string>> not_opened;
    // The separation worker's progress record, cancel flag and wake-up, from start-up.
    SharedRunning running = std::make_shared<core::Guarded<Running>>();
    CancelFlag cancel = std::make_shared<std::atomic<bool>>(false);
    core::Guarded<core::Sender<Wake>> wake_separator;
    // Updates for the media-controls thread, from setup; sent only through avisar_sistema.
    core::Guarded<core::Sender<media::Update>> media;
};

}  // namespace sonterra::app
