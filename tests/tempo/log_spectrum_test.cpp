#include "tempo/log_spectrum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace sonterra::tempo {
namespace {

// The value rounded once from double precision, as the detector defines it.
float expected(float re, float im) {
    const float magnitude =
        static_cast<float>(std::sqrt(static_cast<double>(re) * re + static_cast<double>(im) * im));
    return static_cast<float>(std::log1p(static_cast<double>(10.0f * magnitude)));
}

TEST(LogMagnitudes, MatchesDoublePrecisionLog1pRoundedOnce) {
    // 513 bins, as the detector's spectra have: whole blocks of eight and a tail of one.
    std::mt19937 gen(11);
    std::uniform_real_distribution<double> exponent(-45.0, 37.0);
    std::vector<float> bins;
    for (int i = 0; i < 200 * 513; ++i) {
        const double scale = std::pow(10.0, exponent(gen));
        const double sign = gen() % 2 ? 1.0 : -1.0;
        bins.push_back(static_cast<float>(sign * scale * (gen() / 4294967296.0)));
    }
    // Exact zeros, the smallest subnormal, values where 1 + v needs the rounding correction,
    // and the ends of the float range.
    const float specials[] = {0.0f,    -0.0f, std::numeric_limits<float>::denorm_min(),
                              1e-30f,  3e-9f, 1e-7f,
                              0.0999f, 0.1f,  1.0f,
                              7.3f,    1e4f,  3.4e38f / 14};
    for (float a : specials) {
        for (float b : specials) bins.insert(bins.end(), {a, b});
    }
    if (bins.size() / 2 % 513 == 0) bins.insert(bins.end(), {0.5f, 0.5f});

    std::vector<float> out(bins.size() / 2);
    log_magnitudes(bins, out);
    std::size_t differ = 0;
    for (std::size_t k = 0; k < out.size(); ++k) {
        const float want = expected(bins[2 * k], bins[2 * k + 1]);
        if (out[k] == want) continue;
        // Rounding the double result once may fall either side of a float midpoint.
        ++differ;
        EXPECT_LE(std::fabs(out[k] - want),
                  std::nextafter(want, std::numeric_limits<float>::infinity()) - want)
            << bins[2 * k] << ", " << bins[2 * k + 1];
    }
    EXPECT_LE(differ, out.size() / 100000) << differ << " of " << out.size();

    // Within one unit in the last place of the C library's own float log1p.
    for (std::size_t k = 0; k < out.size(); ++k) {
        const float lib = std::log1p(10.0f * std::hypot(bins[2 * k], bins[2 * k + 1]));
        if (out[k] == lib) continue;
        ASSERT_LE(std::fabs(out[k] - lib),
                  std::nextafter(lib, std::numeric_limits<float>::infinity()) - lib)
            << bins[2 * k] << ", " << bins[2 * k + 1];
    }
}

TEST(LogMagnitudes, InfinityAndNaNPassThrough) {
    constexpr float kInf = std::numeric_limits<float>::infinity();
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> bins = {kInf, 0.0f, 0.0f, -kInf, kNaN, 1.0f, 3e38f, 3e38f, 1.0f, 0.0f};
    std::vector<float> out(5);
    log_magnitudes(bins, out);
    EXPECT_EQ(out[0], kInf);
    EXPECT_EQ(out[1], kInf);
    EXPECT_TRUE(std::isnan(out[2]));
    EXPECT_EQ(out[3], kInf);  // 10 |X| overflows
    EXPECT_EQ(out[4], std::log1p(10.0f));
}

}  // namespace
}  // namespace sonterra::tempo
