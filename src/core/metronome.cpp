/*
 * Mixes click tables into interleaved stereo blocks, adding one mono sample to both channels, and
 * remembers a click cut off by a block's end so the next block continues it.
 */
#include "core/metronome.h"

namespace sonterra::core {

std::size_t Metronome::sound(std::span<float> block, std::size_t at, Kind k, std::uint64_t from,
                             float click_gain) noexcept {
    const std::vector<float>& t = table(k);
    const std::size_t frames = block.size() / 2;
    if (k == Kind::None || at >= frames || from >= t.size()) return at;
    const std::size_t n = std::min<std::uint64_t>(t.size() - from, frames - at);
    for (std::size_t i = 0; i < n; ++i) {
        const float v = t[from + i] * click_gain;
        block[(at + i) * 2] += v;
        block[(at + i) * 2 + 1] += v;
    }
    if (from + n < t.size()) {
        offset = from + n;
        kind = k;
        gain = click_gain;
    }
    return at + n;
}

std::size_t Metronome::carry_on(std::span<float> block) noexcept {
    if (kind == Kind::None) return 0;
    const Kind k = kind;
    // Cleared before sounding, so that sound can remember the click again if this block ends it
    // too.
    kind = Kind::None;
    return sound(block, 0, k, offset, gain);
}

}  // namespace sonterra::core
