#pragma once

#include <span>

namespace sonterra::tempo {

// The detector's compressed spectrum: out[k] = log1p(10 * |X[k]|) in single precision, for
// complex bins given as interleaved (re, im) pairs. |X| is the hypotenuse rounded to float, then
// multiplied by 10 in float; log1p is evaluated in double precision and rounded once, which is
// faithful to the last bit (and vectorises, unlike the C library's log1pf). `out` holds at
// least bins.size() / 2 values.
void log_magnitudes(std::span<const float> bins, std::span<float> out);

}  // namespace sonterra::tempo
