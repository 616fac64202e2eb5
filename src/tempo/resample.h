#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace sonterra::tempo {

// The sample rate the tempo detector reads.
inline constexpr std::uint32_t kDetectorRate = 22050;

// Interleaved stereo at `sample_rate` to mono at kDetectorRate: the channels are averaged, then
// converted by a windowed-sinc resampler (1024 taps, 512-fold table, squared Blackman-Harris
// window, cubic interpolation between table points) fed in 8192-frame chunks and never flushed,
// so the output is aligned with the input but may end up to about 237 frames short when the last
// chunk is nearly full. The result is never longer than round(frames * 22050 / sample_rate).
// An odd trailing sample is ignored; a rate of 0 gives an empty result. Keeps no state.
[[nodiscard]] std::vector<float> to_detector_input(std::span<const float> interleaved,
                                                   std::uint32_t sample_rate);

}  // namespace sonterra::tempo
