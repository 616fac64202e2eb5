/*
 * Linear resampling of interleaved stereo: resampled_frames sizes the output by rounding frames
 * times to over from, tap maps an output frame to two neighbouring input frames and a blend
 * weight, and resample_stereo feeds every output frame through tap. Equal rates pass the frames
 * through unchanged.
 */
#include "separation/resample.h"

#include <cmath>
#include <cstddef>
#include <limits>

#include "separation/buffer.h"

namespace sonterra::separation {

namespace {

// round() with halves away from zero, saturating into size_t; NaN and negatives give 0.
std::size_t frames_for(double value) {
    const double r = std::round(value);
    if (!(r > 0.0)) return 0;
    // Counts at or above half of size_t's maximum are clamped to that bound instead of overflowing
    // the conversion.
    constexpr double kMax = static_cast<double>(std::numeric_limits<std::size_t>::max() / 2);
    if (r >= kMax) return static_cast<std::size_t>(kMax);
    return static_cast<std::size_t>(r);
}

}  // namespace

std::size_t resampled_frames(std::size_t frames, std::uint32_t from, std::uint32_t to) {
    if (from == to) return frames;
    return frames_for(static_cast<double>(frames) * (static_cast<double>(to) / from));
}

// Output frame j sits at input position j / ratio; with ratio 48000/44100 and j = 12, p is 11.025,
// so frames 11 and 12 blend with t = 0.025.
Tap tap(std::size_t j, double ratio, std::size_t frames) {
    const double p = static_cast<double>(j) / ratio;
    // p is never negative, so truncation is its floor (and needs no library call).
    const auto base = static_cast<std::size_t>(p);
    // Needs frames of at least one; both indices clamp to the last frame, so positions past the
    // end repeat it.
    const std::size_t last = frames - 1;
    return {base < last ? base : last, base + 1 < last ? base + 1 : last,
            static_cast<float>(p - static_cast<double>(base))};
}

std::vector<float> resample_stereo(std::span<const float> samples, std::uint32_t from,
                                   std::uint32_t to) {
    const std::size_t frames = samples.size() / 2;
    if (frames == 0) return {};
    if (from == to) return std::vector<float>(samples.begin(), samples.end());

    const double ratio = static_cast<double>(to) / static_cast<double>(from);
    const std::size_t out_frames = resampled_frames(frames, from, to);
    std::vector<float> out = zeroed_buffer(2 * out_frames);
    for (std::size_t j = 0; j < out_frames; ++j) {
        const Tap at = tap(j, ratio, frames);
        for (std::size_t c = 0; c < 2; ++c) {
            const float a = samples[2 * at.i0 + c];
            const float b = samples[2 * at.i1 + c];
            out[2 * j + c] = a + (b - a) * at.t;
        }
    }
    return out;
}

}  // namespace sonterra::separation
