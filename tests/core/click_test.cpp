#include "core/click.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace sonterra::core {
namespace {

struct ClickCase {
    std::uint32_t rate;
    std::size_t length;  // 30 ms
    std::size_t attack;  // 1 ms
};

// Times (in samples, linearly interpolated) where the signal crosses zero going up.
std::vector<double> upward_crossings(const std::vector<float>& x) {
    std::vector<double> out;
    for (std::size_t i = 1; i < x.size(); ++i) {
        if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
            const double frac = x[i - 1] / (static_cast<double>(x[i - 1]) - x[i]);
            out.push_back(static_cast<double>(i - 1) + frac);
        }
    }
    return out;
}

class ClickAtRate : public ::testing::TestWithParam<ClickCase> {};

TEST_P(ClickAtRate, LengthStartAndPeak) {
    const ClickCase c = GetParam();
    for (double freq : {1000.0, 1500.0}) {
        const std::vector<float> x = click::gerar(c.rate, freq);
        ASSERT_EQ(x.size(), c.length) << freq;
        EXPECT_EQ(x[0], 0.0f);
        float peak = 0.0f;
        for (float v : x) peak = std::max(peak, std::fabs(v));
        EXPECT_LT(peak, 1.0f);
        EXPECT_GT(peak, 0.5f);  // the decay is slow enough that the first cycles ring out
    }
}

TEST_P(ClickAtRate, FrequencyFromZeroCrossings) {
    const ClickCase c = GetParam();
    for (double freq : {1000.0, 1500.0}) {
        const std::vector<float> x = click::gerar(c.rate, freq);
        const std::vector<double> up = upward_crossings(x);
        // 30 ms holds 30 or 45 cycles; the envelope never reaches zero, so all are seen.
        ASSERT_GE(up.size(), static_cast<std::size_t>(freq * 0.030) - 1);
        const double periods = static_cast<double>(up.size() - 1);
        const double measured = periods * c.rate / (up.back() - up.front());
        EXPECT_NEAR(measured, freq, freq * 1e-3) << c.rate;
    }
}

TEST_P(ClickAtRate, LinearAttackThenSevenMillisecondDecay) {
    const ClickCase c = GetParam();
    const double r = c.rate;
    const std::vector<float> x = click::gerar(c.rate, 1000.0);

    // Envelope of each cycle after the attack: its largest magnitude. A straight line
    // through their logarithms has slope -1/tau.
    const std::size_t period = static_cast<std::size_t>(std::round(r / 1000.0));
    std::vector<double> t, log_peak;
    for (std::size_t start = c.attack; start + period <= x.size(); start += period) {
        float peak = 0.0f;
        std::size_t at = start;
        for (std::size_t i = start; i < start + period; ++i) {
            if (std::fabs(x[i]) > peak) {
                peak = std::fabs(x[i]);
                at = i;
            }
        }
        t.push_back(static_cast<double>(at));
        log_peak.push_back(std::log(peak));
    }
    ASSERT_GE(t.size(), 20u);
    const double n = static_cast<double>(t.size());
    double st = 0, sl = 0, stt = 0, stl = 0;
    for (std::size_t i = 0; i < t.size(); ++i) {
        st += t[i];
        sl += log_peak[i];
        stt += t[i] * t[i];
        stl += t[i] * log_peak[i];
    }
    const double slope = (n * stl - st * sl) / (n * stt - st * st);
    const double tau_ms = -1.0 / slope / r * 1000.0;
    EXPECT_NEAR(tau_ms, 7.0, 0.15);

    // The decay starts at unit gain where the attack ends.
    const double intercept = (sl - slope * st) / n;
    EXPECT_NEAR(std::exp(intercept + slope * static_cast<double>(c.attack)), 1.0, 0.03);

    // During the attack the magnitude stays under the ramp i / A.
    for (std::size_t i = 0; i < c.attack; ++i) {
        EXPECT_LE(std::fabs(x[i]), static_cast<double>(i) / c.attack + 1e-6) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, ClickAtRate,
                         ::testing::Values(ClickCase{48000, 1440, 48}, ClickCase{44100, 1323, 44},
                                           ClickCase{96000, 2880, 96},
                                           ClickCase{21950, 659,
                                                     22}),  // 658.5 rounds away from zero
                         [](const auto& info) { return std::to_string(info.param.rate); });

TEST(Click, LastSampleAt48kIsAbout36DecibelsDown) {
    // The decay ends at exp(-(1439 - 48) / 336) = e^-4.14. The last cycle's peak sits a
    // little before the end: carry it to the last sample with the 7 ms decay.
    const std::vector<float> x = click::gerar(48000, 1000.0);
    float peak = 0.0f;
    std::size_t at = 0;
    for (std::size_t i = x.size() - 48; i < x.size(); ++i) {
        if (std::fabs(x[i]) > peak) {
            peak = std::fabs(x[i]);
            at = i;
        }
    }
    const double envelope_at_end = peak * std::exp(-static_cast<double>(x.size() - 1 - at) / 336.0);
    EXPECT_NEAR(20.0 * std::log10(envelope_at_end), -36.0, 0.1);
}

TEST(Click, DegenerateRatesGiveOneSilentSample) {
    for (std::uint32_t rate : {0u, 1u}) {
        const std::vector<float> x = click::gerar(rate, 1000.0);
        ASSERT_EQ(x.size(), 1u) << rate;
        EXPECT_EQ(x[0], 0.0f) << rate;
    }
}

}  // namespace
}  // namespace sonterra::core
