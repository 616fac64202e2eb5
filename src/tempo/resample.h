#pragma once

#include <cstdint>
#include <functional>
#include <optional>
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

// The detector's mono mix of interleaved stereo: (left + right) * 0.5 of each frame, into dst.
void mix_to_mono(std::span<const float> interleaved, float* dst);

// Input still arriving, for the form below: writes the mono mix of frames [from, to) to dst,
// waiting for them as long as they may still come; false when they never will. Asked for frames
// in increasing order, none of them twice.
using MonoSource = std::function<bool(std::int64_t from, std::int64_t to, float* dst)>;

// to_detector_input of `frames` frames at `sample_rate` read through `source` as the conversion
// reaches them, on the caller's thread: the very samples of the whole-input form, or none when
// the source gave up.
[[nodiscard]] std::optional<std::vector<float>> to_detector_input(std::int64_t frames,
                                                                  std::uint32_t sample_rate,
                                                                  const MonoSource& source);

}  // namespace sonterra::tempo
