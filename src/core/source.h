#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/instrument.h"

namespace sonterra::core {

// Material still being decoded while it plays: where each track's samples are (they never move),
// and how many frames of each have been written, published after the writing.
struct Arriving {
    std::array<const float*, kInstrumentCount> tracks{};
    std::array<const std::atomic<std::uint64_t>*, kInstrumentCount> written{};
    std::size_t count = 0;  // six stems, or one original
    // Where the material ends when its decoding ended before the length it was loaded with (a
    // file that went bad since it was measured); UINT64_MAX otherwise.
    const std::atomic<std::uint64_t>* cut = nullptr;

    // Frames every track holds so far. Safe on the audio thread.
    std::uint64_t frames() const noexcept {
        std::uint64_t n = count == 0 ? 0 : UINT64_MAX;
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint64_t w = written[i]->load(std::memory_order_acquire);
            n = w < n ? w : n;
        }
        return n;
    }
};

// What plays: the six stems (interleaved stereo, 48 kHz, instrument order) or the original
// file (interleaved stereo at its own rate). Built by the load, then read only by the audio
// callback.
struct Source {
    bool is_stems = false;
    std::uint32_t rate = 48000;
    std::array<std::vector<float>, kInstrumentCount> stems;  // used when is_stems
    std::vector<float> original;                             // used otherwise
    // Set instead of `stems` and `original` while the material is still being decoded: its
    // samples are read from there, and only as far as they have arrived.
    const Arriving* arriving = nullptr;

    // Track i: stem i, or the original as track 0.
    const float* track(std::size_t i) const noexcept {
        if (arriving != nullptr) return arriving->tracks[i];
        return is_stems ? stems[i].data() : original.data();
    }
    // Frames of the shortest track that can be read now. Safe on the audio thread.
    std::uint64_t frames() const noexcept;
};

inline std::uint64_t Source::frames() const noexcept {
    if (arriving != nullptr) return arriving->frames();
    if (!is_stems) return original.size() / 2;
    std::uint64_t n = stems[0].size() / 2;
    for (const auto& s : stems) n = s.size() / 2 < n ? s.size() / 2 : n;
    return n;
}

}  // namespace sonterra::core
