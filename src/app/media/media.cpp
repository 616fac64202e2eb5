/*
 * Mirrors the player in the system's media controls on a thread of its own. start opens a channel
 * and a detached thread running run, and avisar_sistema sends through the channel's sender. run
 * attaches the service and turns each Update into metadata or playback state until the channel
 * closes. atender handles the system's requests by writing the player's shared atomics directly,
 * or by sending Next and Previous to the page as "tecla-midia" events. Every position comes from
 * posicao, which reads the same shared counters.
 */
#include "app/media/media.h"

#include <cmath>
#include <thread>
#include <utility>

#include "app/app.h"
#include "app/paths.h"
#include "core/diag.h"
#include "core/numeric.h"

namespace sonterra::app {

namespace media {

namespace {

// Receive timeout: while playing, the position is published again at least once a second.
constexpr auto kRefresh = std::chrono::seconds(1);

platform::PlaybackState state_of(bool playing, const player::Shared& shared) {
    return {playing ? platform::PlaybackKind::Playing : platform::PlaybackKind::Paused,
            posicao(shared)};
}

platform::TrackMetadata track_of(const Update::Song& song) {
    platform::TrackMetadata track{song.title, song.artist, std::nullopt};
    if (song.duration) {
        const std::int64_t us = core::whole_microseconds(song.duration->count());
        // Only a positive whole number of microseconds becomes the track length; otherwise it
        // stays unset.
        if (us > 0) track.length = std::chrono::microseconds(us);
    }
    return track;
}

}  // namespace

// The position divided by the source rate: position 88200 at rate 44100 gives 2.0 s. A zero rate
// or any result that is not finite and positive is reported as 0.
double posicao(const player::Shared& shared) {
    const double seconds = static_cast<double>(shared.position.load()) /
                           static_cast<double>(shared.source_rate.load());
    return std::isfinite(seconds) && seconds > 0.0 ? seconds : 0.0;
}

void atender(platform::MediaRequest request, player::Shared& shared, platform::Shell& shell,
             platform::MediaControls& service) {
    using platform::MediaRequest;
    switch (request) {
        case MediaRequest::Play:
            shared.playing.store(true);
            service.set_playback(state_of(true, shared));
            break;
        case MediaRequest::Pause:
            shared.playing.store(false);
            service.set_playback(state_of(false, shared));
            break;
        case MediaRequest::PlayPause: {
            // Toggles from the flag's current value and publishes the new state.
            const bool playing = !shared.playing.load();
            shared.playing.store(playing);
            service.set_playback(state_of(playing, shared));
            break;
        }
        case MediaRequest::Stop:
            // The song stays loaded, back at its start.
            shared.playing.store(false);
            // The pending seek and the position are both zeroed, so posicao reads 0 at once.
            shared.seek_request.store(0);
            shared.position.store(0);
            service.set_playback({platform::PlaybackKind::Stopped, 0.0});
            break;
        case MediaRequest::Next:
            // Next and previous are handed to the page as a JSON string.
            shell.emit("tecla-midia", "\"next\"");
            break;
        case MediaRequest::Previous:
            shell.emit("tecla-midia", "\"previous\"");
            break;
        case MediaRequest::Raise:
            platform::present_window(shell);
            break;
        case MediaRequest::Other:
            break;
    }
}

void run(platform::Shell& shell, player::Controls controls, core::Receiver<Update> updates) {
    platform::MediaControls service("sonterra", "Sonterra", kAppId);
    player::Shared& shared = *controls;
    auto attached = service.attach(
        [&](platform::MediaRequest request) { atender(request, shared, shell, service); },
        [&shared] { return posicao(shared); });
    // Without the service the thread logs the error and ends, dropping the receiver with it.
    if (!attached) {
        core::relatar("não deu para atender as teclas de mídia: " + attached.error());
        return;
    }
    for (;;) {
        auto update = updates.recv_for(kRefresh);
        // The end of a song is announced by no command; a song played since has said so itself.
        if (shared.ended_unpublished.swap(false) && !shared.playing.load())
            service.set_playback({platform::PlaybackKind::Stopped, 0.0});
        if (!update) {
            // A closed channel ends the loop, and the service is detached.
            if (update.error() == core::RecvError::Closed) break;
            if (shared.playing.load()) service.set_playback(state_of(true, shared));
            continue;
        }
        if (const auto* song = std::get_if<Update::Song>(&update->what)) {
            service.set_metadata(track_of(*song));
        } else if (const auto* playing = std::get_if<Update::Playing>(&update->what)) {
            service.set_playback(state_of(playing->playing, shared));
            if (playing->moved) service.seeked(posicao(shared));
        } else {
            service.set_playback({platform::PlaybackKind::Stopped, 0.0});
            if (std::get<Update::Stopped>(update->what).unloaded) service.clear_metadata();
        }
    }
    service.detach();
}

core::Sender<Update> start(platform::Shell& shell, player::Controls controls) {
    auto [sender, receiver] = core::channel<Update>();
    std::thread([&shell, controls = std::move(controls), receiver = std::move(receiver)]() mutable {
        core::run_guarded([&] { run(shell, std::move(controls), std::move(receiver)); });
    }).detach();
    return std::move(sender);
}

}  // namespace media

void avisar_sistema(App& app, media::Update update) {
    auto sender = app.media.lock();
    // When the media lock fails the update is dropped, and a failed send is ignored as well.
    if (!sender) return;
    (void)(*sender)->send(std::move(update));
}

}  // namespace sonterra::app
