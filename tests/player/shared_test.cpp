/*
 * Tests for the Controls block that the player's threads read and write through cells with load
 * and store. The tests cover the defaults of a fresh block and the clamped Mixer snapshot that
 * mixer() returns. They also cover how set_mixer and apply_version write the cells and leave some
 * untouched, how has_grid and grid() judge a tempo grid, and which cells reset_for_load and
 * reset_for_close reset or keep. Each case starts from Controls::create(), so no state carries
 * over between cases.
 */
#include "player/shared.h"

#include <gtest/gtest.h>

#include <limits>

namespace sonterra::player {
namespace {

using core::Instrument;
using core::Version;

// A new block must be usable before any song loads: metronome off, two count-in bars of four
// beats, no pending seek (-1), a 48000 Hz source rate, device rate 0 until a device is known, no
// grid, and every track gain at 1.
TEST(Shared, FreshBlockDefaults) {
    Controls c = Controls::create();
    const core::Mixer m = c->mixer();
    EXPECT_TRUE(m.metronome_off);
    EXPECT_FLOAT_EQ(m.metronome, 0.4f);
    EXPECT_FLOAT_EQ(m.master, 0.63f);
    EXPECT_EQ(c->count_in_bars.load(), 2u);
    EXPECT_EQ(c->beats_per_bar.load(), 4u);
    EXPECT_EQ(c->seek_request.load(), -1);
    EXPECT_EQ(c->source_rate.load(), 48000u);
    EXPECT_EQ(c->device_rate.load(), 0u);
    EXPECT_FALSE(c.has_grid());
    for (float g : m.gains) EXPECT_EQ(g, 1.0f);
}

TEST(Shared, MixerSnapshotClampsWithoutTouchingCells) {
    Controls c = Controls::create();
    c->match_gain.store(5.0f);
    c->gains[2].store(1.5f);
    c->gains[3].store(-0.25f);
    c->gains[4].store(std::numeric_limits<float>::quiet_NaN());
    c->master_gain.store(2.0f);
    const core::Mixer m = c->mixer();
    EXPECT_EQ(m.match_gain, 4.0f);
    EXPECT_EQ(m.gains[2], 1.0f);
    EXPECT_EQ(m.gains[3], 0.0f);
    EXPECT_EQ(m.gains[4], 0.0f);  // a NaN level plays as silence
    EXPECT_EQ(m.master, 1.0f);
    EXPECT_EQ(c->match_gain.load(), 5.0f);
    EXPECT_EQ(c->gains[2].load(), 1.5f);
}

// set_mixer clamps what it stores (1.5 to 1.0, -0.2 to 0.0, metronome 2.0 to 1.0) and copies mute
// and solo. Master, match gain and the metronome switch keep their cell values (0.5, 2.0, true),
// although the mix passed 0.1, 3.0 and false.
TEST(Shared, SetMixerClampsAndLeavesMasterAlone) {
    Controls c = Controls::create();
    c->master_gain.store(0.5f);
    c->match_gain.store(2.0f);
    core::Mixer mix;
    mix.gains = {1.5f, -0.2f, 0.3f, 0.4f, 0.5f, 0.6f};
    mix.metronome = 2.0f;
    mix.master = 0.1f;
    mix.match_gain = 3.0f;
    mix.mute[1] = true;
    mix.solo[4] = true;
    mix.metronome_off = false;
    c.set_mixer(mix);
    EXPECT_EQ(c->gains[0].load(), 1.0f);
    EXPECT_EQ(c->gains[1].load(), 0.0f);
    EXPECT_EQ(c->gains[2].load(), 0.3f);
    EXPECT_TRUE(c->mute[1].load());
    EXPECT_TRUE(c->solo[4].load());
    EXPECT_EQ(c->metronome_gain.load(), 1.0f);
    EXPECT_EQ(c->master_gain.load(), 0.5f);
    EXPECT_EQ(c->match_gain.load(), 2.0f);
    EXPECT_TRUE(c->metronome_off.load());
}

// apply_version sets each track gain to 1 or 0 and clears every mute and solo. Master, match gain
// and the metronome switch are kept, and the metronome level is clamped (1.7 comes back 1.0).
TEST(Shared, ApplyVersion) {
    struct Case {
        Version version;
        std::array<float, 6> levels;
    };
    // Levels follow the gains index: without(Bass) zeroes index 2 only, and only(Drums) leaves
    // index 1 alone at 1.
    const Case cases[] = {
        {Version::without(Instrument::Bass), {1, 1, 0, 1, 1, 1}},
        {Version::only(Instrument::Drums), {0, 1, 0, 0, 0, 0}},
        {Version::full(), {1, 1, 1, 1, 1, 1}},
    };
    for (const Case& k : cases) {
        Controls c = Controls::create();
        for (auto& g : c->gains) g.store(0.5f);
        c->mute[0].store(true);
        c->solo[5].store(true);
        c->metronome_gain.store(1.7f);
        c->master_gain.store(0.2f);
        c->match_gain.store(3.0f);
        c->metronome_off.store(false);
        c.apply_version(k.version);
        for (std::size_t i = 0; i < 6; ++i) {
            EXPECT_EQ(c->gains[i].load(), k.levels[i]) << i;
            EXPECT_FALSE(c->mute[i].load());
            EXPECT_FALSE(c->solo[i].load());
        }
        EXPECT_EQ(c->metronome_gain.load(), 1.0f);  // kept, re-clamped
        EXPECT_EQ(c->master_gain.load(), 0.2f);
        EXPECT_EQ(c->match_gain.load(), 3.0f);
        EXPECT_FALSE(c->metronome_off.load());
    }
}

// A grid needs grid_set, a nonzero bar length, a finite first beat that is not below zero, and a
// tempo within the bounds these cases bracket. 400 passes, while 400.5 and 19.9 fail. A first beat
// of -0.0 passes because it compares equal to zero.
TEST(Shared, HasGrid) {
    struct Case {
        float bpm;
        float first;
        std::uint32_t bpb;
        bool set;
        bool expected;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {400.0f, 0.0f, 4, true, true},     {400.5f, 0.0f, 4, true, false},
        {19.9f, 0.0f, 4, true, false},     {120.0f, -0.0f, 4, true, true},
        {120.0f, -0.001f, 4, true, false}, {120.0f, inf, 4, true, false},
        {120.0f, 1.0f, 0, true, false},    {120.0f, 1.0f, 4, false, false},
    };
    for (const Case& k : cases) {
        Controls c = Controls::create();
        c->bpm.store(k.bpm);
        c->first_beat.store(k.first);
        c->beats_per_bar.store(k.bpb);
        c->grid_set.store(k.set);
        EXPECT_EQ(c.has_grid(), k.expected) << k.bpm << " " << k.first << " " << k.bpb;
        // grid() must agree with has_grid in every case and, when present, carry the stored values
        // unchanged.
        const auto grid = c->grid();
        ASSERT_EQ(grid.has_value(), k.expected);
        if (grid) {
            EXPECT_EQ(grid->bpm, k.bpm);
            EXPECT_EQ(grid->first_beat, k.first);
            EXPECT_EQ(grid->beats_per_bar, k.bpb);
        }
    }
}

// Loading clears transport, seek, loop, count-in, solo, match gain, peak, clip count and the grid
// flag, and takes the new length, source rate and instrument flag. Mute, bpm, speed and the device
// rate survive the load.
TEST(Shared, LoadAndCloseResets) {
    Controls c = Controls::create();
    c->playing.store(true);
    c->position.store(99);
    c->seek_request.store(5);
    c->ended.store(true);
    c->solo[2].store(true);
    c->mute[3].store(true);
    c->match_gain.store(2.0f);
    c->loop_on.store(true);
    c->loop_a.store(1);
    c->loop_b.store(2);
    c->grid_set.store(true);
    c->bpm.store(90.0f);
    c->clip_samples.store(7);
    c->speed.store(0.7f);
    c->device_rate.store(44100);
    c->countin_request.store(2);
    c->countin_cancel.store(true);
    c->countin_running.store(true);
    c->countin_left.store(3);
    c->peak.store(0.5f);
    c->reset_for_load(1000, 44100, true);
    EXPECT_FALSE(c->playing.load());
    EXPECT_EQ(c->position.load(), 0u);
    EXPECT_EQ(c->length.load(), 1000u);
    EXPECT_EQ(c->source_rate.load(), 44100u);
    EXPECT_EQ(c->seek_request.load(), -1);
    EXPECT_FALSE(c->ended.load());
    EXPECT_FALSE(c->solo[2].load());
    EXPECT_TRUE(c->mute[3].load());
    EXPECT_EQ(c->match_gain.load(), 1.0f);
    EXPECT_FALSE(c->loop_on.load());
    EXPECT_EQ(c->loop_a.load(), 0u);
    EXPECT_EQ(c->loop_b.load(), 0u);
    EXPECT_EQ(c->countin_request.load(), 0u);
    EXPECT_FALSE(c->countin_cancel.load());
    EXPECT_FALSE(c->countin_running.load());
    EXPECT_EQ(c->countin_left.load(), 0u);
    EXPECT_EQ(c->peak.load(), 0.0f);
    EXPECT_FALSE(c->grid_set.load());
    EXPECT_EQ(c->bpm.load(), 90.0f);
    EXPECT_EQ(c->clip_samples.load(), 0u);
    EXPECT_EQ(c->speed.load(), 0.7f);
    EXPECT_TRUE(c->has_instruments.load());
    // Closing returns length and source rate to their fresh values and clears the instrument flag,
    // but keeps the device rate the device reported.
    c->reset_for_close();
    EXPECT_EQ(c->length.load(), 0u);
    EXPECT_EQ(c->source_rate.load(), 48000u);
    EXPECT_FALSE(c->has_instruments.load());
    EXPECT_EQ(c->device_rate.load(), 44100u);
}

}  // namespace
}  // namespace sonterra::player
