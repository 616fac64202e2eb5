#include "tempo/resample.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <numeric>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace sonterra::tempo {
namespace {

std::vector<float> stereo_noise(std::size_t frames, std::uint32_t seed) {
    std::mt19937 gen(seed);
    std::vector<float> s(2 * frames);
    for (float& v : s) v = static_cast<float>(gen() / 4294967296.0 - 0.5);
    return s;
}

std::vector<float> stereo_sine(std::size_t frames, double rate, double hz, double amp) {
    std::vector<float> s(2 * frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const float v = static_cast<float>(amp * std::sin(2.0 * std::numbers::pi * hz * i / rate));
        s[2 * i] = v;
        s[2 * i + 1] = v;
    }
    return s;
}

// A plain, slow rendering of the converter: the sinc table evaluated point by point, the chunks
// fed one by one through a delay line, four table positions summed in full for every output and
// joined by a cubic polynomial, then the result cut to the rounded length.
std::vector<float> reference_resample(const std::vector<float>& interleaved, std::uint32_t rate) {
    constexpr std::int64_t kTaps = 1024, kOver = 512, kPoints = kTaps * kOver, kChunk = 8192;
    const std::int64_t frames = static_cast<std::int64_t>(interleaved.size() / 2);
    std::vector<float> mono(frames);
    for (std::int64_t i = 0; i < frames; ++i) {
        mono[i] = (interleaved[2 * i] + interleaved[2 * i + 1]) * 0.5f;
    }

    const double ratio = 22050.0 / rate;
    const double cutoff = ratio >= 1.0 ? 0.98 : 0.98 * ratio;
    std::vector<double> table(kPoints);
    double sum = 0.0;
    for (std::int64_t x = 0; x < kPoints; ++x) {
        const double a = 2.0 * std::numbers::pi * x / kPoints;
        const double bh =
            0.35875 - 0.48829 * std::cos(a) + 0.14128 * std::cos(2 * a) - 0.01168 * std::cos(3 * a);
        const double v = (x - kPoints / 2) * cutoff / kOver;
        table[x] =
            bh * bh * (v == 0.0 ? 1.0 : std::sin(std::numbers::pi * v) / (std::numbers::pi * v));
        sum += table[x];
    }
    for (double& t : table) t /= sum / kOver;

    // Read positions are kept as exact fractions over `den` frames.
    const std::int64_t g = std::gcd<std::int64_t>(rate, 22050);
    const std::int64_t num = rate / g, den = 22050 / g;
    const std::int64_t end_idx = kChunk - (kTaps + 1) - (num + den - 1) / den;
    constexpr std::int64_t kHistory = 2 * kTaps;
    std::vector<double> buffer(kHistory + kChunk, 0.0);
    std::int64_t idx = -(kTaps / 2) * den;
    std::vector<float> out;
    for (std::int64_t start = 0; start < frames; start += kChunk) {
        std::copy(buffer.end() - kHistory, buffer.end(), buffer.begin());
        for (std::int64_t i = 0; i < kChunk; ++i) {
            buffer[kHistory + i] = start + i < frames ? mono[start + i] : 0.0;
        }
        while (idx < end_idx * den) {
            // Table value at position g (table points) for the input at chunk index j.
            auto point = [&](std::int64_t gp) {
                std::int64_t first = gp / kOver;  // ceil(gp / 512): the first j with x >= 0
                if (gp > 0 && gp % kOver != 0) ++first;
                double s = 0.0;
                for (std::int64_t j = first; j < first + kTaps; ++j) {
                    const std::int64_t x = kOver * j - gp;
                    if (x >= 0 && x < kPoints) s += buffer[kHistory + j] * table[x];
                }
                return s;
            };
            const std::int64_t q = idx * kOver;
            std::int64_t fl = q / den;
            if (q % den != 0 && q < 0) --fl;
            const double t = static_cast<double>(q - fl * den) / den;
            const double y0 = point(fl - 1), y1 = point(fl), y2 = point(fl + 1), y3 = point(fl + 2);
            const double a1 = -y0 / 3.0 - 0.5 * y1 + y2 - y3 / 6.0;
            const double a2 = 0.5 * (y0 + y2) - y1;
            const double a3 = 0.5 * (y1 - y2) + (y3 - y0) / 6.0;
            out.push_back(static_cast<float>(y1 + a1 * t + a2 * t * t + a3 * t * t * t));
            idx += num;
        }
        idx -= kChunk * den;
    }
    const auto limit = static_cast<std::size_t>(std::round(frames * 22050.0 / rate));
    if (out.size() > limit) out.resize(limit);
    return out;
}

TEST(DetectorInput, LengthsFollowTheChunkAndRoundingRules) {
    struct Case {
        std::size_t samples;
        std::uint32_t rate;
        std::size_t expected;
    };
    const Case cases[] = {
        {0, 22050, 0},
        {0, 48000, 0},
        {1, 22050, 0},
        {1, 48000, 0},
        {2, 48000, 0},                 // one frame: round(0.459375) = 0
        {200, 48000, 46},              // 100 frames
        {2 * 48000, 48000, 22050},     // the last chunk leaves room for the filter's reach
        {2 * 8192 * 3, 48000, 11053},  // three full chunks: 237 short of 11290, never flushed
        {2 * 8192 * 2, 44100, 7935},   // two full chunks: 257 short of 8192
        {2 * 1000, 0, 0},
    };
    for (const Case& c : cases) {
        const auto input = stereo_noise(c.samples / 2, 7);
        std::vector<float> samples(input.begin(), input.end());
        if (samples.size() < c.samples) samples.push_back(0.25f);
        EXPECT_EQ(to_detector_input(samples, c.rate).size(), c.expected)
            << c.samples << " samples at " << c.rate;
    }
}

TEST(DetectorInput, AtTheDetectorRateTheMonoMixIsTheResult) {
    const std::vector<float> samples = {0.5f, 0.25f, -1.0f, 0.5f, 0.75f};  // spare fifth sample
    EXPECT_EQ(to_detector_input(samples, 22050), (std::vector<float>{0.375f, -0.25f}));
}

TEST(DetectorInput, OppositeChannelsCancel) {
    auto samples = stereo_noise(30000, 3);
    for (std::size_t i = 0; i < samples.size(); i += 2) samples[i + 1] = -samples[i];
    for (std::uint32_t rate : {22050u, 48000u}) {
        const auto out = to_detector_input(samples, rate);
        ASSERT_FALSE(out.empty());
        for (float v : out) ASSERT_EQ(v, 0.0f) << rate;
    }
}

// Least-squares fit of a sine at a known frequency over the middle of the output.
struct SineFit {
    double amplitude;
    double delay_samples;  // positive: the output lags the input
    double worst_residual;
};

SineFit fit_sine(const std::vector<float>& y, double hz, double rate, std::size_t from,
                 std::size_t to) {
    double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
    for (std::size_t i = from; i < to; ++i) {
        const double w = 2.0 * std::numbers::pi * hz * i / rate;
        const double s = std::sin(w), c = std::cos(w);
        ss += s * s;
        sc += s * c;
        cc += c * c;
        ys += y[i] * s;
        yc += y[i] * c;
    }
    const double det = ss * cc - sc * sc;
    const double a = (ys * cc - yc * sc) / det;  // sine part
    const double b = (yc * ss - ys * sc) / det;  // cosine part
    double worst = 0.0;
    for (std::size_t i = from; i < to; ++i) {
        const double w = 2.0 * std::numbers::pi * hz * i / rate;
        worst = std::max(worst, std::fabs(y[i] - (a * std::sin(w) + b * std::cos(w))));
    }
    const double phase = std::atan2(b, a);  // y = A sin(w + phase)
    return {std::hypot(a, b), -phase / (2.0 * std::numbers::pi * hz) * rate, worst};
}

TEST(DetectorInput, SineKeepsFrequencyLevelAndTiming) {
    struct Case {
        std::uint32_t rate;
        double hz;
    };
    for (const Case c :
         {Case{48000, 1000.0}, Case{48000, 3150.0}, Case{44100, 1000.0}, Case{8000, 440.0}}) {
        const std::size_t frames = 2 * c.rate;
        const auto out = to_detector_input(stereo_sine(frames, c.rate, c.hz, 0.5), c.rate);
        ASSERT_GE(out.size(), 40000u) << c.rate;
        const SineFit fit = fit_sine(out, c.hz, 22050.0, 2000, 40000);
        EXPECT_NEAR(fit.amplitude, 0.5, 5e-4) << c.rate << " Hz input, " << c.hz;
        EXPECT_LT(std::fabs(fit.delay_samples), 0.01) << c.rate << " Hz input, " << c.hz;
        EXPECT_LT(fit.worst_residual, 1e-5) << c.rate << " Hz input, " << c.hz;
    }
}

TEST(DetectorInput, TonesAboveTheCutOffAreRemoved) {
    // Output Nyquist is 11025 Hz; the pass band ends at 0.98 of it.
    for (double hz : {11500.0, 13000.0, 20000.0}) {
        const auto out = to_detector_input(stereo_sine(96000, 48000, hz, 0.5), 48000);
        double peak = 0.0;
        for (std::size_t i = 2000; i < out.size() - 2000; ++i) {
            peak = std::max(peak, std::fabs(static_cast<double>(out[i])));
        }
        EXPECT_LT(peak, 1e-6) << hz;  // more than 110 dB down
    }
    // A tone inside the pass band keeps its level.
    const auto pass = to_detector_input(stereo_sine(96000, 48000, 10000.0, 0.5), 48000);
    EXPECT_NEAR(fit_sine(pass, 10000.0, 22050.0, 2000, 40000).amplitude, 0.5, 0.005);
}

TEST(DetectorInput, MatchesThePlainRendering) {
    // Rates that repeat after 147, 1 and 441 outputs, one that is downsampled by more than 2, and
    // one whose positions never repeat within the kept kernels. Each spans several chunks and
    // several of the converter's own segments.
    struct Case {
        std::uint32_t rate;
        std::size_t frames;
    };
    for (const Case c :
         {Case{48000, 3 * 8192 + 3000}, Case{44100, 3 * 8192 + 3000}, Case{8000, 8192 + 3000},
          Case{96000, 3 * 8192 + 3000}, Case{44101, 3 * 8192 + 3000}}) {
        const std::uint32_t rate = c.rate;
        const std::size_t frames = c.frames;
        auto input = stereo_noise(frames, rate);
        const auto tone = stereo_sine(frames, rate, 997.0, 0.4);
        for (std::size_t i = 0; i < input.size(); ++i) input[i] += tone[i];
        const auto fast = to_detector_input(input, rate);
        const auto slow = reference_resample(input, rate);
        ASSERT_EQ(fast.size(), slow.size()) << rate;
        double worst = 0.0;
        for (std::size_t i = 0; i < fast.size(); ++i) {
            worst = std::max(worst, std::fabs(static_cast<double>(fast[i]) - slow[i]));
        }
        EXPECT_LT(worst, 1e-6) << rate;
    }
}

// Input read as it arrives gives the very samples of the whole input, at every rate and for
// lengths on and off the chunk and segment edges; every frame is asked for once, in order. A
// source that gives up makes the conversion give up.
TEST(DetectorInput, ReadAsItArrivesIsTheWholeConversion) {
    struct Case {
        std::uint32_t rate;
        std::size_t frames;
    };
    const Case cases[] = {
        {48000, 5 * 8192},     {48000, 5 * 8192 + 777},  {44100, 40000},      {22050, 30000},
        {96000, 3 * 8192 + 1}, {44101, 2 * 8192 + 3000}, {8000, 8192 + 3000}, {48000, 1},
        {48000, 700},          {48000, 20 * 8192 + 5}};
    for (const Case& c : cases) {
        const auto input = stereo_noise(c.frames, c.rate);
        const auto whole = to_detector_input(input, c.rate);
        std::int64_t next = 0;
        int asked = 0;
        bool in_order = true;
        const MonoSource arriving = [&](std::int64_t from, std::int64_t to, float* dst) {
            in_order = in_order && from == next && to > from;
            next = to;
            ++asked;
            mix_to_mono(std::span(input).subspan(2 * from, 2 * (to - from)), dst);
            return true;
        };
        const auto streamed =
            to_detector_input(static_cast<std::int64_t>(c.frames), c.rate, arriving);
        const std::string label = std::to_string(c.rate) + " Hz, " + std::to_string(c.frames);
        ASSERT_TRUE(streamed) << label;
        EXPECT_TRUE(in_order) << label;
        EXPECT_EQ(next, whole.empty() ? 0 : static_cast<std::int64_t>(c.frames)) << label;
        EXPECT_EQ(*streamed, whole) << label;

        for (const int gives_up_at : {1, 2}) {
            int calls = 0;
            const MonoSource failing = [&](std::int64_t, std::int64_t, float*) {
                return ++calls < gives_up_at;
            };
            const auto given_up =
                to_detector_input(static_cast<std::int64_t>(c.frames), c.rate, failing);
            EXPECT_EQ(given_up.has_value(), asked < gives_up_at) << label;
        }
    }
}

}  // namespace
}  // namespace sonterra::tempo
