#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "core/instrument.h"
#include "core/mixer.h"
#include "core/tempo_grid.h"

namespace sonterra::player {

// A float kept in a 32-bit atomic cell. Stores release, loads acquire, so that stores from
// one thread reach the audio thread in the order in which they were made.
class AtomicF32 {
  public:
    explicit AtomicF32(float v = 0.0f) : cell_(v) {}
    float load() const noexcept { return cell_.load(std::memory_order_acquire); }
    void store(float v) noexcept { cell_.store(v, std::memory_order_release); }

  private:
    std::atomic<float> cell_;
    static_assert(std::atomic<float>::is_always_lock_free);
};

template <class T>
class Cell {
  public:
    Cell(T v = T{}) : cell_(v) {}  // NOLINT: arrays of cells start at T{}
    T load() const noexcept { return cell_.load(std::memory_order_acquire); }
    void store(T v) noexcept { cell_.store(v, std::memory_order_release); }
    T swap(T v) noexcept { return cell_.exchange(v, std::memory_order_acq_rel); }
    T add(T v) noexcept { return cell_.fetch_add(v, std::memory_order_acq_rel); }

  private:
    std::atomic<T> cell_;
    static_assert(std::atomic<T>::is_always_lock_free);
};

// The one block of state the playback engine shares between the commands, the player
// thread and the audio callback. Atomics only: nobody locks it, so the callback never waits.
// Each cell is whole on its own; no group of cells changes as a unit.
struct Shared {
    std::array<AtomicF32, core::kInstrumentCount> gains{AtomicF32(1.0f), AtomicF32(1.0f),
                                                        AtomicF32(1.0f), AtomicF32(1.0f),
                                                        AtomicF32(1.0f), AtomicF32(1.0f)};
    Cell<std::uint64_t> position{0};
    Cell<std::uint64_t> length{0};
    Cell<std::int64_t> seek_request{-1};
    Cell<std::uint64_t> loop_a{0};
    Cell<std::uint64_t> loop_b{0};
    Cell<std::uint64_t> clip_samples{0};
    AtomicF32 metronome_gain{0.4f};
    AtomicF32 master_gain{0.63f};
    AtomicF32 match_gain{1.0f};
    Cell<std::uint32_t> source_rate{48000};
    Cell<std::uint32_t> device_rate{0};
    AtomicF32 peak{0.0f};
    Cell<std::uint32_t> loading_done{0};
    Cell<std::uint32_t> loading_total{0};
    AtomicF32 speed{1.0f};
    AtomicF32 bpm{0.0f};
    AtomicF32 first_beat{0.0f};
    Cell<std::uint32_t> beats_per_bar{4};
    Cell<std::uint32_t> count_in_bars{2};
    Cell<std::uint32_t> countin_request{0};
    Cell<std::uint32_t> countin_left{0};
    AtomicF32 volume{1.0f};
    AtomicF32 balance{0.0f};
    std::array<Cell<bool>, core::kInstrumentCount> mute{};
    std::array<Cell<bool>, core::kInstrumentCount> solo{};
    Cell<bool> playing{false};
    Cell<bool> loop_on{false};
    Cell<bool> has_instruments{false};
    Cell<bool> grid_set{false};
    Cell<bool> metronome_off{true};
    Cell<bool> ended{false};
    // Raised with `ended` and taken by the desktop's media controls, which must publish a stop
    // that no command announces; `ended` is the page's, taken by its next player_state.
    Cell<bool> ended_unpublished{false};
    Cell<bool> countin_armed{false};
    Cell<bool> countin_cancel{false};
    Cell<bool> countin_running{false};
    // The transport is playing but waits, silent, for the part of the song that is still being
    // decoded (a seek far ahead of it). Written by the audio callback.
    Cell<bool> waiting{false};
    // Frames of the loaded material decoded so far: its length once it is all there.
    Cell<std::uint64_t> decoded{0};

    // Snapshot of the mix with every level clamped; the cells are left as they are.
    // Safe on the audio thread.
    core::Mixer mixer() const noexcept;

    // The grid, read once from its cells, when one has been set and it passes the usability
    // rule; what is checked is what is used. Safe on the audio thread.
    std::optional<core::TempoGrid> grid() const noexcept;
    bool has_grid() const noexcept { return grid().has_value(); }

    // What loading new material resets; levels, mute flags, metronome, speed, volume,
    // balance, master, count-in settings and the grid values survive.
    void reset_for_load(std::uint64_t frames, std::uint32_t rate, bool stems) noexcept;
    // The same reset with no material; the device rate keeps its value.
    void reset_for_close() noexcept;
};

// The cloneable handle on the one `Shared` block of the process.
class Controls {
  public:
    static Controls create();

    Shared& operator*() const noexcept { return *shared_; }
    Shared* operator->() const noexcept { return shared_.get(); }

    // Stores level, mute and solo of each instrument in order, then the metronome level,
    // all clamped; master, loudness match and the metronome switch are left alone.
    void set_mixer(const core::Mixer& mix) const noexcept;
    // Sets the six levels of `version`, clears every mute and solo; nothing else changes.
    void apply_version(core::Version version) const noexcept;
    bool has_grid() const noexcept { return shared_->has_grid(); }

  private:
    explicit Controls(std::shared_ptr<Shared> s) : shared_(std::move(s)) {}
    std::shared_ptr<Shared> shared_;
};

}  // namespace sonterra::player
