/*
 * Converts stereo material from the source rate to the device rate. The audio callback asks
 * input_for where to write source frames and reports them with produced; convert then interpolates
 * output frames. Afterwards convert slides the buffer so the read position stays just past its
 * start, with earlier frames kept behind it for the interpolation to read.
 */
#include "player/resample.h"

#include <algorithm>
#include <cmath>

namespace sonterra::player {

Resampler::Resampler(std::uint32_t source_rate, std::uint32_t device_rate)
    : step_(static_cast<double>(source_rate) / static_cast<double>(device_rate)),
      capacity_(static_cast<std::size_t>(std::ceil(static_cast<double>(kMaxBlockFrames) * step_)) +
                10) {
    // Four leading zero frames: the first output frames interpolate from silence.
    buffer_.assign(capacity_ * 2, 0.0f);
}

std::span<float> Resampler::input_for(std::size_t out_frames) noexcept {
    const std::size_t last = out_frames == 0 ? 0 : std::min(out_frames, kMaxBlockFrames) - 1;
    // Output frame i reads source frames k - 1 to k + 2 with k = floor(position + i × step), so
    // the last frame needs k + 3 frames held: position 4.0, 512 frames and step 0.91875 give 473 +
    // 3 = 476.
    const auto need =
        static_cast<std::size_t>(std::floor(position_ + static_cast<double>(last) * step_)) + 3;
    if (need <= filled_) return {};
    // Capped at the room left, so a request never runs past the buffer.
    const std::size_t frames = std::min(capacity_ - filled_, need - filled_);
    return {buffer_.data() + filled_ * 2, frames * 2};
}

void Resampler::convert(std::span<float> out) noexcept {
    const std::size_t frames = out.size() / 2;
    std::size_t converted = 0;
    for (; converted < frames; ++converted) {
        const double x = position_ + static_cast<double>(converted) * step_;
        const auto k = static_cast<std::size_t>(std::floor(x));
        // Stops at the first frame whose four neighbours are not all held; it and every frame
        // after it stay silent.
        if (k + 2 >= filled_) break;
        float* o = out.data() + converted * 2;
        // Frame 0 has no frame before it to interpolate from.
        if (k == 0) {
            o[0] = o[1] = 0.0f;
            continue;
        }
        const auto t = static_cast<float>(x - static_cast<double>(k));
        const float t2 = t * t;
        const float t3 = t2 * t;
        for (std::size_t ch = 0; ch < 2; ++ch) {
            const float p0 = buffer_[(k - 1) * 2 + ch];
            const float p1 = buffer_[k * 2 + ch];
            const float p2 = buffer_[(k + 1) * 2 + ch];
            const float p3 = buffer_[(k + 2) * 2 + ch];
            o[ch] =
                0.5f * (2.0f * p1 + (p2 - p0) * t + (2.0f * p0 - 5.0f * p1 + 4.0f * p2 - p3) * t2 +
                        (3.0f * p1 - p0 - 3.0f * p2 + p3) * t3);
        }
    }
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(converted * 2), out.end(), 0.0f);

    position_ += static_cast<double>(converted) * step_;
    // Drops the frames more than four before the read position: position 476.2 drops 472 frames,
    // leaving 4 filled and position 4.2.
    const double over = std::floor(position_) - 4.0;
    const std::size_t drop = over > 0.0 ? std::min(filled_, static_cast<std::size_t>(over)) : 0;
    if (drop > 0) {
        std::copy(buffer_.begin() + static_cast<std::ptrdiff_t>(drop * 2),
                  buffer_.begin() + static_cast<std::ptrdiff_t>(filled_ * 2), buffer_.begin());
        filled_ -= drop;
        position_ -= static_cast<double>(drop);
    }
}

}  // namespace sonterra::player
