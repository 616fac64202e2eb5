#pragma once

// Linear resampling of interleaved stereo, on the way into and out of the network.

#include <cstdint>
#include <span>
#include <vector>

namespace sonterra::separation {

// A new interleaved stereo buffer at `to` Hz with round(frames × to / from) frames. Each output
// frame interpolates linearly between the two input frames around it; past the last input
// frame the last frame is repeated. Equal rates give a copy; an empty input an empty output.
std::vector<float> resample_stereo(std::span<const float> samples, std::uint32_t from,
                                   std::uint32_t to);

}  // namespace sonterra::separation
