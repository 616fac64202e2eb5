#include "tempo/log_spectrum.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "tempo/simd.h"

namespace sonterra::tempo {
namespace {

// Eight lanes of double precision; every operation below is a basic IEEE operation, so each
// instruction set gives the same bits.
typedef double Doubles __attribute__((vector_size(64)));
typedef std::uint64_t Bits __attribute__((vector_size(64)));

// log(u) for u >= 1 as in fdlibm: u = 2^k m with m in [sqrt(2)/2, sqrt(2)), then
// log(m) = f - f^2/2 + s (f^2/2 + R(s^2)) with f = m - 1 and s = f / (2 + f).
constexpr double kLn2Hi = 6.93147180369123816490e-01;
constexpr double kLn2Lo = 1.90821492927058770002e-10;
constexpr double kLg1 = 6.666666666666735130e-01;
constexpr double kLg2 = 3.999999999940941908e-01;
constexpr double kLg3 = 2.857142874366239149e-01;
constexpr double kLg4 = 2.222219843214978396e-01;
constexpr double kLg5 = 1.818357216161805012e-01;
constexpr double kLg6 = 1.531383769920937332e-01;
constexpr double kLg7 = 1.479819860511658591e-01;

// Eight bins: from (re, im) pairs at `bins` to log1p(10 |X|) at `out`.
[[gnu::always_inline]] inline void eight(const float* bins, float* out) {
    Doubles re, im;
    for (int l = 0; l < 8; ++l) {
        re[l] = bins[2 * l];
        im[l] = bins[2 * l + 1];
    }
    // Float squares are exact in double; the sum and the root are rounded once each.
    const Doubles square = re * re + im * im;
    Doubles v;
    for (int l = 0; l < 8; ++l) {
        v[l] = static_cast<float>(10.0f * static_cast<float>(std::sqrt(square[l])));
    }

    // 1 + v and its rounding error (two-sum), so that log1p(v) = log(u) + e / u.
    const Doubles u = 1.0 + v;
    const Doubles back = u - 1.0;
    const Doubles e = (1.0 - (u - back)) + (v - back);

    const Bits shifted = (Bits)u + 0x00095f6200000000;
    const Bits k = (shifted >> 52) - 0x3ff;  // u >= 1: never below 0
    const Bits m_bits = (shifted & 0x000fffffffffffff) + 0x3fe6a09e00000000;
    const Doubles m = (Doubles)m_bits;
    const Doubles f = m - 1.0;
    const Doubles hfsq = 0.5 * f * f;
    const Doubles s = f / (2.0 + f);
    const Doubles z = s * s;
    const Doubles w = z * z;
    const Doubles t1 = w * (kLg2 + w * (kLg4 + w * kLg6));
    const Doubles t2 = z * (kLg1 + w * (kLg3 + w * (kLg5 + w * kLg7)));
    const Doubles r = t2 + t1;
    Doubles dk;
    for (int l = 0; l < 8; ++l) dk[l] = static_cast<double>(static_cast<std::int64_t>(k[l]));
    const Doubles log_u = s * (hfsq + r) + dk * kLn2Lo - hfsq + f + dk * kLn2Hi;
    const Doubles result = log_u + e / u;

    for (int l = 0; l < 8; ++l) out[l] = static_cast<float>(result[l]);
    // Infinite or NaN magnitudes are left to the library.
    for (int l = 0; l < 8; ++l) {
        if (!std::isfinite(v[l])) out[l] = std::log1p(static_cast<float>(v[l]));
    }
}

[[gnu::always_inline]] inline void run(const float* bins, float* out, std::size_t n) {
    std::size_t k = 0;
    for (; k + 8 <= n; k += 8) eight(bins + 2 * k, out + k);
    if (k < n) {
        float tail_in[16] = {};
        float tail_out[8];
        std::memcpy(tail_in, bins + 2 * k, sizeof(float) * 2 * (n - k));
        eight(tail_in, tail_out);
        std::memcpy(out + k, tail_out, sizeof(float) * (n - k));
    }
}

__attribute__((target("avx512f,avx512dq"))) void run_avx512(const float* b, float* o,
                                                            std::size_t n) {
    run(b, o, n);
}
__attribute__((target("avx2"))) void run_avx2(const float* b, float* o, std::size_t n) {
    run(b, o, n);
}
void run_baseline(const float* b, float* o, std::size_t n) { run(b, o, n); }

}  // namespace

void log_magnitudes(std::span<const float> bins, std::span<float> out) {
    const std::size_t n = bins.size() / 2;
    switch (simd::active()) {
        case simd::Level::Avx512:
            run_avx512(bins.data(), out.data(), n);
            break;
        case simd::Level::Avx2:
            run_avx2(bins.data(), out.data(), n);
            break;
        case simd::Level::Baseline:
            run_baseline(bins.data(), out.data(), n);
            break;
    }
}

}  // namespace sonterra::tempo
