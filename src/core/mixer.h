#pragma once

#include <array>

#include "core/instrument.h"

namespace sonterra::core {

// One mix, as plain values: a song's saved faders, or the audio callback's view of the
// shared levels for one block.
struct Mixer {
    std::array<float, kInstrumentCount> gains{1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
    float metronome = 0.4f;
    float master = 0.63f;
    float match_gain = 1.0f;
    std::array<bool, kInstrumentCount> mute{};
    std::array<bool, kInstrumentCount> solo{};
    bool metronome_off = true;

    friend bool operator==(const Mixer&, const Mixer&) = default;
};

// A version of a song, as applied to the six levels.
struct Version {
    enum class Kind { Full, Without, Only };
    Kind kind = Kind::Full;
    Instrument instrument = Instrument::Vocals;  // for Without and Only

    static Version full() { return {Kind::Full, Instrument::Vocals}; }
    static Version without(Instrument i) { return {Kind::Without, i}; }
    static Version only(Instrument i) { return {Kind::Only, i}; }

    // The six levels this version sets.
    std::array<float, kInstrumentCount> levels() const;

    friend bool operator==(const Version&, const Version&) = default;
};

inline std::array<float, kInstrumentCount> Version::levels() const {
    std::array<float, kInstrumentCount> out{};
    const float rest = kind == Kind::Only ? 0.0f : 1.0f;
    out.fill(rest);
    if (kind == Kind::Without) out[instrument.index()] = 0.0f;
    if (kind == Kind::Only) out[instrument.index()] = 1.0f;
    return out;
}

}  // namespace sonterra::core
