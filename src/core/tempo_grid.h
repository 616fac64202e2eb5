#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace sonterra::core {

// Why a tempo grid cannot drive count-in and metronome.
enum class TempoError { Bpm, BeatsPerBar, FirstBeat };

std::string_view name(TempoError e);

// The beat grid of a song.
struct TempoGrid {
    double bpm = 0.0;         // beats per minute
    double first_beat = 0.0;  // seconds from the start of the song
    std::uint32_t beats_per_bar = 4;

    double beat_period() const { return 60.0 / bpm; }

    // The error of the first rule the grid breaks, or none when it is usable.
    // Safe on the audio thread.
    std::optional<TempoError> validate() const noexcept;
    bool usable() const noexcept { return !validate().has_value(); }
};

}  // namespace sonterra::core
