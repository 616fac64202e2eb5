#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace sonterra::core {

// What the meter found: integrated loudness after ITU-R BS.1770 and the sample peak.
struct Loudness {
    double lufs = 0.0;         // integrated loudness, LUFS
    float sample_peak = 0.0f;  // largest sample magnitude, both channels
};

// Integrated loudness (K-weighting, 400 ms gating blocks every 100 ms, absolute gate at
// -70 LUFS, relative gate 10 LU below the mean) and sample peak of one stereo signal.
//
// Made for the load path, not the audio thread: feeding allocates when the list of
// gating blocks grows (one double per 100 ms of signal), nothing else does.
class LoudnessMeter {
  public:
    // Filters designed for `sample_rate`; 0 and 1 are both taken as 1.
    explicit LoudnessMeter(std::uint32_t sample_rate);

    // Interleaved stereo samples; a trailing odd sample is ignored. Any number of calls,
    // with any split into whole frames, gives the same result as one call.
    // A NaN or infinite sample is measured as silence and never becomes the peak.
    void feed(std::span<const float> interleaved);

    // None when nothing was fed or no block passes both gates (silence, for one).
    // A signal shorter than one block is measured as a single block over all its frames.
    std::optional<Loudness> integrated() const;

    // Feeding runs with denormals flushed to zero, which gives the same result many times
    // faster on silence; cleared only to compare the two.
    bool flush_denormals = true;

  private:
    struct Biquad {
        double b0 = 0.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    };
    // Input and output history of one section on one channel.
    struct History {
        double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
    };

    Biquad shelf_;
    Biquad highpass_;
    std::array<History, 2> shelf_state_{};     // left, right
    std::array<History, 2> highpass_state_{};  // left, right

    std::size_t subblock_frames_ = 1;
    double subblock_sum_ = 0.0;
    std::size_t subblock_count_ = 0;

    std::array<double, 4> window_{};  // sums of the last four sub-blocks, oldest first
    std::size_t window_size_ = 0;

    std::vector<double> blocks_;  // mean square of every 400 ms block, in order

    double total_sum_ = 0.0;
    std::uint64_t total_frames_ = 0;

    float peak_ = 0.0f;
};

}  // namespace sonterra::core
