#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

// Float-to-integer and clamping rules shared by the engine. All of them are safe on the
// audio thread: no allocation, no exceptions, defined for NaN and infinities.
namespace sonterra::core {

// Nearest integer value, halves away from zero (2.5 -> 3, -2.5 -> -3).
inline double round_half_away(double x) noexcept { return std::round(x); }

// Truncating conversion that saturates at the type's range; NaN becomes 0.
inline std::int64_t saturate_i64(double x) noexcept {
    if (std::isnan(x)) return 0;
    if (x >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (x <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(x);
}

inline std::uint64_t saturate_u64(double x) noexcept {
    if (std::isnan(x) || x <= 0.0) return 0;
    if (x >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(x);
}

inline std::uint32_t saturate_u32(double x) noexcept {
    if (std::isnan(x) || x <= 0.0) return 0;
    if (x >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(x);
}

// A float amount of frames as a frame count: rounded half away from zero, then saturated.
inline std::int64_t round_i64(double x) noexcept { return saturate_i64(round_half_away(x)); }
inline std::uint64_t round_u64(double x) noexcept { return saturate_u64(round_half_away(x)); }

// A time that cannot be negative, in seconds, as whole microseconds: rounded half away from
// zero and saturated; NaN, infinities and what is not positive become 0.
inline std::int64_t whole_microseconds(double seconds) noexcept {
    if (!std::isfinite(seconds) || seconds <= 0.0) return 0;
    return round_i64(seconds * 1e6);
}

// A double as a float; values beyond the float range become infinities (a plain conversion
// of those is undefined), NaN stays NaN.
inline float narrow_f32(double x) noexcept {
    if (x > static_cast<double>(std::numeric_limits<float>::max())) {
        return std::numeric_limits<float>::infinity();
    }
    if (x < -static_cast<double>(std::numeric_limits<float>::max())) {
        return -std::numeric_limits<float>::infinity();
    }
    return static_cast<float>(x);
}

// Clamp into [lo, hi]; NaN, which has no place in the range, becomes `if_nan`.
inline float clamp_f32(float x, float lo, float hi, float if_nan) noexcept {
    if (std::isnan(x)) return if_nan;
    return x < lo ? lo : (x > hi ? hi : x);
}

// Largest magnitude, ignoring NaN: a NaN sample never becomes the peak.
inline float max_magnitude(float peak, float sample) noexcept {
    const float a = std::fabs(sample);
    return a > peak ? a : peak;
}

}  // namespace sonterra::core
