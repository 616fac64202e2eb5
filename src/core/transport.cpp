/*
 * Renders one block of interleaved stereo from a Source through a Mixer and advances the
 * Transport. The block is first planned as runs of source frames, wrapping at the loop and
 * stopping at the end. Stem gains are then computed once, each readable run is copied or summed
 * in, and the runs and the peak magnitude are returned.
 */
#include "core/transport.h"

#include <algorithm>

#include "core/numeric.h"

namespace sonterra::core {

namespace {

// Adds `frames` frames of `material` from frame `start` into `out`, scaled by `gain`.
void add_scaled(float* out, const float* material, std::uint64_t start, std::uint64_t frames,
                float gain) noexcept {
    // Material is interleaved stereo, so frame `start` begins at float start * 2.
    const float* in = material + start * 2;
    const std::size_t n = static_cast<std::size_t>(frames) * 2;
    for (std::size_t i = 0; i < n; ++i) out[i] += in[i] * gain;
}

}  // namespace

float render(std::span<float> out, const Mixer& mixer, const Source& source, Transport& transport,
             Runs& runs) noexcept {
    // Clearing first means every early return leaves silence and no runs.
    std::fill(out.begin(), out.end(), 0.0f);
    runs.clear();
    const std::uint64_t total = out.size() / 2;
    if (total == 0 || transport.length == 0 || !transport.playing) return 0.0f;

    // Plan: where each stretch of the output comes from.
    std::array<Runs::Run, Runs::kCapacity> plan{};
    std::size_t planned = 0;
    std::uint64_t left = total;
    // At most kCapacity runs are planned; frames beyond them stay silent and the position does not
    // pass them.
    while (left > 0 && planned < Runs::kCapacity) {
        if (transport.loop && transport.position >= transport.loop->b) {
            transport.position = transport.loop->a;
        }
        // Example: loop a=100, b=200, position 150, block 128: a 50-frame run from 150, then a
        // wrap to 100 and a 78-frame run.
        const std::uint64_t end = (transport.loop && transport.position < transport.loop->b)
                                      ? transport.loop->b
                                      : transport.length;
        if (end <= transport.position) {
            transport.playing = false;
            break;
        }
        const std::uint64_t frames = std::min(end - transport.position, left);
        plan[planned++] = {transport.position, frames};
        transport.position += frames;
        left -= frames;
    }

    // Effective gains, once per call; a stem at exactly 0 is skipped.
    std::array<float, kInstrumentCount> gains{};
    if (source.is_stems) {
        bool any_solo = false;
        for (bool s : mixer.solo) any_solo = any_solo || s;
        for (std::size_t i = 0; i < kInstrumentCount; ++i) {
            const bool silent = mixer.mute[i] || (any_solo && !mixer.solo[i]);
            gains[i] = silent ? 0.0f : mixer.gains[i] * mixer.master * mixer.match_gain;
        }
    }

    // Material not there (yet) is never read: such a run stays silent.
    const std::uint64_t readable = source.frames();
    float peak = 0.0f;
    std::uint64_t offset = 0;
    for (std::size_t r = 0; r < planned; ++r) {
        const Runs::Run run = plan[r];
        float* dst = out.data() + offset * 2;
        // A run ending past what the source holds stays silent, yet it still advances the position
        // and is recorded.
        const bool there = run.start + run.frames <= readable;
        if (there && source.is_stems) {
            for (std::size_t i = 0; i < kInstrumentCount; ++i) {
                if (gains[i] != 0.0f)
                    add_scaled(dst, source.track(i), run.start, run.frames, gains[i]);
            }
        } else if (there) {
            const float* in = source.track(0) + run.start * 2;
            const std::size_t n = static_cast<std::size_t>(run.frames) * 2;
            for (std::size_t i = 0; i < n; ++i) dst[i] = in[i] * mixer.master * mixer.match_gain;
        }
        // The peak is taken after mixing, so it reflects the summed stems.
        for (std::size_t i = 0; i < run.frames * 2; ++i) peak = max_magnitude(peak, dst[i]);
        if (run.frames > 0) runs.items[runs.count++] = run;
        offset += run.frames;
    }
    return peak;
}

}  // namespace sonterra::core
