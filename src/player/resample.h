#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace sonterra::player {

// Converts the rendered material from the source rate to the device rate with a four-point
// Catmull-Rom interpolator whose read position carries over from block to block. Built at
// load; used only by the audio callback.
class Resampler {
  public:
    static constexpr std::size_t kMaxBlockFrames = 32768;

    Resampler(std::uint32_t source_rate, std::uint32_t device_rate);

    double step() const noexcept { return step_; }

    // Where the source-rate frames needed for `out_frames` device frames go: the free part
    // of the buffer, as long as still has to be produced (possibly empty).
    std::span<float> input_for(std::size_t out_frames) noexcept;
    // `frames` frames were written at the start of the span input_for returned.
    void produced(std::size_t frames) noexcept { filled_ += frames; }
    // Interpolates into `out` (stereo device frames); frames it cannot reach stay silent.
    void convert(std::span<float> out) noexcept;

    std::size_t filled() const noexcept { return filled_; }
    double position() const noexcept { return position_; }

  private:
    double step_;
    std::vector<float> buffer_;
    std::size_t capacity_;  // frames
    std::size_t filled_ = 4;
    double position_ = 4.0;
};

}  // namespace sonterra::player
