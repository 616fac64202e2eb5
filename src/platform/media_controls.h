#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/result.h"

// The media-controls service: the program as a media player on the D-Bus session bus (MPRIS),
// so that media keys and the desktop's media widgets reach it. It publishes one track and one
// playback state, and hands the requests it receives to a handler.
namespace sonterra::platform {

struct TrackMetadata {
    std::string title;
    std::optional<std::string> artist;
    std::optional<std::chrono::microseconds> length;
};

enum class PlaybackKind { Stopped, Paused, Playing };

struct PlaybackState {
    PlaybackKind kind = PlaybackKind::Stopped;
    double position_seconds = 0.0;  // paused and playing
};

// What clients ask. The service answers every request; the handler decides what it does.
enum class MediaRequest { Play, Pause, PlayPause, Next, Previous, Stop, Raise, Other };

class MediaControls {
  public:
    // The bus name is "org.mpris.MediaPlayer2.{player_name}"; `display_name` is the Identity;
    // `desktop_entry`, when not empty, names the desktop file (without ".desktop") from which
    // the desktop's media widgets take the program's name and icon.
    MediaControls(std::string player_name, std::string display_name,
                  std::string desktop_entry = {});
    ~MediaControls();  // detaches
    MediaControls(const MediaControls&) = delete;
    MediaControls& operator=(const MediaControls&) = delete;

    // Connects to the session bus, registers the objects and claims the bus name; the error
    // is the bus's own description. `handler` runs on the service's own thread, and so does
    // `position`, which gives the current position in seconds whenever a client reads it.
    [[nodiscard]] Result<void, std::string> attach(std::function<void(MediaRequest)> handler,
                                                   std::function<double()> position);

    // From any thread; each change reaches the clients as PropertiesChanged. They do nothing
    // before attach or after detach.
    void set_metadata(const TrackMetadata& track);
    // No track at all: the metadata becomes empty.
    void clear_metadata();
    void set_playback(const PlaybackState& state);
    // The Seeked signal, for a position that jumped.
    void seeked(double position_seconds);

    // Gives the bus name up and closes the connection; waits for the service's thread.
    void detach();

    struct Impl;  // the service's state, known to the implementation only

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace sonterra::platform
