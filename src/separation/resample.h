#pragma once

// Linear resampling of interleaved stereo, on the way into and out of the network.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace sonterra::separation {

// A new interleaved stereo buffer at `to` Hz with round(frames × to / from) frames. Each output
// frame interpolates linearly between the two input frames around it; past the last input
// frame the last frame is repeated. Equal rates give a copy; an empty input an empty output.
// Frames a resampling from `from` to `to` Hz gives for `frames` frames: round(frames × to /
// from), halves away from zero.
std::size_t resampled_frames(std::size_t frames, std::uint32_t from, std::uint32_t to);

// Where output frame `j` of a resampling by `ratio` (to / from) of `frames` input frames reads:
// a + (b − a) × t with a at frame i0 and b at frame i1, both within the input.
struct Tap {
    std::size_t i0;
    std::size_t i1;
    float t;
};
Tap tap(std::size_t j, double ratio, std::size_t frames);

std::vector<float> resample_stereo(std::span<const float> samples, std::uint32_t from,
                                   std::uint32_t to);

}  // namespace sonterra::separation
