#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/instrument.h"

namespace sonterra::core {

// What plays: the six stems (interleaved stereo, 48 kHz, instrument order) or the original
// file (interleaved stereo at its own rate). Built by the load, then read only by the audio
// callback.
struct Source {
    bool is_stems = false;
    std::uint32_t rate = 48000;
    std::array<std::vector<float>, kInstrumentCount> stems;  // used when is_stems
    std::vector<float> original;                             // used otherwise

    // Frames of the shortest channel of material: what the transport can play.
    std::uint64_t frames() const;
};

inline std::uint64_t Source::frames() const {
    if (!is_stems) return original.size() / 2;
    std::uint64_t n = stems[0].size() / 2;
    for (const auto& s : stems) n = s.size() / 2 < n ? s.size() / 2 : n;
    return n;
}

}  // namespace sonterra::core
