#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace sonterra::tempo {

// What the detector measured in a drums stem.
struct TempoEstimate {
    double bpm = 0.0;         // beats per minute, 2 decimals
    double first_beat = 0.0;  // first downbeat, seconds from the start, 4 decimals
    double confidence = 0.0;  // 0..1, 3 decimals
    double stability =
        0.0;  // spread of the tempo between sections, BPM, 2 decimals; 0 = not measured
    std::uint32_t downbeat = 0;  // 0..3: beats the first downbeat lies after the first beat found
};

// Measures tempo, first downbeat and stability of mono samples at 22050 Hz (see
// to_detector_input). Gives none for input shorter than 22050 samples, when no tempo fits in it
// (always below 26624 samples), or when a transform fails. Silence is not a failure: it gives the
// first candidate of every search. Pure: no state, no shared data; safe to call from several
// threads at once.
[[nodiscard]] std::optional<TempoEstimate> detect_mono(std::span<const float> samples);

// Mean of the envelope at round(j * period + phase) for j = 0 .. ceil(((N - 1) - phase) / period) -
// 1, skipping indices outside the envelope; 0 when that count is not a finite positive number or no
// index falls inside.
[[nodiscard]] double comb_score(std::span<const float> envelope, double period, double phase);

// The novelty minus its local mean over 31 frames centred on each one, floored at 0 and scaled
// to a peak of 1. The mean divides by 31 also near the ends, where fewer frames exist, so the
// first and last frames of a steady novelty stand out.
[[nodiscard]] std::vector<float> onset_envelope(const std::vector<float>& novelty);

}  // namespace sonterra::tempo
