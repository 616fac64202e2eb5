#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <variant>

#include "core/channel.h"
#include "platform/media_controls.h"
#include "platform/shell.h"
#include "player/shared.h"

// The desktop's media controls: the media-controls thread that owns the service, the handler
// of the requests the service receives, and the updates the playback commands send it.
namespace sonterra::app {

struct App;

namespace media {

// What the media-controls thread publishes next.
struct Update {
    // A song was loaded. The duration is present only when the song's is greater than 0.
    struct Song {
        std::string title;
        std::optional<std::string> artist;
        std::optional<std::chrono::duration<double>> duration;
    };
    // Playing or paused at the current position; `moved` when the position just jumped (a seek,
    // back to the start), which clients are told of as well.
    struct Playing {
        bool playing = false;
        bool moved = false;
    };
    // Stopped; `unloaded` when nothing is loaded any more (a load that failed), so that no
    // track is shown either.
    struct Stopped {
        bool unloaded = false;
    };

    std::variant<Song, Playing, Stopped> what;
};

// Starts the media-controls thread (unnamed, detached) and gives the sending end of its
// channel. `shell` carries the page's events and outlives the thread.
core::Sender<Update> start(platform::Shell& shell, player::Controls controls);

// The position the service publishes: Shared::position over Shared::source_rate in seconds,
// 0 when that is not a positive finite number.
double posicao(const player::Shared& shared);

// What a request from the desktop does, on the service's thread. Play, pause, play-pause and
// stop act on the shared player state at once (no count-in, no lock) and publish the new state
// through `service` at once; next and previous go to the page as "tecla-midia"; raise brings
// the window forward.
void atender(platform::MediaRequest request, player::Shared& shared, platform::Shell& shell,
             platform::MediaControls& service);

// The media-controls thread's body: attaches the service, then publishes what `updates` bring
// and, while a song plays, its position once a second; a song that played to its end by itself
// is published as stopped within that second. Ends when the channel closes, or at once when the
// service cannot attach (logged).
void run(platform::Shell& shell, player::Controls controls, core::Receiver<Update> updates);

}  // namespace media

// Hands `update` to the media-controls thread; dropped silently when the thread is gone or
// the sender's lock is poisoned. Never blocks on the thread.
void avisar_sistema(App& app, media::Update update);

}  // namespace sonterra::app
