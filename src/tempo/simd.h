#pragma once

namespace sonterra::tempo::simd {

// Widest vector instructions that the resampler and the spectrum log use. Every level gives the
// same bits: the lanes and the order of their sums are fixed, and no operation is fused.
enum class Level { Baseline, Avx2, Avx512 };

// What this processor runs (Avx512 needs AVX-512 F and DQ).
Level supported();

// The level in use: the supported one, or lower when capped.
Level active();

// Caps the level in use, so that tests can compare the paths on one machine.
void cap(Level level);

}  // namespace sonterra::tempo::simd
