#include "core/loudness.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace sonterra::core {
namespace {

using Samples = std::vector<float>;

// Appends `seconds` of a sine whose peak is `dbfs`, in the chosen channels.
void add_sine(Samples& out, std::uint32_t rate, double freq, double dbfs, double seconds,
              bool left = true, bool right = true) {
    const double amp = std::pow(10.0, dbfs / 20.0);
    const auto frames = static_cast<std::size_t>(std::llround(seconds * rate));
    for (std::size_t i = 0; i < frames; ++i) {
        const auto v = static_cast<float>(amp * std::sin(2.0 * std::numbers::pi * freq * i / rate));
        out.push_back(left ? v : 0.0f);
        out.push_back(right ? v : 0.0f);
    }
}

// Interleaved stereo f32 written by sox, e.g. "synth 3 pinknoise gain -20" (repeatable seed).
Samples sox(std::uint32_t rate, const std::string& effects) {
    const std::string cmd = "sox -R -n -r " + std::to_string(rate) +
                            " -c 2 -b 32 -e floating-point -t raw - " + effects;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(cmd.c_str(), "r"), pclose);
    if (!pipe) return {};
    Samples out;
    float buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, sizeof(float), 4096, pipe.get())) > 0)
        out.insert(out.end(), buf, buf + n);
    return out;
}

std::optional<Loudness> measure(std::uint32_t rate, const Samples& x) {
    LoudnessMeter m(rate);
    m.feed(x);
    return m.integrated();
}

struct Reference {
    double lufs;
    float peak;
};

Reference libebur128(std::uint32_t rate, const Samples& x) {
    std::unique_ptr<ebur128_state, void (*)(ebur128_state*)> st(
        ebur128_init(2, rate, EBUR128_MODE_I | EBUR128_MODE_SAMPLE_PEAK),
        [](ebur128_state* s) { ebur128_destroy(&s); });
    EXPECT_NE(st, nullptr);
    EXPECT_EQ(ebur128_add_frames_float(st.get(), x.data(), x.size() / 2), EBUR128_SUCCESS);
    Reference r{};
    EXPECT_EQ(ebur128_loudness_global(st.get(), &r.lufs), EBUR128_SUCCESS);
    double l = 0, rr = 0;
    EXPECT_EQ(ebur128_sample_peak(st.get(), 0, &l), EBUR128_SUCCESS);
    EXPECT_EQ(ebur128_sample_peak(st.get(), 1, &rr), EBUR128_SUCCESS);
    r.peak = static_cast<float>(std::max(l, rr));
    return r;
}

// Songs of the kind the player measures: tones, noise, pauses and quiet passages that
// the relative gate must drop, at odd lengths that end inside a sub-block.
Samples programme(std::uint32_t rate) {
    Samples x;
    auto append = [&](const Samples& s) { x.insert(x.end(), s.begin(), s.end()); };
    append(sox(rate, "synth 4.33 pinknoise gain -18"));
    append(sox(rate, "synth 3 pluck A2 pluck E3 gain -6"));
    append(sox(rate, "synth 2.5 brownnoise gain -24 tremolo 5 80"));
    append(Samples(static_cast<std::size_t>(rate) * 2 * 3 / 2, 0.0f));  // 1.5 s of silence
    append(sox(rate, "synth 6 sine 220 sine 330 gain -14 tremolo 2 60"));
    append(sox(rate, "synth 5.07 whitenoise gain -50"));  // below the relative gate
    append(sox(rate, "synth 2.2 square 110 square 111 gain -20"));
    return x;
}

// EBU Tech 3341, the cases built from 1 kHz stereo sines: segments of (dBFS, seconds).
struct EbuCase {
    const char* name;
    std::vector<std::pair<double, double>> segments;
    double expected;
};

const std::vector<EbuCase>& ebu_cases() {
    static const std::vector<EbuCase> cases = {
        {"Case1", {{-23, 20}}, -23.0},
        {"Case2", {{-33, 20}}, -33.0},
        {"Case3", {{-36, 10}, {-23, 60}, {-36, 10}}, -23.0},
        {"Case4", {{-72, 10}, {-36, 10}, {-23, 60}, {-36, 10}, {-72, 10}}, -23.0},
        {"Case5", {{-26, 20}, {-20, 20.1}, {-26, 20}}, -23.0},
    };
    return cases;
}

