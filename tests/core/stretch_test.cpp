#include "core/stretch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

namespace sonterra::core {
namespace {

// An original-file source whose frame f holds (left(f), right(f)).
Source make_source(std::uint32_t rate, std::size_t frames,
                   const std::function<float(std::size_t)>& left,
                   const std::function<float(std::size_t)>& right) {
    Source s;
    s.is_stems = false;
    s.rate = rate;
    s.original.resize(frames * 2);
    for (std::size_t f = 0; f < frames; ++f) {
        s.original[2 * f] = left(f);
        s.original[2 * f + 1] = right(f);
    }
    return s;
}

Source make_sine(std::uint32_t rate, std::size_t frames, double hz, float amplitude) {
    auto tone = [=](std::size_t f) {
        return amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * hz *
                                                       static_cast<double>(f) / rate));
    };
    return make_source(rate, frames, tone, tone);
}

// Material played at unit gain, so output samples can be compared with the source's.
Mixer unity() {
    Mixer m;
    m.master = 1.0f;
    m.match_gain = 1.0f;
    return m;
}

Transport playing_from(const Source& source, std::uint64_t position) {
    Transport t;
    t.length = source.frames();
    t.position = position;
    t.playing = true;
    return t;
}

void start(Stretch& stretch, double speed) {
    stretch.reset();
    stretch.bypass = false;
    stretch.speed = speed;
}

double hann(std::size_t i, std::size_t n) {
    return 0.5 -
           0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n));
}

TEST(Stretch, SizesFollowTheRate) {
    struct Case {
        std::uint32_t rate;
        std::size_t frame, hop, radius;
    };
    const Case cases[] = {
        {48000, 1920, 960, 480}, {44100, 1764, 882, 441}, {96000, 3840, 1920, 960},
        {8000, 320, 160, 80},    {100, 8, 4, 1},  // floors: at least 8 frames, radius at least 1
        {22050, 882, 441, 221},  // a radius of 220.5 frames: halves go away from zero
    };
    for (const Case& c : cases) {
        Stretch s(c.rate);
        EXPECT_EQ(s.frame_length(), c.frame) << c.rate;
        EXPECT_EQ(s.hop(), c.hop) << c.rate;
        EXPECT_EQ(s.radius(), c.radius) << c.rate;
        EXPECT_EQ(s.capacity(), 4 * c.frame + 8 * c.radius) << c.rate;
        // Periodic Hann: the two halves of overlapping frames add up to one.
        const auto w = s.window();
        ASSERT_EQ(w.size(), c.frame);
        EXPECT_EQ(w[0], 0.0f);
        for (std::size_t j = 0; j < c.hop; ++j) {
            EXPECT_NEAR(w[j], hann(j, c.frame), 1e-7);
            EXPECT_NEAR(w[j] + w[c.hop + j], 1.0f, 1e-6);
        }
    }
}

// After a seek the first hop fades the material at the target in along the rising half of
// the window, and the heard position begins at the target itself.
TEST(Stretch, FirstHopAfterResetRisesFromTheTarget) {
    struct Case {
        std::uint32_t rate;
        std::uint64_t target;
    };
    for (const Case c : {Case{48000, 12345}, Case{44100, 0}, Case{48000, 70000}}) {
        // Each frame's value tells which source frame it is.
        auto ramp = [](std::size_t f) { return static_cast<float>(f) * 1e-5f; };
        auto neg = [](std::size_t f) { return -static_cast<float>(f) * 1e-5f; };
        const Source source = make_source(c.rate, 96000, ramp, neg);
        Transport transport = playing_from(source, c.target);
        Stretch stretch(c.rate);
        start(stretch, 0.8);
        const std::size_t h = stretch.hop();

        std::vector<float> first(2);
        produce(first, unity(), source, transport, stretch);
        ASSERT_TRUE(stretch.has_output());
        EXPECT_EQ(stretch.heard_position(), c.target);
        EXPECT_EQ(stretch.out_base(), c.target);

        std::vector<float> rest((h - 1) * 2);
        produce(rest, unity(), source, transport, stretch);
        rest.insert(rest.begin(), first.begin(), first.end());
        for (std::size_t j = 0; j < h; ++j) {
            const double w = hann(j, stretch.frame_length());
            ASSERT_NEAR(rest[2 * j], w * ramp(c.target + j), 1e-6) << "frame " << j;
            ASSERT_NEAR(rest[2 * j + 1], w * neg(c.target + j), 1e-6) << "frame " << j;
        }
        EXPECT_EQ(stretch.heard_position(),
                  c.target + static_cast<std::uint64_t>(std::floor(0.8 * static_cast<double>(h))));
    }
}

