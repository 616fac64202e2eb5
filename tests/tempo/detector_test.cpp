#include "tempo/detector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <thread>
#include <vector>

#include "tempo/resample.h"

namespace sonterra::tempo {
namespace {

// A drum track made of two sounds: a hat (a short burst of high-passed noise, little energy
// below 130 Hz) on every beat, and a kick (a falling sine around 60 Hz) on chosen beats.
struct Hit {
    double time;
    bool kick;
};

std::vector<float> render(const std::vector<Hit>& hits, std::size_t samples, double rate) {
    std::vector<float> hat(static_cast<std::size_t>(0.025 * rate));
    std::mt19937 gen(5);
    float prev = 0.0f;
    for (std::size_t i = 0; i < hat.size(); ++i) {
        const auto noise = static_cast<float>(gen() / 4294967296.0 - 0.5);
        hat[i] = (noise - prev) * 0.5f * static_cast<float>(std::exp(-(i / rate) / 0.008));
        prev = noise;
    }
    std::vector<float> kick(static_cast<std::size_t>(0.3 * rate));
    double phase = 0.0;
    for (std::size_t i = 0; i < kick.size(); ++i) {
        const double t = i / rate;
        phase += 2.0 * std::numbers::pi * (50.0 + 100.0 * std::exp(-t / 0.02)) / rate;
        kick[i] = static_cast<float>(0.9 * std::sin(phase) * std::exp(-t / 0.08));
    }
    std::vector<float> out(samples);
    for (const Hit& h : hits) {
        const auto at = static_cast<std::size_t>(std::lround(h.time * rate));
        auto add = [&](const std::vector<float>& sound) {
            for (std::size_t i = 0; i < sound.size() && at + i < out.size(); ++i) {
                out[at + i] += sound[i];
            }
        };
        add(hat);
        if (h.kick) add(kick);
    }
    return out;
}

// Beats at a steady tempo from `first`; a kick on beat number `kick_at`, then every fourth.
std::vector<Hit> steady(double bpm, double first, double seconds, int kick_at = -1) {
    std::vector<Hit> hits;
    const double beat = 60.0 / bpm;
    for (int i = 0; first + i * beat < seconds; ++i) {
        hits.push_back({first + i * beat, kick_at >= 0 && i % 4 == kick_at});
    }
    return hits;
}

std::vector<float> mono(const std::vector<Hit>& hits, double seconds) {
    return render(hits, static_cast<std::size_t>(seconds * 22050), 22050);
}

// Distance between two times on a grid of period `beat`.
double off_grid(double a, double b, double beat) { return std::fabs(std::remainder(a - b, beat)); }

// A sharp hit registers in the flux frame whose later window has just taken it in, which is
// timed up to about 15 ms before the hit; the tempo steps of the comb search (0.05 % apart) add a
// few milliseconds over half a minute.
constexpr double kBeatTolerance = 0.025;

TEST(TempoDetector, TooShortInputGivesNone) {
    const auto clicks = mono(steady(200, 0.0, 2.0), 2.0);
    for (std::size_t samples :
         {std::size_t{0}, std::size_t{22049}, std::size_t{22050}, std::size_t{26623}}) {
        const std::span<const float> input(clicks.data(), samples);
        EXPECT_FALSE(detect_mono(input).has_value()) << samples;
    }
}

TEST(TempoDetector, SilenceGivesTheFirstCandidateOfEverySearch) {
    const std::vector<float> silence(30 * 22050, 0.0f);
    const auto e = detect_mono(silence);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->bpm, 190.82);
    EXPECT_EQ(e->first_beat, 0.0283);
    EXPECT_EQ(e->confidence, 0.0);
    EXPECT_EQ(e->stability, 0.0);
    EXPECT_EQ(e->downbeat, 0u);
}

TEST(TempoDetector, HatsAtKnownTempos) {
    struct Case {
        double bpm;
        double first;
    };
    for (const Case c :
         {Case{70, 0.25}, Case{96, 0.40}, Case{120, 0.10}, Case{143, 0.30}, Case{160, 0.20}}) {
        const auto e = detect_mono(mono(steady(c.bpm, c.first, 30.0), 30.0));
        ASSERT_TRUE(e.has_value()) << c.bpm;
        EXPECT_NEAR(e->bpm, c.bpm, 0.1);
        const double beat = 60.0 / e->bpm;
        EXPECT_LT(off_grid(e->first_beat, c.first, beat), kBeatTolerance) << c.bpm;
        EXPECT_GE(e->first_beat, 0.0) << c.bpm;
        EXPECT_LT(e->first_beat, 4 * beat) << c.bpm;
        EXPECT_LE(e->downbeat, 3u);
        EXPECT_GT(e->confidence, 0.8) << c.bpm;
        EXPECT_LE(e->confidence, 1.0) << c.bpm;
        // Rounded as reported: 2, 4 and 3 decimals.
        EXPECT_EQ(e->bpm, std::round(e->bpm * 100) / 100);
        EXPECT_EQ(e->first_beat, std::round(e->first_beat * 10000) / 10000);
        EXPECT_EQ(e->confidence, std::round(e->confidence * 1000) / 1000);
    }
}

TEST(TempoDetector, KickOnEveryFourthBeatIsTheDownbeat) {
    struct Case {
        double bpm;
        double first;  // first hat
        int kick_at;   // beat of the first kick
        std::uint32_t rate;
    };
    for (const Case c :
         {Case{120, 0.30, 2, 22050}, Case{120, 0.30, 0, 22050}, Case{96, 0.10, 1, 22050},
          Case{143, 0.05, 3, 22050}, Case{120, 0.15, 1, 48000}, Case{96, 0.40, 3, 48000}}) {
        const auto hits = steady(c.bpm, c.first, 30.0, c.kick_at);
        std::vector<float> input;
        if (c.rate == 22050) {
            input = mono(hits, 30.0);
        } else {
            // As a decoded stem: stereo at 48 kHz, through the detector's input conversion.
            const auto one = render(hits, 30 * 48000, 48000);
            std::vector<float> stereo;
            for (float v : one) stereo.insert(stereo.end(), {v, v});
            input = to_detector_input(stereo, 48000);
        }
        const auto e = detect_mono(input);
        ASSERT_TRUE(e.has_value()) << c.bpm;
        EXPECT_NEAR(e->bpm, c.bpm, 0.1) << c.bpm;
        const double beat = 60.0 / e->bpm;
        const double first_kick = c.first + c.kick_at * (60.0 / c.bpm);
        EXPECT_LT(off_grid(e->first_beat, first_kick, 4 * beat), kBeatTolerance)
            << c.bpm << " kick at " << c.kick_at << ": " << e->first_beat;
        // The shift counts whole beats from the beat found first, which lies within one beat.
        const double before_shift = e->first_beat - e->downbeat * beat;
        EXPECT_GT(before_shift, -0.001);
        EXPECT_LT(before_shift, beat + 0.001);
    }
}

// A beat that moves linearly from (120 - spread / 2) to (120 + spread / 2) BPM over the track.
std::vector<float> drifting(double spread, std::size_t samples) {
    const double seconds = samples / 22050.0;
    std::vector<Hit> hits;
    for (double t = 0.2; t < seconds; t += 60.0 / (120.0 - spread / 2 + spread * t / seconds)) {
        hits.push_back({t, false});
    }
    return render(hits, samples, 22050);
}

TEST(TempoDetector, StabilityGrowsWithDriftAndNeedsEnoughFrames) {
    // 6896 flux frames (sections of 862) take 6896 * 256 + 1024 samples.
    constexpr std::size_t kEnough = 6896 * 256 + 1024;
    const auto steady_track = detect_mono(drifting(0.0, kEnough));
    const auto drift4 = detect_mono(drifting(4.0, kEnough));
    const auto drift16 = detect_mono(drifting(16.0, kEnough));
    ASSERT_TRUE(steady_track && drift4 && drift16);
    EXPECT_LT(steady_track->stability, 0.5);
    EXPECT_GT(drift4->stability, steady_track->stability + 0.5);
    EXPECT_GT(drift16->stability, drift4->stability + 1.0);
    EXPECT_EQ(drift16->stability, std::round(drift16->stability * 100) / 100);

    // One hop less leaves 6895 frames: not measured.
    const auto drift16_short = detect_mono(drifting(16.0, kEnough - 256));
    ASSERT_TRUE(drift16_short.has_value());
    EXPECT_EQ(drift16_short->stability, 0.0);
}

TEST(TempoDetector, ConcurrentMeasurementsMatchOneByOne) {
    std::vector<std::vector<float>> inputs;
    for (double bpm : {84.0, 101.0, 120.0, 137.0}) {
        inputs.push_back(mono(steady(bpm, 0.2, 20.0, 1), 20.0));
    }
    std::vector<std::optional<TempoEstimate>> alone, together(inputs.size());
    for (const auto& in : inputs) alone.push_back(detect_mono(in));
    {
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            threads.emplace_back([&, i] { together[i] = detect_mono(inputs[i]); });
        }
    }
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        ASSERT_TRUE(alone[i] && together[i]) << i;
        EXPECT_EQ(alone[i]->bpm, together[i]->bpm);
        EXPECT_EQ(alone[i]->first_beat, together[i]->first_beat);
        EXPECT_EQ(alone[i]->confidence, together[i]->confidence);
        EXPECT_EQ(alone[i]->stability, together[i]->stability);
        EXPECT_EQ(alone[i]->downbeat, together[i]->downbeat);
    }
}

