#pragma once

#include <cstdint>
#include <vector>

namespace sonterra::core::click {

// The metronome and count-in sound: a 30 ms sine burst with a 1 ms linear attack and
// a 7 ms exponential decay, at `sample_rate` (0 is taken as 1). Mono; the first sample
// is 0 and the peak stays below 1.0. Allocates: call it at load, not on the audio thread.
std::vector<float> gerar(std::uint32_t sample_rate, double frequency);

}  // namespace sonterra::core::click
