#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "core/mixer.h"
#include "core/source.h"

namespace sonterra::core {

// The song cursor of the audio callback.
struct Transport {
    struct Loop {
        std::uint64_t a = 0;
        std::uint64_t b = 0;
    };
    std::optional<Loop> loop;    // when set, playback runs from a to b and back
    std::uint64_t position = 0;  // next source frame to read
    std::uint64_t length = 0;    // frames of the source
    bool playing = false;
};

// The stretches of source material one render call read, in order: the stretcher follows
// loop seams through them.
struct Runs {
    static constexpr std::size_t kCapacity = 8;
    struct Run {
        std::uint64_t start = 0;
        std::uint64_t frames = 0;
    };
    std::array<Run, kCapacity> items{};
    std::size_t count = 0;

    void clear() noexcept { count = 0; }
    std::span<const Run> view() const noexcept { return {items.data(), count}; }
};

// Mixes up to out.size() / 2 frames of source material from the transport position into
// `out` (interleaved stereo), advancing the transport and wrapping at the loop. Frames that
// cannot be played stay silent. Returns the peak magnitude written. Safe on the audio thread.
float render(std::span<float> out, const Mixer& mixer, const Source& source, Transport& transport,
             Runs& runs) noexcept;

}  // namespace sonterra::core