// A steady novelty: inside, the mean equals the value and nothing is left; within 15 frames of
// either end the mean still divides by 31, so the edges keep (15 - d) / 31 before scaling.
TEST(OnsetEnvelope, TheLocalMeanDividesBy31AlsoNearTheEnds) {
    const std::vector<float> steady(40, 1.0f);
    const std::vector<float> onset = onset_envelope(steady);
    ASSERT_EQ(onset.size(), steady.size());
    for (std::size_t t = 0; t < onset.size(); ++t) {
        const std::size_t edge = std::min(t, onset.size() - 1 - t);
        const float expected = edge < 15 ? static_cast<float>(15 - edge) / 15.0f : 0.0f;
        EXPECT_NEAR(onset[t], expected, 1e-6f) << t;
    }
    const std::vector<float> nan = {std::numeric_limits<float>::quiet_NaN(), 2.0f, 0.0f};
    const std::vector<float> with_nan = onset_envelope(nan);
    EXPECT_EQ(with_nan[0], 0.0f);
    EXPECT_EQ(with_nan[1], 0.0f);  // the NaN spreads through the sum: nothing stands out
}

TEST(CombScore, MeansTheEnvelopeOnTheCombTeeth) {
    const std::vector<float> e = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    struct Case {
        double period;
        double phase;
        double expected;
    };
    const Case cases[] = {
        {2.0, 0.0, 4.0},   // 0 2 4 6 8
        {3.0, 1.5, 5.0},   // 1.5 4.5 7.5 round away from zero: 2 5 8
        {3.0, -1.6, 4.0},  // -2 is skipped: 1 4 7
        {4.4, 0.4, 2.5},   // ceil(8.6 / 4.4) = 2 teeth: 0 5
        {2.0, 9.0, 0.0},   // no tooth fits
        {2.0, 12.0, 0.0},  // negative count
        {kNaN, 0.0, 0.0}, {kInf, 0.0, 0.0},
        {2.0, kNaN, 0.0}, {-2.0, 12.0, 0.0},  // teeth 12 and 10 lie past the end
    };
    for (const Case& c : cases) {
        EXPECT_EQ(comb_score(e, c.period, c.phase), c.expected) << c.period << " " << c.phase;
    }
    EXPECT_EQ(comb_score(std::span<const float>(), 2.0, 0.0), 0.0);
}

}  // namespace
}  // namespace sonterra::tempo
