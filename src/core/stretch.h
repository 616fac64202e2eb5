#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/mixer.h"
#include "core/source.h"
#include "core/stretch_search.h"
#include "core/transport.h"

namespace sonterra::core {

// Time-stretcher for speeds 0.5..1.0 without a change of pitch: waveform-similarity
// overlap-add (WSOLA) on rendered source material. Built for one source rate at load and
// owned by the audio callback; every buffer is sized by the constructor.
//
// The input buffer remembers, for every frame, the source frame it was rendered from, so
// that a loop seam or a seek inside buffered material is followed exactly when reporting
// which source frame is being heard.
class Stretch {
  public:
    explicit Stretch(std::uint32_t rate);

    // Forgets all buffered input and output; the next hop fades new material in.
    void reset() noexcept;

    bool bypass = true;  // set and cleared by fill: at speed 1 produce is render itself
    double speed = 1.0;  // set by fill every block

    // Some hop has been synthesised since the last reset: heard_position() is meaningful.
    bool has_output() const noexcept { return has_output_; }
    // Source frame being heard: out_base + floor(out_read * speed).
    std::uint64_t heard_position() const noexcept;

    // The runs list that render fills (also used by fill in bypass).
    Runs& runs() noexcept { return runs_; }

    // Sizes and state, for tests and diagnostics.
    std::size_t frame_length() const noexcept { return frame_; }
    std::size_t hop() const noexcept { return hop_; }
    std::size_t radius() const noexcept { return radius_; }
    std::size_t capacity() const noexcept { return capacity_; }
    std::span<const float> window() const noexcept { return window_; }
    std::size_t filled() const noexcept { return filled_; }
    std::uint64_t base() const noexcept { return base_; }
    double analysis_position() const noexcept { return analysis_; }
    std::uint64_t out_base() const noexcept { return out_base_; }
    std::size_t out_len() const noexcept { return out_len_; }
    std::size_t out_read() const noexcept { return out_read_; }
    // Input index (counted since the reset, like base) where the last synthesis frame began.
    std::uint64_t last_start() const noexcept { return last_start_; }

    // The frame-start search, which tests and benchmarks may switch to its plain form.
    StartSearch& search() noexcept { return search_; }

  private:
    friend float produce(std::span<float> dst, const Mixer& mixer, const Source& source,
                         Transport& transport, Stretch& stretch) noexcept;

    // Makes the next output hop from buffered input; false when more input is needed first.
    bool synthesise() noexcept;
    // Renders enough input for `wanted` more output frames plus a frame and the search
    // margins; returns the frames appended.
    std::size_t refill(std::size_t wanted, const Mixer& mixer, const Source& source,
                       Transport& transport) noexcept;
    std::size_t choose_start(std::size_t m) noexcept;

    std::size_t frame_ = 0;     // N
    std::size_t hop_ = 0;       // H = N / 2
    std::size_t radius_ = 0;    // S
    std::size_t capacity_ = 0;  // input frames: 4N + 8S

    std::vector<float> window_;             // N, periodic Hann
    std::vector<float> input_;              // capacity stereo frames
    std::vector<float> mono_;               // (left + right) * 0.5 of input_, plus search padding
    std::vector<std::uint64_t> positions_;  // source frame of each input frame
    std::size_t filled_ = 0;
    std::uint64_t base_ = 0;
    double analysis_ = 0.0;

    std::vector<float> tail_;       // H stereo frames: second half of the last frame
    std::vector<float> reference_;  // H mono samples of the tail
    std::vector<float> out_;        // H stereo frames: the last synthesised hop
    std::size_t out_len_ = 0;
    std::size_t out_read_ = 0;
    std::uint64_t out_base_ = 0;
    std::uint64_t last_start_ = 0;

    bool fresh_ = true;
    bool has_output_ = false;

    std::vector<float> scratch_;  // render target, capacity stereo frames
    StartSearch search_;
    Runs runs_;
};

// Writes dst.size() / 2 frames of stretched material at stretch.speed and returns their
// peak magnitude (NaN ignored). In bypass it is render(dst, ..., stretch.runs()) itself.
// Frames the stretcher cannot make (end of material) are silent. Safe on the audio thread:
// no allocation, no lock.
float produce(std::span<float> dst, const Mixer& mixer, const Source& source, Transport& transport,
              Stretch& stretch) noexcept;

}  // namespace sonterra::core
