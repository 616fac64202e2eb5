#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace sonterra::core {

// The two click sounds and the click still sounding across a block boundary. Built at load
// for the source rate; owned by the audio callback afterwards.
struct Metronome {
    enum class Kind : std::uint8_t { None, Ordinary, Accent };

    std::vector<float> ordinary;  // 1000 Hz, mono
    std::vector<float> accent;    // 1500 Hz, mono, same length

    // The click carried over from the previous block.
    std::uint64_t offset = 0;
    Kind kind = Kind::None;
    float gain = 0.0f;

    // The source frame of the last beat sounded, and the heard position of the block that
    // looked for beats last. The heard position at a block's start is rounded down, so it
    // can lie before a beat the previous block sounded at its very end; the beat is not
    // sounded twice. Forgotten when hearing jumps (a seek, a loop seam, a count-in).
    std::int64_t last_beat = -1;
    std::uint64_t last_heard = 0;
    void forget_beats() noexcept { last_beat = -1; }

    const std::vector<float>& table(Kind k) const { return k == Kind::Accent ? accent : ordinary; }

    // Adds click `k` from table index `from` at `gain` into the stereo block from frame `at`
    // on, until the table or the block ends; a click that does not finish is remembered.
    // Returns the first frame after the ones changed. Safe on the audio thread.
    std::size_t sound(std::span<float> block, std::size_t at, Kind k, std::uint64_t from,
                      float gain) noexcept;

    // Continues the remembered click from frame 0, if any. Returns the frames changed.
    std::size_t carry_on(std::span<float> block) noexcept;
};

}  // namespace sonterra::core