// Which frame start the search picks, hop after hop, for inputs whose best candidate is
// known without running the search: silence (every score 0: the lowest candidate), NaN
// everywhere (no score counts: the analysis point), and noise repeating every 317 frames
// (a window equal to the reference scores highest; among the equal ones, the lowest).
TEST(Stretch, SearchPicksTheExpectedCandidate) {
    constexpr std::size_t kPeriod = 317;
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
    std::vector<float> pattern(kPeriod * 2);
    for (float& v : pattern) v = uniform(rng);
    const float nan = std::numeric_limits<float>::quiet_NaN();

    struct Case {
        const char* name;
        Source source;
        // Expected start from the analysis point A, the radius and the previous start.
        std::function<std::uint64_t(std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t)>
            expected;
    };
    const std::size_t frames = 48000 * 2;
    Case cases[] = {
        {"silence",
         make_source(
             48000, frames, [](std::size_t) { return 0.0f; }, [](std::size_t) { return 0.0f; }),
         [](std::uint64_t a, std::uint64_t s, std::uint64_t, std::uint64_t) { return a - s; }},
        {"nan",
         make_source(
             48000, frames, [&](std::size_t) { return nan; }, [&](std::size_t) { return nan; }),
         [](std::uint64_t a, std::uint64_t, std::uint64_t, std::uint64_t) { return a; }},
        {"periodic noise",
         make_source(
             48000, frames, [&](std::size_t f) { return pattern[2 * (f % kPeriod)]; },
             [&](std::size_t f) { return pattern[2 * (f % kPeriod) + 1]; }),
         [](std::uint64_t a, std::uint64_t s, std::uint64_t prev, std::uint64_t h) {
             const std::uint64_t lo = a - s;
             const std::uint64_t match = prev + h;
             return lo + (match + kPeriod * 100 - lo) % kPeriod;
         }},
    };
    for (const Case& c : cases) {
        for (const double speed : {0.5, 0.8, 0.97}) {
            Transport transport = playing_from(c.source, 1000);
            Stretch stretch(48000);
            start(stretch, speed);
            const std::uint64_t h = stretch.hop();
            const std::uint64_t s = stretch.radius();
            std::vector<float> block(h * 2);
            std::uint64_t prev = 0;
            for (int hop = 0; hop < 40; ++hop) {
                const double before = stretch.analysis_position();
                const float peak = produce(block, unity(), c.source, transport, stretch);
                EXPECT_FALSE(std::isnan(peak));
                // One hop per block of H frames.
                ASSERT_DOUBLE_EQ(stretch.analysis_position(), before + h * speed);
                const auto a = static_cast<std::uint64_t>(std::floor(before));
                const std::uint64_t want = hop == 0 ? 0 : c.expected(a, s, prev, h);
                ASSERT_EQ(stretch.last_start(), want)
                    << c.name << " speed " << speed << " hop " << hop;
                prev = stretch.last_start();
            }
        }
    }
}

