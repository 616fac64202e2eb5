/*
 * Builds the click as a sine at `frequency` Hz whose amplitude ramps up linearly over the attack
 * frames and then decays exponentially from the attack's end.
 */
#include "core/click.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace sonterra::core::click {

namespace {

constexpr double kLengthSeconds = 0.030;
constexpr double kAttackSeconds = 0.001;
constexpr double kDecaySeconds = 0.007;

// std::round rounds half away from zero, as frame counts do everywhere in the program.
std::size_t frames_of(double seconds, double rate) {
    // The floor of 1 keeps `attack` a nonzero divisor.
    return std::max<std::size_t>(1, static_cast<std::size_t>(std::round(seconds * rate)));
}

}  // namespace

std::vector<float> gerar(std::uint32_t sample_rate, double frequency) {
    const double r = sample_rate == 0 ? 1.0 : static_cast<double>(sample_rate);
    // At 48000 Hz: 1440 frames, a 48-frame attack and a tau of 336 frames, so the last frame's
    // decay is about e^-4.1.
    const std::size_t n = frames_of(kLengthSeconds, r);
    const std::size_t attack = frames_of(kAttackSeconds, r);
    const double tau = kDecaySeconds * r;
    const double omega = 2.0 * std::numbers::pi * frequency;

    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i);
        const double attack_gain = i < attack ? t / static_cast<double>(attack) : 1.0;
        const double decay_gain = std::exp(-std::max(0.0, t - static_cast<double>(attack)) / tau);
        out[i] = static_cast<float>(std::sin(omega * t / r) * attack_gain * decay_gain);
    }
    return out;
}

}  // namespace sonterra::core::click
