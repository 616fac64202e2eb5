/*
 * Tests for render, which mixes a Source into an interleaved stereo block while advancing a
 * Transport and recording each contiguous stretch of source frames it read in a Runs record. The
 * ramp and binary_stems sources make every output sample tell where it came from: a frame index,
 * or the sum of 2^i over the stems heard. Each test checks samples, the returned peak, the
 * position, the playing flag and the runs.
 */
#include "core/transport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace sonterra::core {
namespace {

// An original whose left sample is its frame index and right sample its negation.
Source ramp(std::uint64_t frames) {
    Source s;
    s.is_stems = false;
    s.rate = 48000;
    s.original.resize(frames * 2);
    for (std::uint64_t f = 0; f < frames; ++f) {
        s.original[f * 2] = static_cast<float>(f);
        s.original[f * 2 + 1] = -static_cast<float>(f);
    }
    return s;
}

// Six constant stems, stem i at 2^i, so a mixed sample tells which stems were heard.
Source binary_stems(std::uint64_t frames) {
    Source s;
    s.is_stems = true;
    // Powers of two up to 32 are exact in float, so the sum of any subset compares exactly with
    // ASSERT_EQ.
    for (std::size_t i = 0; i < kInstrumentCount; ++i) {
        s.stems[i].assign(frames * 2, static_cast<float>(1u << i));
    }
    return s;
}

// Only master is set; the exact sample checks below show the remaining defaults pass the original
// through unchanged.
Mixer unity() {
    Mixer m;
    m.master = 1.0f;
    return m;
}

Transport playing_at(std::uint64_t position, std::uint64_t length) {
    Transport t;
    t.position = position;
    t.length = length;
    t.playing = true;
    return t;
}

// Ten frames, 1990 to 1999, reach loop end B = 2000, then the remaining 502 frames read from A =
// 1000, so the position ends at 1000 + 502 = 1502 and one run is recorded per contiguous read.
TEST(Render, LoopWrapsInsideOneBlock) {
    const Source src = ramp(4000);
    Transport t = playing_at(1990, 4000);
    t.loop = Transport::Loop{1000, 2000};
    Runs runs;
    std::vector<float> out(512 * 2);
    render(out, unity(), src, t, runs);
    for (std::size_t f = 0; f < 512; ++f) {
        const float expected = f < 10 ? 1990.0f + f : 1000.0f + (f - 10);
        ASSERT_EQ(out[f * 2], expected) << f;
        ASSERT_EQ(out[f * 2 + 1], -expected) << f;
    }
    EXPECT_EQ(t.position, 1502u);
    ASSERT_EQ(runs.count, 2u);
    EXPECT_EQ(runs.items[0].start, 1990u);
    EXPECT_EQ(runs.items[0].frames, 10u);
    EXPECT_EQ(runs.items[1].start, 1000u);
    EXPECT_EQ(runs.items[1].frames, 502u);
    EXPECT_TRUE(t.playing);
}

// A position already past B is moved to A before reading, so the first sample is frame 1000 and
// four frames later the position is 1004.
TEST(Render, PositionBeyondLoopEndJumpsToA) {
    const Source src = ramp(4000);
    Transport t = playing_at(3000, 4000);
    t.loop = Transport::Loop{1000, 2000};
    Runs runs;
    std::vector<float> out(4 * 2);
    render(out, unity(), src, t, runs);
    EXPECT_EQ(out[0], 1000.0f);
    EXPECT_EQ(t.position, 1004u);
}

// From 90 of 100 only ten frames remain; samples 20 onward, prefilled with 7, must be zeroed,
// playing turns off with the position at the end, and the peak is the last frame's magnitude, 99.
TEST(Render, EndInMidBlockStopsAndLeavesRestSilent) {
    const Source src = ramp(100);
    Transport t = playing_at(90, 100);
    Runs runs;
    std::vector<float> out(64 * 2, 7.0f);
    const float peak = render(out, unity(), src, t, runs);
    for (std::size_t f = 0; f < 10; ++f) EXPECT_EQ(out[f * 2], 90.0f + f);
    for (std::size_t i = 20; i < out.size(); ++i) ASSERT_EQ(out[i], 0.0f) << i;
    EXPECT_FALSE(t.playing);
    EXPECT_EQ(t.position, 100u);
    EXPECT_EQ(peak, 99.0f);
}

// A paused transport and a zero-length one both write silence, return 0 and record no run; an
// empty output span returns 0 without moving the position.
TEST(Render, NothingToPlay) {
    const Source src = ramp(100);
    Runs runs;
    std::vector<float> out(8, 3.0f);
    Transport paused = playing_at(0, 100);
    paused.playing = false;
    Transport empty = playing_at(0, 0);
    for (Transport* t : {&paused, &empty}) {
        EXPECT_EQ(render(out, unity(), src, *t, runs), 0.0f);
        for (float s : out) EXPECT_EQ(s, 0.0f);
        EXPECT_EQ(runs.count, 0u);
    }
    EXPECT_EQ(paused.position, 0u);
    Transport t = playing_at(0, 100);
    EXPECT_EQ(render(std::span<float>(), unity(), src, t, runs), 0.0f);
    EXPECT_EQ(t.position, 0u);
}

TEST(Render, MuteAndSolo) {
    struct Case {
        std::array<bool, 6> mute;
        std::array<bool, 6> solo;
        float heard;  // sum of 2^i of the stems that sound
    };
    // Muting stem 1 leaves 63 - 2 = 61; soloing stems 0 and 5 gives 1 + 32 = 33; a stem both muted
    // and soloed stays silent, and once any stem is soloed the unsoloed ones are silent too.
    const Case cases[] = {
        {{}, {}, 63.0f},
        {{false, true, false, false, false, false}, {}, 61.0f},
        {{}, {false, false, true, false, false, false}, 4.0f},
        {{}, {true, false, false, false, false, true}, 33.0f},  // two soloed
        {{false, false, true, false, false, false},
         {false, false, true, false, false, false},
         0.0f},
        {{true, false, false, false, false, false}, {true, true, false, false, false, false}, 2.0f},
        {{true, true, true, true, true, true}, {}, 0.0f},
    };
    const Source src = binary_stems(16);
    for (const Case& c : cases) {
        Mixer m = unity();
        m.mute = c.mute;
        m.solo = c.solo;
        Transport t = playing_at(0, 16);
        Runs runs;
        std::vector<float> out(4 * 2);
        render(out, m, src, t, runs);
        for (float s : out) ASSERT_EQ(s, c.heard);
    }
}

TEST(Render, GainsMasterAndMatch) {
    Mixer m;
    m.gains = {0.5f, 0.25f, 0.0f, 1.0f, 0.0f, 0.0f};
    m.master = 0.5f;
    m.match_gain = 2.0f;
    const Source stems = binary_stems(4);
    Transport t = playing_at(0, 4);
    Runs runs;
    std::vector<float> out(2 * 2);
    // (0.5*1 + 0.25*2 + 1*8) * master 0.5 * match 2 = 9; gains of 0 drop stems 2, 4 and 5.
    EXPECT_EQ(render(out, m, stems, t, runs), 0.5f * 1 + 0.25f * 2 + 8.0f);
    EXPECT_EQ(out[0], 0.5f * 1 + 0.25f * 2 + 8.0f);

    const Source original = ramp(8);
    Transport t2 = playing_at(4, 8);
    render(out, m, original, t2, runs);  // per-stem levels do not apply to the original
    // Original frame 4 gets only master and match: 4 * 0.5 * 2 = 4; the right sample of frame 5 is
    // -5 the same way.
    EXPECT_EQ(out[0], 4.0f * 0.5f * 2.0f);
    EXPECT_EQ(out[3], -5.0f);
}

TEST(Render, MaterialShorterThanTransportStaysSilent) {
    Source src = binary_stems(10);
    src.stems[3].resize(5 * 2);  // one stem ends early
    Transport t = playing_at(0, 10);
    Runs runs;
    std::vector<float> out(10 * 2, 1.0f);
    // The whole block, not only stem 3, comes out silent, while the position still advances over
    // all ten frames.
    EXPECT_EQ(render(out, unity(), src, t, runs), 0.0f);
    for (float s : out) EXPECT_EQ(s, 0.0f);
    EXPECT_EQ(runs.count, 1u);  // the run is still reported to the stretcher
    EXPECT_EQ(t.position, 10u);
}

TEST(Render, AtMostEightRunsPerCall) {
    const Source src = ramp(100);
    Transport t = playing_at(10, 100);
    t.loop = Transport::Loop{10, 13};  // three frames a lap
    Runs runs;
    // With three-frame laps, eight runs cover 24 frames; samples from 48 on stay zero though the
    // transport keeps playing, so the cap ends the call early rather than stopping playback.
    std::vector<float> out(30 * 2, 1.0f);
    render(out, unity(), src, t, runs);
    EXPECT_EQ(runs.count, 8u);
    for (std::size_t f = 0; f < 24; ++f) EXPECT_EQ(out[f * 2], 10.0f + f % 3) << f;
    for (std::size_t i = 48; i < out.size(); ++i) EXPECT_EQ(out[i], 0.0f);
    EXPECT_TRUE(t.playing);
}

TEST(Render, PeakIgnoresNaN) {
    Source src = ramp(4);
    // Frame 1's left sample becomes NaN; the returned peak is still 3, the largest magnitude among
    // the other samples.
    src.original[2] = std::numeric_limits<float>::quiet_NaN();
    Transport t = playing_at(0, 4);
    Runs runs;
    std::vector<float> out(4 * 2);
    EXPECT_EQ(render(out, unity(), src, t, runs), 3.0f);
}

}  // namespace
}  // namespace sonterra::core