// The positions buffer carries the loop seam: the heard position runs up towards B, then
// jumps back to A once the first hop made after the seam is heard, and never lands between.
TEST(Stretch, LoopSeamIsFollowedThroughBufferedInput) {
    struct Case {
        std::uint64_t start;
        std::size_t block;
        double speed;
    };
    constexpr std::uint64_t kA = 48000;
    constexpr std::uint64_t kB = 96000;
    const Source source = make_sine(48000, 200000, 330.0, 0.5f);
    for (const Case c : {Case{90000, 256, 0.8}, Case{95500, 64, 0.5}, Case{93000, 1024, 0.75}}) {
        Transport transport = playing_from(source, c.start);
        transport.loop = Transport::Loop{kA, kB};
        Stretch stretch(48000);
        start(stretch, c.speed);
        const std::uint64_t h = stretch.hop();

        std::vector<float> block(c.block * 2);
        std::vector<std::uint64_t> heard;
        // Through the seam and 30000 frames into the loop: one wrap only.
        const double output = static_cast<double>(kB - c.start + 30000) / c.speed;
        for (int i = 0; i < static_cast<int>(output) / static_cast<int>(c.block); ++i) {
            produce(block, unity(), source, transport, stretch);
            heard.push_back(stretch.heard_position());
        }
        int jumps = 0;
        for (std::size_t i = 1; i < heard.size(); ++i) {
            if (heard[i] < heard[i - 1]) {
                ++jumps;
                EXPECT_GE(heard[i - 1], kB - 2 * h) << "jump from " << heard[i - 1];
                EXPECT_LE(heard[i - 1], kB + h);
                EXPECT_GE(heard[i], kA);
                EXPECT_LE(heard[i], kA + 2 * h) << "jump to " << heard[i];
            } else {
                // Between jumps the heard position advances at the speed.
                const double step = static_cast<double>(heard[i] - heard[i - 1]);
                EXPECT_NEAR(step, c.block * c.speed, static_cast<double>(h));
            }
        }
        EXPECT_EQ(jumps, 1) << "start " << c.start;
        EXPECT_GE(heard.front(), c.start);
    }
}

TEST(Stretch, HalfSpeedAdvancesHalfAHopPerHop) {
    const Source source = make_sine(48000, 96000, 440.0, 0.5f);
    constexpr std::uint64_t kTarget = 5000;
    Transport transport = playing_from(source, kTarget);
    Stretch stretch(48000);
    start(stretch, 0.5);
    std::vector<float> block(960 * 2);
    for (std::uint64_t k = 1; k <= 30; ++k) {
        const float peak = produce(block, unity(), source, transport, stretch);
        EXPECT_GT(peak, 0.0f);
        EXPECT_DOUBLE_EQ(stretch.analysis_position(), 480.0 * static_cast<double>(k));
        EXPECT_EQ(stretch.out_base(), kTarget + 480 * (k - 1));
        EXPECT_EQ(stretch.heard_position(), kTarget + 480 * k);
    }
}

// Positive-going zero crossings, interpolated, give the frequency of a steady tone.
double zero_crossing_hz(const std::vector<float>& stereo, std::size_t from, std::size_t to,
                        double rate) {
    double first = -1.0, last = -1.0;
    int count = 0;
    for (std::size_t f = from + 1; f < to; ++f) {
        const double x0 = stereo[2 * (f - 1)];
        const double x1 = stereo[2 * f];
        if (x0 < 0.0 && x1 >= 0.0) {
            const double t = static_cast<double>(f - 1) + x0 / (x0 - x1);
            if (first < 0.0) first = t;
            last = t;
            ++count;
        }
    }
    return count < 2 ? 0.0 : (count - 1) / (last - first) * rate;
}

double rms(const std::vector<float>& stereo, std::size_t from, std::size_t to) {
    double sum = 0.0;
    for (std::size_t i = from * 2; i < to * 2; ++i) sum += double(stereo[i]) * stereo[i];
    return std::sqrt(sum / static_cast<double>((to - from) * 2));
}

