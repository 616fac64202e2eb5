#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "core/metronome.h"
#include "core/mixer.h"
#include "core/source.h"
#include "core/tempo_grid.h"
#include "core/transport.h"

namespace sonterra::core {

class Stretch;

// A count-in scheduled by the audio callback: clicks over silence up to the bar start, from
// which the song goes on. Counted in source-rate frames at speed 1.
struct CountIn {
    bool active = false;
    std::int64_t length = 0;         // L: frames from the first click to the end
    std::int64_t silence = 0;        // L - D0: the song stays silent until the cursor gets here
    std::uint64_t target = 0;        // frame at which the song resumes
    std::uint64_t requested_at = 0;  // transport position when it was scheduled
    std::int64_t bar_frame = 0;      // B: the bar start the last click falls on
    std::uint32_t rate = 0;
    std::uint32_t beats = 0;  // N: clicks minus one
    std::uint32_t beats_per_bar = 0;
    std::uint32_t extra_bars = 0;
    std::int64_t cursor = 0;  // frames of the count-in elapsed
    bool song_part_begun = false;
    // The first click not yet sounded. The cursor advances by a rounded amount, so a click
    // sounded at the end of one block can still lie at or after the next block's cursor.
    std::uint32_t next_click = 0;

    // Ends the count-in in whatever state it is.
    void drop() noexcept {
        active = false;
        song_part_begun = false;
    }
    // Frame of click k (0..beats) on the count-in's own clock.
    std::int64_t click_frame(std::uint32_t k) const noexcept;
    // Index of the first click at or after `frame` (beats + 1 when none is).
    std::uint32_t first_click_from(std::int64_t frame) const noexcept;
    // Clicks at or after the cursor.
    std::uint32_t clicks_left() const noexcept;
};

// Schedules a count-in of `bars` bars before the bar that holds `position`. Leaves the
// count-in inactive when no whole number of bars, up to 16 more than asked, covers the way
// to that bar. Safe on the audio thread.
void schedule_count_in(CountIn& countin, std::uint32_t bars, std::uint64_t position,
                       std::uint32_t rate, const TempoGrid& grid) noexcept;

// The count-in silence, then the song through the stretcher (or the renderer in bypass):
// writes dst.size() / 2 frames and returns their peak. Safe on the audio thread.
float produce_contando(std::span<float> dst, const Mixer& mixer, const Source& source, double speed,
                       Transport& transport, CountIn& countin, Stretch& stretch) noexcept;

// Adds the clicks that fall in dst.size() / 2 frames heard from source frame `heard`: the
// count-in's while one is active, else the metronome's beats on `grid` (when there is a grid
// and `click_gain` > 0). Returns the peak magnitude of the samples that received a click.
// Safe on the audio thread.
float mix_pulsos(std::span<float> dst, std::uint64_t heard, const std::optional<TempoGrid>& grid,
                 std::uint32_t rate, double speed, float click_gain, CountIn& countin,
                 Metronome& metronome) noexcept;

}  // namespace sonterra::core