class EbuTech3341 : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(EbuTech3341, SynthesisedSineCasesReadTheirPublishedLoudness) {
    const std::uint32_t rate = GetParam();
    for (const EbuCase& c : ebu_cases()) {
        Samples x;
        for (auto [db, sec] : c.segments) add_sine(x, rate, 1000.0, db, sec);
        const auto got = measure(rate, x);
        ASSERT_TRUE(got.has_value()) << c.name;
        EXPECT_NEAR(got->lufs, c.expected, 0.1) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, EbuTech3341, ::testing::Values(44100u, 48000u, 96000u),
                         [](const auto& info) { return std::to_string(info.param); });

class AgainstLibebur128 : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(AgainstLibebur128, SameSamplesSameLoudnessAndPeak) {
    const std::uint32_t rate = GetParam();
    struct Signal {
        const char* name;
        Samples samples;
    };
    const std::vector<Signal> signals = {
        {"programme", programme(rate)},
        {"pink noise", sox(rate, "synth 7.77 pinknoise gain -12")},
        {"noise one side", sox(rate, "synth 3.3 whitenoise gain -9 remix 1 0")},
        {"low tones", sox(rate, "synth 5 sine 30 sine 45 gain -3")},
    };
    for (const Signal& s : signals) {
        ASSERT_GT(s.samples.size(), static_cast<std::size_t>(rate)) << s.name;
        const auto got = measure(rate, s.samples);
        const Reference ref = libebur128(rate, s.samples);
        ASSERT_TRUE(got.has_value()) << s.name;
        // Both are the same filters and gates in double precision: they agree to about
        // 1e-9 LU, so anything beyond rounding shows.
        EXPECT_NEAR(got->lufs, ref.lufs, 1e-6) << s.name;
        EXPECT_EQ(got->sample_peak, ref.peak) << s.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, AgainstLibebur128, ::testing::Values(32000u, 44100u, 48000u),
                         [](const auto& info) { return std::to_string(info.param); });

TEST(LoudnessMeter, FullScale997HzSine) {
    struct Case {
        bool left, right;
        double lufs;
    };
    for (const Case c :
         {Case{true, false, -3.01}, Case{false, true, -3.01}, Case{true, true, 0.0}}) {
        Samples x;
        add_sine(x, 48000, 997.0, 0.0, 10.0, c.left, c.right);
        const auto got = measure(48000, x);
        ASSERT_TRUE(got.has_value());
        EXPECT_NEAR(got->lufs, c.lufs, 0.02) << c.left << c.right;
        EXPECT_EQ(got->sample_peak, 1.0f);
    }
}

TEST(LoudnessMeter, SilenceAndNothingMeasureNone) {
    for (std::size_t frames : {0u, 1u, 1000u, 19200u, 480000u}) {
        EXPECT_FALSE(measure(48000, Samples(2 * frames, 0.0f)).has_value()) << frames;
    }
    // Below the absolute gate is silence as well.
    Samples quiet;
    add_sine(quiet, 48000, 1000.0, -75.0, 5.0);
    EXPECT_FALSE(measure(48000, quiet).has_value());
}

TEST(LoudnessMeter, ShorterThanOneBlockIsOneBlockOverAllFrames) {
    // 100 ms at -20 dBFS then 100 ms at -30 dBFS: no 400 ms block exists, so the reading
    // is the loudness of the mean energy of the two halves.
    Samples x;
    add_sine(x, 48000, 1000.0, -20.0, 0.1);
    add_sine(x, 48000, 1000.0, -30.0, 0.1);
    const auto got = measure(48000, x);
    ASSERT_TRUE(got.has_value());
    EXPECT_NEAR(got->lufs, 10.0 * std::log10((0.01 + 0.001) / 2.0), 0.05);

    // A stretch under the relative gate would have been dropped from real blocks; here
    // it is one block with the rest and still counts.
    Samples y;
    add_sine(y, 48000, 1000.0, -20.0, 0.1);
    add_sine(y, 48000, 1000.0, -60.0, 0.29);
    const auto short_one = measure(48000, y);
    ASSERT_TRUE(short_one.has_value());
    EXPECT_NEAR(short_one->lufs, 10.0 * std::log10((0.01 * 0.1 + 1e-6 * 0.29) / 0.39), 0.05);
}

TEST(LoudnessMeter, ChunkedFeedingGivesTheSameResult) {
    const Samples x = programme(44100);
    const auto whole = measure(44100, x);
    ASSERT_TRUE(whole.has_value());
    for (std::size_t chunk : {1u, 3u, 4409u, 4410u, 4411u, 32768u}) {
        LoudnessMeter m(44100);
        for (std::size_t at = 0; at < x.size(); at += 2 * chunk) {
            const std::size_t n = std::min(2 * chunk, x.size() - at);
            m.feed(std::span<const float>(x).subspan(at, n));
        }
        const auto got = m.integrated();
        ASSERT_TRUE(got.has_value()) << chunk;
        EXPECT_EQ(got->lufs, whole->lufs) << chunk;
        EXPECT_EQ(got->sample_peak, whole->sample_peak) << chunk;
    }
}

TEST(LoudnessMeter, TrailingOddSampleIsIgnored) {
    Samples x = programme(48000);
    const auto even = measure(48000, x);
    x.push_back(1.0f);  // louder than anything in the signal, so it would show in the peak
    const auto odd = measure(48000, x);
    ASSERT_TRUE(even && odd);
    EXPECT_EQ(odd->lufs, even->lufs);
    EXPECT_EQ(odd->sample_peak, even->sample_peak);
}

TEST(LoudnessMeter, NonFiniteSamplesAreMeasuredAsSilence) {
    for (const float kNan :
         {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
          -std::numeric_limits<float>::infinity()}) {
        SCOPED_TRACE(kNan);
        const Samples clean = programme(48000);
        const auto clean_result = measure(48000, clean);
        ASSERT_TRUE(clean_result.has_value());

        // NaN at the very start, in one channel, in both, and near the end.
        Samples with_nan = clean, with_zero = clean;
        for (std::size_t at : {std::size_t{0}, std::size_t{96001}, std::size_t{480000},
                               std::size_t{480001}, clean.size() - 3}) {
            with_nan[at] = kNan;
            with_zero[at] = 0.0f;
        }
        const auto got = measure(48000, with_nan);
        const auto zeroed = measure(48000, with_zero);
        ASSERT_TRUE(got && zeroed);
        EXPECT_EQ(got->lufs, zeroed->lufs);
        EXPECT_NEAR(got->lufs, clean_result->lufs, 0.01);
        EXPECT_EQ(got->sample_peak, zeroed->sample_peak);

        // What follows a NaN counts in full: a quiet start, a NaN, then a loud song.
        Samples song;
        add_sine(song, 48000, 1000.0, -40.0, 2.0);
        song.push_back(kNan);
        song.push_back(kNan);
        add_sine(song, 48000, 1000.0, -20.0, 20.0);
        const auto loud = measure(48000, song);
        ASSERT_TRUE(loud.has_value());
        EXPECT_NEAR(loud->lufs, -20.0, 0.1);
        EXPECT_NEAR(loud->sample_peak, 0.1f, 1e-4f);

        // Nothing but NaN is nothing but silence.
        EXPECT_FALSE(measure(48000, Samples(96000, kNan)).has_value());
    }
}

// Songs with long silences, whose filters decay into denormals: flushing them to zero inside the
// meter changes neither the loudness nor the peak by a single bit, and leaves the caller's
// arithmetic mode as it found it.
TEST(LoudnessMeter, FlushingDenormalsChangesNoResult) {
#if defined(__SSE2__)
    const unsigned mode_before = _mm_getcsr();
#endif
    auto silence = [](Samples& x, std::uint32_t rate, double seconds) {
        x.insert(x.end(), 2 * static_cast<std::size_t>(seconds * rate), 0.0f);
    };
    // Noise over a tone, loud enough to pass both gates.
    auto music = [](Samples& x, std::uint32_t rate, double seconds) {
        std::uint32_t seed = rate;
        for (std::size_t i = 0; i < static_cast<std::size_t>(seconds * rate); ++i) {
            seed = seed * 1664525u + 1013904223u;
            const float noise = static_cast<float>(seed) / 4294967296.0f - 0.5f;
            const auto tone = static_cast<float>(std::sin(0.03 * static_cast<double>(i)));
            x.push_back(0.2f * noise + 0.1f * tone);
            x.push_back(0.1f * noise - 0.2f * tone);
        }
    };
    // A fade computed in f32 down through the smallest floats, then silence.
    auto fade = [](Samples& x, std::uint32_t rate, double seconds) {
        float level = 0.5f;
        const float step = std::pow(1e-45f / 0.5f, 1.0f / static_cast<float>(seconds * rate));
        for (std::size_t i = 0; i < static_cast<std::size_t>(seconds * rate); ++i) {
            const auto v = level * static_cast<float>(std::sin(0.05 * static_cast<double>(i)));
            x.push_back(v);
            x.push_back(-v);
            level *= step;
        }
    };
    // A noise floor of denormal floats.
    auto floor = [](Samples& x, std::uint32_t rate, double seconds) {
        for (std::size_t i = 0; i < static_cast<std::size_t>(seconds * rate); ++i) {
            const float v = static_cast<float>((i * 7919) % 200) * 1e-41f - 1e-39f;
            x.push_back(v);
            x.push_back(v * 0.5f);
        }
    };
    struct Case {
        const char* name;
        std::uint32_t rate;
        std::vector<void (*)(Samples&, std::uint32_t, double)> parts;
        std::vector<double> seconds;
    };
    const Case cases[] = {
        {"music, silence, music, silence", 48000, {music, silence, music, silence}, {3, 8, 2, 8}},
        {"silence, music", 44100, {silence, music}, {2, 3}},
        {"fade to nothing, then music", 48000, {music, fade, silence, music}, {2, 3, 5, 2}},
        {"denormal floor between songs", 96000, {music, floor, music, silence}, {2, 3, 2, 4}},
    };
    for (const Case& c : cases) {
        Samples x;
        for (std::size_t i = 0; i < c.parts.size(); ++i) c.parts[i](x, c.rate, c.seconds[i]);
        std::optional<Loudness> results[2];
        for (const bool flush : {false, true}) {
            LoudnessMeter meter(c.rate);
            meter.flush_denormals = flush;
            for (std::size_t at = 0; at < x.size(); at += 65536) {
                meter.feed(std::span<const float>(x).subspan(
                    at, std::min<std::size_t>(65536, x.size() - at)));
            }
            results[flush] = meter.integrated();
        }
        ASSERT_TRUE(results[0].has_value()) << c.name;
        ASSERT_TRUE(results[1].has_value()) << c.name;
        EXPECT_EQ(std::memcmp(&results[1]->lufs, &results[0]->lufs, sizeof(double)), 0) << c.name;
        EXPECT_EQ(std::memcmp(&results[1]->sample_peak, &results[0]->sample_peak, sizeof(float)), 0)
            << c.name;
    }

#if defined(__SSE2__)
    Samples song;
    music(song, 48000, 1.0);
    silence(song, 48000, 1.0);
    constexpr unsigned kFlags = 0x3f;  // exceptions raised so far, which any arithmetic may set
    EXPECT_EQ(_mm_getcsr() & ~kFlags, mode_before & ~kFlags);
    for (const unsigned mode : {mode_before, mode_before | 0x8040u}) {
        _mm_setcsr(mode);
        LoudnessMeter meter(48000);
        meter.feed(song);
        EXPECT_EQ(_mm_getcsr() & ~kFlags, mode & ~kFlags);
    }
    _mm_setcsr(mode_before);
#endif
}

TEST(LoudnessMeter, RatesZeroAndOneAreTheSame) {
    Samples x;
    for (int i = 0; i < 50; ++i) {
        x.push_back(0.5f * static_cast<float>(i % 7) - 1.0f);
        x.push_back(0.25f * static_cast<float>(i % 5));
    }
    const auto at0 = measure(0, x);
    const auto at1 = measure(1, x);
    ASSERT_TRUE(at0 && at1);
    EXPECT_EQ(at0->lufs, at1->lufs);
    EXPECT_EQ(at0->sample_peak, at1->sample_peak);
}

}  // namespace
}  // namespace sonterra::core