// Against the tone itself: a stretched sine keeps its frequency and its level, and lasts the
// source length over the speed, less the last frame and radius of input that can no longer
// form a hop.
TEST(Stretch, SineKeepsPitchAndLevelAndLastsLongerBySpeed) {
    struct Case {
        std::uint32_t rate;
        double hz;
        double speed;
        std::size_t block;
    };
    const Case cases[] = {
        {48000, 440.0, 0.5, 512}, {48000, 440.0, 0.75, 480}, {48000, 440.0, 0.8, 1024},
        {48000, 1234.5, 0.8, 64}, {44100, 440.0, 0.8, 441},  {48000, 97.0, 0.75, 4096},
    };
    for (const Case& c : cases) {
        const std::size_t frames = c.rate * 3;
        const float amplitude = 0.5f;
        const Source source = make_sine(c.rate, frames, c.hz, amplitude);
        Transport transport = playing_from(source, 0);
        Stretch stretch(c.rate);
        start(stretch, c.speed);

        std::vector<float> out;
        std::vector<float> block(c.block * 2);
        // As the callback does: blocks until the transport has run out of material.
        while (transport.playing) {
            produce(block, unity(), source, transport, stretch);
            out.insert(out.end(), block.begin(), block.end());
            ASSERT_LT(out.size(), frames * 2 * 3) << "no end";
        }
        std::size_t length = out.size() / 2;
        while (length > 0 && out[2 * length - 1] == 0.0f && out[2 * length - 2] == 0.0f) --length;

        const std::size_t h = stretch.hop();
        const double expected =
            static_cast<double>(frames - stretch.frame_length() - stretch.radius()) / c.speed;
        const std::string label = std::to_string(c.rate) + " Hz, " + std::to_string(c.hz) +
                                  " Hz tone, speed " + std::to_string(c.speed);
        EXPECT_NEAR(static_cast<double>(length), expected, static_cast<double>(h)) << label;

        // Steady part: past the fade-in hop, before the end.
        const std::size_t from = 2 * h;
        const std::size_t to = length - 2 * h;
        EXPECT_NEAR(zero_crossing_hz(out, from, to, c.rate), c.hz, 0.05) << label;
        const double level_db =
            20.0 * std::log10(rms(out, from, to) / (amplitude / std::sqrt(2.0)));
        EXPECT_NEAR(level_db, 0.0, 0.05) << label;
    }
}

TEST(Stretch, BypassIsRenderItself) {
    Source source;
    source.is_stems = true;
    for (std::size_t i = 0; i < kInstrumentCount; ++i) {
        source.stems[i].resize(4000 * 2);
        for (std::size_t k = 0; k < source.stems[i].size(); ++k) {
            source.stems[i][k] = std::sin(0.01f * static_cast<float>(k * (i + 1)));
        }
    }
    Mixer mixer;
    mixer.gains[2] = 0.3f;
    mixer.mute[4] = true;
    Transport direct = playing_from(source, 3500);
    direct.loop = Transport::Loop{100, 3900};
    Transport via = direct;
    Runs runs;
    Stretch stretch(48000);  // bypass by default
    std::vector<float> want(700 * 2), got(700 * 2);
    const float want_peak = render(want, mixer, source, direct, runs);
    const float got_peak = produce(got, mixer, source, via, stretch);
    EXPECT_EQ(got, want);
    EXPECT_EQ(got_peak, want_peak);
    EXPECT_EQ(via.position, direct.position);
    ASSERT_EQ(stretch.runs().count, 2u);
    EXPECT_EQ(stretch.runs().items[1].start, 100u);
}

// Past the material, and with a stopped transport, produce writes silence and reports it.
TEST(Stretch, SilenceWhenNothingCanBeMade) {
    const Source source = make_sine(48000, 10000, 440.0, 0.5f);
    Stretch stretch(48000);
    for (const bool playing : {true, false}) {
        Transport transport = playing_from(source, playing ? 9999 : 0);
        transport.playing = playing;
        start(stretch, 0.8);
        std::vector<float> block(512 * 2 + 1, 1.0f);  // an odd sample count too
        EXPECT_EQ(produce(block, unity(), source, transport, stretch), 0.0f);
        for (const float v : block) ASSERT_EQ(v, 0.0f);
        EXPECT_FALSE(transport.playing);
        EXPECT_FALSE(stretch.has_output());
    }
    std::vector<float> empty;
    Transport transport = playing_from(source, 0);
    EXPECT_EQ(produce(empty, unity(), source, transport, stretch), 0.0f);
}

}  // namespace
}  // namespace sonterra::core
