#include "player/fill.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <span>
#include <vector>

#include "support/thread_allocations.h"

namespace sonterra::player {
namespace {

using core::Instrument;

// Click tables that are easy to find in the output: an ordinary click is 4 samples of 0.25,
// an accent 4 samples of 0.5 (before the click gain).
core::Metronome marker_clicks() {
    core::Metronome m;
    m.ordinary.assign(4, 0.25f);
    m.accent.assign(4, 0.5f);
    return m;
}

// One loaded song as the audio callback sees it.
struct Rig {
    Controls controls = Controls::create();
    core::Source source;
    core::Transport transport;
    std::optional<CallbackState> state;
    std::optional<Resampler> resampler;
    std::vector<float> block;

    void load(core::Source s, std::uint32_t device_rate = 0) {
        source = std::move(s);
        transport = {};
        transport.length = source.frames();
        state.emplace(source.rate, marker_clicks());
        if (device_rate != 0 && device_rate != source.rate)
            resampler.emplace(source.rate, device_rate);
        controls->reset_for_load(transport.length, source.rate, source.is_stems);
        controls->master_gain.store(1.0f);
    }
    Shared& shared() { return *controls; }

    // Renders one block of `frames` frames, to be heard after `queued` frames the device holds;
    // the returned span stays valid until the next call.
    std::span<const float> run(std::size_t frames, std::uint32_t queued = 0) {
        block.resize(std::max(block.size(), frames * 2));
        std::span<float> out(block.data(), frames * 2);
        fill(out, shared(), source, transport, resampler ? &*resampler : nullptr, *state, queued);
        return out;
    }
};

core::Source ramp(std::uint64_t frames, std::uint32_t rate = 48000) {
    core::Source s;
    s.rate = rate;
    s.original.resize(frames * 2);
    for (std::uint64_t f = 0; f < frames; ++f) {
        s.original[f * 2] = static_cast<float>(f) * 1e-6f;
        s.original[f * 2 + 1] = -static_cast<float>(f) * 1e-6f;
    }
    return s;
}

core::Source silence(std::uint64_t frames, std::uint32_t rate = 48000) {
    core::Source s;
    s.rate = rate;
    s.original.assign(frames * 2, 0.0f);
    return s;
}

core::Source sine_stems(std::uint64_t frames) {
    core::Source s;
    s.is_stems = true;
    for (std::size_t i = 0; i < core::kInstrumentCount; ++i) {
        s.stems[i].resize(frames * 2);
        for (std::uint64_t f = 0; f < frames; ++f) {
            const float v = 0.1f * std::sin(0.001f * static_cast<float>((i + 1) * f));
            s.stems[i][f * 2] = v;
            s.stems[i][f * 2 + 1] = -v;
        }
    }
    return s;
}

void set_grid(Shared& s, float bpm, float first_beat, std::uint32_t bpb) {
    s.bpm.store(bpm);
    s.first_beat.store(first_beat);
    s.beats_per_bar.store(bpb);
    s.grid_set.store(true);
}

TEST(Fill, PausedBlocksAreSilentAndKeepRequests) {
    Rig rig;
    rig.load(ramp(10000));
    set_grid(rig.shared(), 120, 0, 4);
    rig.shared().position.store(0);
    rig.shared().countin_request.store(2);
    rig.shared().peak.store(0.7f);
    for (int i = 0; i < 3; ++i) {
        for (float s : rig.run(256)) ASSERT_EQ(s, 0.0f);
    }
    EXPECT_EQ(rig.shared().peak.load(), 0.0f);
    EXPECT_EQ(rig.shared().position.load(), 0u);
    EXPECT_EQ(rig.transport.position, 0u);
    EXPECT_EQ(rig.shared().countin_request.load(), 2u);
    EXPECT_FALSE(rig.shared().ended.load());
}

TEST(Fill, SpeedOneIsTheDirectMix) {
    for (float speed : {1.0f, 1.0f - 1e-10f, 1.5f}) {
        Rig rig;
        rig.load(sine_stems(20000));
        rig.shared().gains[2].store(0.5f);
        rig.shared().mute[4].store(true);
        rig.shared().speed.store(speed);
        rig.shared().playing.store(true);

        core::Transport direct;
        direct.length = 20000;
        direct.playing = true;
        core::Runs runs;
        std::vector<float> expected(700 * 2);
        for (int b = 0; b < 5; ++b) {
            auto out = rig.run(700);
            core::render(expected, rig.shared().mixer(), rig.source, direct, runs);
            for (std::size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(out[i], expected[i]) << i;
        }
        EXPECT_EQ(rig.shared().position.load(), 3500u);
    }
}

TEST(Fill, SeekBeyondEndEndsTheSong) {
    Rig rig;
    rig.load(ramp(1000));
    rig.shared().playing.store(true);
    rig.run(64);
    rig.shared().seek_request.store(5000);
    for (float s : rig.run(64)) ASSERT_EQ(s, 0.0f);
    EXPECT_FALSE(rig.shared().playing.load());
    EXPECT_TRUE(rig.shared().ended.load());
    EXPECT_EQ(rig.shared().position.load(), 1000u);
    EXPECT_EQ(rig.shared().seek_request.load(), -1);
}

TEST(Fill, SeekMovesTheTransport) {
    Rig rig;
    rig.load(ramp(10000));
    rig.shared().playing.store(true);
    rig.shared().seek_request.store(4000);
    auto out = rig.run(16);
    EXPECT_EQ(out[0], 4000 * 1e-6f);
    EXPECT_EQ(rig.shared().position.load(), 4016u);
}

TEST(Fill, EndInMidBlock) {
    Rig rig;
    rig.load(ramp(100));
    rig.shared().playing.store(true);
    auto out = rig.run(64);
    EXPECT_TRUE(rig.shared().playing.load());
    out = rig.run(64);
    EXPECT_EQ(out[35 * 2], 99 * 1e-6f);
    for (std::size_t i = 36 * 2; i < out.size(); ++i) ASSERT_EQ(out[i], 0.0f);
    EXPECT_FALSE(rig.shared().playing.load());
    EXPECT_TRUE(rig.shared().ended.load());
    EXPECT_EQ(rig.shared().position.load(), 100u);
}

// A device that holds the last `held` blocks of 100 frames written to it: each block is heard
// only once they have played.
struct Device {
    Rig& rig;
    std::uint32_t held;
    std::uint32_t written = 0;
    void run() {
        rig.run(100, std::min(written, held) * 100);
        ++written;
    }
};

TEST(Fill, ThePageIsToldOfABlockOnlyOnceTheDeviceBeginsToPlayIt) {
    Rig rig;
    rig.load(ramp(1000));
    rig.shared().playing.store(true);
    Device device{rig, 3};
    // The song's last frame is in the tenth block, and the eleventh finds its end: three more
    // are written before that one sounds.
    for (std::uint32_t k = 1; k <= 13; ++k) {
        device.run();
        // The end of the block now sounding: the one after the blocks still to be played.
        EXPECT_EQ(rig.shared().position.load(),
                  std::min(100 * k - 100 * std::min(k - 1, 3u), 1000u))
            << k;
        EXPECT_TRUE(rig.shared().playing.load()) << k;
        EXPECT_FALSE(rig.shared().ended.load()) << k;
    }
    device.run();
    EXPECT_EQ(rig.shared().position.load(), 1000u);
    EXPECT_FALSE(rig.shared().playing.load());
    EXPECT_TRUE(rig.shared().ended.load());
    EXPECT_TRUE(rig.shared().ended_unpublished.load());
    rig.shared().ended.store(false);
    for (int k = 0; k < 5; ++k) device.run();
    EXPECT_FALSE(rig.shared().ended.load()) << "a song ends once";
}

TEST(Fill, WhileTheDeviceStillPlaysWhatCameBeforeASeekOrAPauseThePageIsToldNothingOlder) {
    Rig rig;
    rig.load(ramp(10000));
    rig.shared().playing.store(true);
    Device device{rig, 3};
    for (int k = 0; k < 6; ++k) device.run();
    ASSERT_EQ(rig.shared().position.load(), 300u);

    // The command tells the page where the song now is; the blocks before it still sound.
    rig.shared().seek_request.store(5000);
    rig.shared().position.store(5000);
    for (int k = 0; k < 3; ++k) {
        device.run();
        EXPECT_EQ(rig.shared().position.load(), 5000u) << k;
    }
    device.run();
    EXPECT_EQ(rig.shared().position.load(), 5100u);

    // A pause: what was rendered before it plays out, and the song stands where it stopped.
    rig.shared().playing.store(false);
    const std::uint64_t stopped = rig.transport.position;
    ASSERT_EQ(stopped, 5400u);
    std::vector<std::uint64_t> told;
    for (int k = 0; k < 5; ++k) {
        device.run();
        told.push_back(rig.shared().position.load());
    }
    EXPECT_EQ(told, (std::vector<std::uint64_t>{5200, 5300, 5400, 5400, 5400}));
    EXPECT_EQ(rig.shared().peak.load(), 0.0f);
    EXPECT_FALSE(rig.shared().ended.load());
}

TEST(Fill, VolumeAndBalance) {
    struct Case {
        float volume, balance, left, right;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {1.0f, 0.0f, 1.0f, 1.0f},  {0.5f, 0.0f, 0.125f, 0.125f}, {1.0f, 0.5f, 0.5f, 1.0f},
        {1.0f, -0.5f, 1.0f, 0.5f}, {1.0f, 3.0f, 0.0f, 1.0f},     {2.0f, 0.0f, 1.0f, 1.0f},
        {-1.0f, 0.0f, 0.0f, 0.0f}, {nan, 0.0f, 0.0f, 0.0f},      {1.0f, nan, 1.0f, 1.0f},
    };
    for (const Case& c : cases) {
        Rig rig;
        core::Source s;
        s.original.assign(64 * 2, 0.5f);
        rig.load(std::move(s));
        rig.shared().volume.store(c.volume);
        rig.shared().balance.store(c.balance);
        rig.shared().playing.store(true);
        auto out = rig.run(8);
        EXPECT_EQ(out[0], 0.5f * c.left) << c.volume << " " << c.balance;
        EXPECT_EQ(out[1], 0.5f * c.right) << c.volume << " " << c.balance;
    }
}

TEST(Fill, LoopThroughSharedState) {
    Rig rig;
    rig.load(ramp(4000));
    rig.shared().loop_a.store(1000);
    rig.shared().loop_b.store(2000);
    rig.shared().loop_on.store(true);
    rig.shared().seek_request.store(1990);
    rig.shared().playing.store(true);
    auto out = rig.run(512);
    EXPECT_EQ(out[9 * 2], 1999 * 1e-6f);
    EXPECT_EQ(out[10 * 2], 1000 * 1e-6f);
    EXPECT_EQ(rig.shared().position.load(), 1502u);

    // Beyond B when the loop is switched on: the next block starts at A.
    Rig late;
    late.load(ramp(4000));
    late.shared().seek_request.store(3000);
    late.shared().playing.store(true);
    late.run(8);
    late.shared().loop_a.store(1000);
    late.shared().loop_b.store(2000);
    late.shared().loop_on.store(true);
    EXPECT_EQ(late.run(8)[0], 1000 * 1e-6f);

    // B may be the song's end itself: the song does not end there, it goes back to A.
    Rig whole;
    whole.load(ramp(4000));
    whole.shared().loop_a.store(1000);
    whole.shared().loop_b.store(4000);
    whole.shared().loop_on.store(true);
    whole.shared().seek_request.store(3990);
    whole.shared().playing.store(true);
    const auto through = whole.run(20);
    EXPECT_EQ(through[9 * 2], 3999 * 1e-6f);
    EXPECT_EQ(through[10 * 2], 1000 * 1e-6f);
    EXPECT_TRUE(whole.shared().playing.load());
    EXPECT_FALSE(whole.shared().ended.load());

    // Pairs that fail the test are not installed.
    for (auto [a, b] : {std::pair{2000u, 1000u}, std::pair{10u, 5000u}, std::pair{7u, 7u}}) {
        Rig bad;
        bad.load(ramp(4000));
        bad.shared().loop_a.store(a);
        bad.shared().loop_b.store(b);
        bad.shared().loop_on.store(true);
        bad.shared().seek_request.store(3990);
        bad.shared().playing.store(true);
        bad.run(20);
        EXPECT_FALSE(bad.shared().playing.load()) << a << "-" << b;  // ran to the end
    }
}

TEST(Fill, ClipsAreCountedBeforeVolume) {
    Rig rig;
    core::Source s;
    s.original.assign(32 * 2, 0.0f);
    s.original[0] = 1.5f;
    s.original[3] = -2.0f;
    s.original[5] = 1.0f;  // not above 1
    rig.load(std::move(s));
    rig.shared().volume.store(0.5f);
    rig.shared().playing.store(true);
    auto out = rig.run(32);
    EXPECT_LT(std::fabs(out[0]), 1.0f);
    EXPECT_EQ(rig.shared().clip_samples.load(), 2u);
    EXPECT_EQ(rig.shared().peak.load(), 2.0f);
    rig.run(0);
    EXPECT_EQ(rig.shared().clip_samples.load(), 2u);
}

TEST(Fill, BadSharedValuesStayDefined) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    Rig rig;
    rig.load(sine_stems(48000));
    for (auto& g : rig.shared().gains) g.store(nan);
    rig.shared().gains[1].store(inf);
    rig.shared().master_gain.store(nan);
    rig.shared().match_gain.store(-inf);
    rig.shared().speed.store(nan);
    rig.shared().metronome_off.store(false);
    rig.shared().metronome_gain.store(inf);
    set_grid(rig.shared(), 120, 0, 4);
    rig.shared().playing.store(true);
    for (int i = 0; i < 4; ++i) {
        for (float s : rig.run(1024)) ASSERT_TRUE(std::isfinite(s));
    }
    rig.shared().speed.store(-inf);
    for (float s : rig.run(1024)) ASSERT_TRUE(std::isfinite(s));
    rig.shared().speed.store(inf);
    for (float s : rig.run(1024)) ASSERT_TRUE(std::isfinite(s));
}

// --- count-in -------------------------------------------------------------------------

// Asks for `bars` bars of count-in on `grid` (bpm, first beat, beats per bar) and presses
// play at source frame `at`.
struct Grid {
    float bpm;
    float first_beat;
    std::uint32_t beats_per_bar;
};
void count_in(Rig& rig, Grid grid, std::uint64_t at, std::uint32_t bars) {
    set_grid(rig.shared(), grid.bpm, grid.first_beat, grid.beats_per_bar);
    if (at != 0) rig.shared().seek_request.store(static_cast<std::int64_t>(at));
    rig.shared().countin_request.store(bars);
    rig.shared().playing.store(true);
}

// Frames (block offsets counted from the start of the run) at which a click of each kind
// begins in a silent song: ordinary clicks add 0.25 × gain, accents 0.5 × gain.
struct Onsets {
    std::vector<std::uint64_t> ordinary, accent;
};

Onsets find_onsets(const std::vector<float>& left, float gain) {
    Onsets o;
    for (std::size_t f = 0; f < left.size(); ++f) {
        const bool starts = f == 0 || left[f - 1] == 0.0f;
        if (!starts) continue;
        if (left[f] == 0.25f * gain) o.ordinary.push_back(f);
        if (left[f] == 0.5f * gain) o.accent.push_back(f);
    }
    return o;
}

// Plays `blocks` blocks of `frames` frames, collecting the left channel and the count-in
// progress of each block.
std::vector<float> play_left(Rig& rig, std::size_t blocks, std::size_t frames,
                             std::vector<bool>* running = nullptr) {
    std::vector<float> left;
    for (std::size_t b = 0; b < blocks; ++b) {
        auto out = rig.run(frames);
        for (std::size_t f = 0; f < frames; ++f) left.push_back(out[f * 2]);
        if (running) running->push_back(rig.shared().countin_running.load());
    }
    return left;
}

TEST(Fill, CountInFromMidSong) {
    Rig rig;
    rig.load(silence(48000 * 20));
    count_in(rig, {120, 0.5f, 4}, 480000, 2);
    auto left = play_left(rig, 200, 1000);  // 200000 frames

    const auto& c = rig.state->countin;
    EXPECT_FALSE(c.active);  // ran out at 192000
    EXPECT_EQ(c.bar_frame, 408000);
    EXPECT_EQ(c.target, 408000u);
    EXPECT_EQ(c.length, 192000);
    EXPECT_EQ(c.beats, 8u);

    const Onsets o = find_onsets(left, 0.4f);
    EXPECT_EQ(o.accent, (std::vector<std::uint64_t>{0, 96000, 192000}));
    EXPECT_EQ(o.ordinary,
              (std::vector<std::uint64_t>{24000, 48000, 72000, 120000, 144000, 168000}));
    // The song resumes at 8.5 s once the silence is over.
    EXPECT_EQ(rig.shared().position.load(), 408000u + 8000u);
    EXPECT_FALSE(rig.shared().countin_running.load());
    EXPECT_TRUE(rig.shared().playing.load());
}

TEST(Fill, CountInFromMidSongSampleForSample) {
    Rig rig;
    rig.load(ramp(48000 * 20));
    count_in(rig, {120, 0.5f, 4}, 480000, 2);
    std::vector<float> got;
    for (int b = 0; b < 200; ++b) {
        auto out = rig.run(1000);
        got.insert(got.end(), out.begin(), out.end());
    }
    // Eight beats of silence with a click on each, then the song from the bar at 8.5 s
    // under the last click.
    std::vector<float> expected(got.size(), 0.0f);
    for (std::size_t f = 192000; f < 200000; ++f) {
        const float v = static_cast<float>(408000 + (f - 192000)) * 1e-6f;
        expected[f * 2] = v;
        expected[f * 2 + 1] = -v;
    }
    for (std::size_t k = 0; k <= 8; ++k) {
        const float click = (k % 4 == 0 ? 0.5f : 0.25f) * 0.4f;
        for (std::size_t i = 0; i < 4; ++i) {
            expected[(k * 24000 + i) * 2] += click;
            expected[(k * 24000 + i) * 2 + 1] += click;
        }
    }
    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], expected[i]) << "sample " << i;
}

TEST(Fill, CountInFromTheStartCoversTheIntro) {
    Rig rig;
    rig.load(ramp(48000 * 10));
    count_in(rig, {120, 0.5f, 4}, 0, 2);
    std::vector<bool> running;
    auto left = play_left(rig, 100, 1920, &running);  // 192000 frames

    const auto& c = rig.state->countin;
    EXPECT_EQ(c.silence, 168000);
    EXPECT_EQ(c.target, 0u);
    // Silent until 168000, then the intro from frame 0 under the last clicks.
    for (std::size_t f = 0; f < 168000; ++f) {
        if (left[f] != 0.0f && left[f] != 0.1f && left[f] != 0.2f) FAIL() << f << " " << left[f];
    }
    EXPECT_EQ(left[168010], 10 * 1e-6f);
    EXPECT_EQ(left[191999], 23999 * 1e-6f);
    EXPECT_TRUE(running[86]);   // before the end
    EXPECT_FALSE(running[99]);  // ended on the first beat
    EXPECT_EQ(rig.shared().position.load(), 24000u);
    EXPECT_EQ(rig.shared().countin_left.load(), 0u);
}

TEST(Fill, CountInLeftCountsDown) {
    Rig rig;
    rig.load(silence(48000 * 10));
    count_in(rig, {120, 0.0f, 4}, 0, 1);
    rig.run(1);
    EXPECT_TRUE(rig.shared().countin_running.load());
    EXPECT_EQ(rig.shared().countin_left.load(), 4u);  // clicks 1..4 still to come
    rig.run(24000);
    EXPECT_EQ(rig.shared().countin_left.load(), 3u);
}

TEST(Fill, CountInThatCannotCoverTheIntroIsSkipped) {
    Rig rig;
    rig.load(ramp(48000 * 50));
    count_in(rig, {120, 40.0f, 4}, 0, 2);
    auto out = rig.run(64);
    EXPECT_FALSE(rig.state->countin.active);
    EXPECT_EQ(out[2], 1 * 1e-6f);  // play simply starts
    EXPECT_FALSE(rig.shared().countin_running.load());
}

TEST(Fill, CountInWithoutGridIsDiscarded) {
    Rig rig;
    rig.load(ramp(48000));
    rig.shared().countin_request.store(2);
    rig.shared().playing.store(true);
    rig.run(64);
    EXPECT_FALSE(rig.state->countin.active);
    EXPECT_EQ(rig.shared().countin_request.load(), 0u);
    set_grid(rig.shared(), 120, 0, 4);
    rig.run(64);
    EXPECT_FALSE(rig.state->countin.active);
}

TEST(Fill, CancelDuringSilenceStopsInPlace) {
    Rig rig;
    rig.load(silence(48000 * 20));
    count_in(rig, {120, 0.5f, 4}, 480000, 2);
    rig.run(1000);
    rig.shared().countin_cancel.store(true);
    rig.run(1000);
    EXPECT_FALSE(rig.shared().playing.load());
    EXPECT_FALSE(rig.shared().ended.load());
    EXPECT_FALSE(rig.shared().countin_running.load());
    EXPECT_EQ(rig.transport.position, 480000u);
}

TEST(Fill, CancelAfterSongPartBegunReturnsToPlayPosition) {
    Rig rig;
    rig.load(ramp(48000 * 10));
    count_in(rig, {120, 0.5f, 4}, 1000, 2);
    play_left(rig, 170, 1000);  // the intro began at count-in frame 168000
    ASSERT_TRUE(rig.state->countin.song_part_begun);
    rig.shared().countin_cancel.store(true);
    rig.run(100);
    EXPECT_FALSE(rig.shared().playing.load());
    EXPECT_EQ(rig.transport.position, 1000u);
}

TEST(Fill, SlowCountInLastsLonger) {
    Rig rig;
    rig.load(silence(48000 * 20));
    rig.shared().speed.store(0.5f);
    count_in(rig, {120, 0.0f, 4}, 0, 1);
    // One bar from the first beat: clicks every 24000 count-in frames, 48000 output frames.
    auto left = play_left(rig, 200, 1000);
    const Onsets o = find_onsets(left, 0.4f);
    EXPECT_EQ(o.accent, (std::vector<std::uint64_t>{0, 192000}));
    EXPECT_EQ(o.ordinary, (std::vector<std::uint64_t>{48000, 96000, 144000}));
}

// --- metronome ------------------------------------------------------------------------

TEST(Fill, MetronomeClicksOnTheGrid) {
    Rig rig;
    rig.load(silence(48000 * 5));
    set_grid(rig.shared(), 120, 0.25f, 3);
    rig.shared().metronome_off.store(false);
    rig.shared().metronome_gain.store(0.5f);
    rig.shared().playing.store(true);
    // Blocks of 6001 frames: the first accent starts two frames before a block boundary.
    auto left = play_left(rig, 17, 6001);
    const Onsets o = find_onsets(left, 0.5f);
    // Beats at 0.25 s + k × 0.5 s: 12000, 36000, 60000, ...; every third is an accent.
    EXPECT_EQ(o.accent, (std::vector<std::uint64_t>{12000, 84000}));
    EXPECT_EQ(o.ordinary, (std::vector<std::uint64_t>{36000, 60000}));
    // Clicks that straddle a block boundary carry on whole.
    for (std::uint64_t at : o.accent) {
        for (int i = 0; i < 4; ++i) EXPECT_EQ(left[at + i], 0.25f);
    }
}

TEST(Fill, MetronomeOffOrWithoutGridIsSilent) {
    for (bool off : {true, false}) {
        Rig rig;
        rig.load(silence(48000 * 2));
        if (off) set_grid(rig.shared(), 120, 0, 4);
        rig.shared().metronome_off.store(off);
        rig.shared().playing.store(true);
        for (float s : play_left(rig, 10, 4800)) ASSERT_EQ(s, 0.0f);
    }
}

TEST(Fill, AtMostSixteenBeatsPerBlock) {
    Rig rig;
    rig.load(silence(48000 * 10));
    set_grid(rig.shared(), 400, 0, 4);  // a beat every 7200 frames
    rig.shared().metronome_off.store(false);
    rig.shared().metronome_gain.store(1.0f);
    rig.shared().playing.store(true);
    auto left = play_left(rig, 1, 7200 * 20);
    const Onsets o = find_onsets(left, 1.0f);
    EXPECT_EQ(o.accent.size() + o.ordinary.size(), 16u);
    EXPECT_EQ(o.ordinary.back(), 7200u * 15);
}

// The clicks of a silent song as runs of non-zero samples: where each starts, how long it is,
// and its value when every sample of it is the same (NaN otherwise). A click sounded twice,
// a frame or a few apart, shows as a run longer than the table or with a sum in it.
struct ClickRun {
    std::size_t at;
    std::size_t length;
    float value;
};
std::vector<ClickRun> runs_of(const std::vector<float>& left) {
    std::vector<ClickRun> runs;
    for (std::size_t f = 0; f < left.size(); ++f) {
        if (left[f] == 0.0f) continue;
        if (f > 0 && left[f - 1] != 0.0f) {
            ClickRun& r = runs.back();
            if (left[f] != r.value) r.value = std::numeric_limits<float>::quiet_NaN();
            ++r.length;
        } else {
            runs.push_back({f, 1, left[f]});
        }
    }
    return runs;
}

// Beats fall at every offset of a block, also its last frame, where the heard position of
// the next block, rounded down, still lies before them.
const float kSpeeds[] = {1.0f, 0.84f, 0.65f, 0.6f, 0.55f, 0.5f};
const std::size_t kBlocks[] = {64, 66, 441, 480, 1024};

TEST(Fill, MetronomeOnsetsFollowTheGridAtEverySpeedAndBlockSize) {
    const double bpm = 97.0;
    const double first = 0.37;
    const std::uint32_t bpb = 3;
    const double period = 60.0 / bpm * 48000.0;
    auto beat_frame = [&](std::int64_t b) {
        return std::llround((static_cast<double>(b) * 60.0 / bpm + first) * 48000.0);
    };
    for (float speed : kSpeeds) {
        for (std::size_t frames : kBlocks) {
            SCOPED_TRACE(testing::Message() << "speed " << speed << ", blocks of " << frames);
            Rig rig;
            rig.load(silence(48000 * 12));
            set_grid(rig.shared(), static_cast<float>(bpm), static_cast<float>(first), bpb);
            rig.shared().metronome_off.store(false);
            rig.shared().metronome_gain.store(1.0f);
            rig.shared().speed.store(speed);
            rig.shared().playing.store(true);

            // Each click mapped back to the source frame it marks, through the heard position
            // at the start of its block.
            std::vector<float> left;
            std::vector<double> heard_at;  // of each output frame
            std::uint64_t heard = 0;
            while (rig.shared().playing.load()) {
                auto out = rig.run(frames);
                for (std::size_t f = 0; f < frames; ++f) {
                    left.push_back(out[f * 2]);
                    heard_at.push_back(static_cast<double>(heard) + f * speed);
                }
                heard = rig.shared().position.load();
            }
            const std::vector<ClickRun> runs = runs_of(left);
            ASSERT_GT(runs.size(), 18u);
            // Every beat of the heard span, once, whole, in order, accented on the bar's first.
            std::int64_t b = 0;
            for (const ClickRun& r : runs) {
                ASSERT_NEAR(heard_at[r.at], static_cast<double>(beat_frame(b)), 1.0)
                    << "beat " << b;
                ASSERT_EQ(r.length, 4u) << "beat " << b << " at " << r.at;
                EXPECT_EQ(r.value, b % bpb == 0 ? 0.5f : 0.25f) << "beat " << b;
                ++b;
            }
            EXPECT_GT(static_cast<double>(beat_frame(b)), static_cast<double>(heard) - period);
        }
    }
}

// A count-in with the metronome on: its clicks at the metronome's level (it is above the
// count-in's floor of 0.4), each once, one beat apart, the last on the bar start; then the
// metronome takes over on the next beat without sounding the bar start again. (The count-in's
// clock advances by whole frames per block, so its clicks are a beat apart only to within
// half a frame per block.)
TEST(Fill, CountInThenMetronomeSoundEveryClickOnce) {
    // From mid-song the song resumes on the bar start; from the top its intro plays under the
    // last click, which falls on the first beat.
    for (const std::uint64_t from : {480000u, 0u}) {
        for (float speed : kSpeeds) {
            for (std::size_t frames : kBlocks) {
                SCOPED_TRACE(testing::Message()
                             << "from " << from << ", speed " << speed << ", blocks of " << frames);
                Rig rig;
                rig.load(silence(48000 * 20));
                rig.shared().metronome_off.store(false);
                rig.shared().metronome_gain.store(1.0f);
                rig.shared().speed.store(speed);
                count_in(rig, {120, 0.5f, 4}, from, 1);
                // One bar of 96000 count-in frames, then two seconds of the song: five clicks of
                // the count-in, then the metronome's on the four beats after the bar start.
                const auto blocks =
                    static_cast<std::size_t>((96000 + 2 * 48000 + 12000) / speed) / frames;
                const std::vector<ClickRun> runs = runs_of(play_left(rig, blocks, frames));
                ASSERT_EQ(runs.size(), 9u);
                const double beat = 24000.0 / speed;  // output frames
                // Up to half a count-in frame of rounding in every block of speed × frames.
                const double drift = beat * 0.5 / (speed * static_cast<double>(frames)) + 2.0;
                for (std::size_t i = 0; i < runs.size(); ++i) {
                    SCOPED_TRACE(testing::Message() << "click " << i << " at " << runs[i].at);
                    if (i > 0) {
                        EXPECT_NEAR(static_cast<double>(runs[i].at - runs[i - 1].at), beat, drift);
                    }
                    ASSERT_EQ(runs[i].length, 4u);
                    EXPECT_EQ(runs[i].value, i % 4 == 0 ? 0.5f : 0.25f);
                }
            }
        }
    }
}

// A first beat so far away that its beat numbers saturate: no click, no count-in, and the
// song plays.
TEST(Fill, FarAwayFirstBeatSoundsNothing) {
    for (std::uint32_t bpb : {3u, 4u}) {
        Rig rig;
        rig.load(ramp(48000 * 2));
        rig.shared().metronome_off.store(false);
        rig.shared().metronome_gain.store(1.0f);
        count_in(rig, {120, 1e19f, bpb}, 0, 1);
        auto out = rig.run(4800);
        EXPECT_FALSE(rig.state->countin.active);
        for (std::size_t f = 0; f < 4800; ++f) ASSERT_EQ(out[f * 2], static_cast<float>(f) * 1e-6f);
    }
}

TEST(Fill, UnboundedCountInSettingsStayBounded) {
    struct Case {
        std::uint32_t bars;
        std::uint32_t bpb;
        bool scheduled;
    };
    const Case cases[] = {
        {2, 0x80000000u, false},  // 2^32 clicks: does not fit
        {0xFFFFFFFFu, 2, false},
        {3, 1000000000u, true},  // three billion clicks: scheduled, a few per block
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.load(ramp(48000 * 10));
        set_grid(rig.shared(), 400, 0, c.bpb);
        rig.shared().countin_request.store(c.bars);
        rig.shared().playing.store(true);
        for (int i = 0; i < 50; ++i) rig.run(4096);
        EXPECT_EQ(rig.state->countin.active, c.scheduled) << c.bars << " x " << c.bpb;
        if (c.scheduled) {
            EXPECT_GT(rig.shared().countin_left.load(), 2999999000u);
        }
    }
}

// --- device-rate conversion -------------------------------------------------------------

TEST(Fill, ConvertsToTheDeviceRate) {
    Rig rig;
    const std::uint32_t rate = 44100;
    core::Source s;
    s.rate = rate;
    const double hz = 441.0;
    s.original.resize(rate * 2 * 2);
    for (std::size_t f = 0; f < rate * 2; ++f) {
        const float v = 0.5f * static_cast<float>(std::sin(2 * M_PI * hz * f / rate));
        s.original[f * 2] = s.original[f * 2 + 1] = v;
    }
    rig.load(std::move(s), 48000);
    ASSERT_TRUE(rig.resampler.has_value());
    EXPECT_DOUBLE_EQ(rig.resampler->step(), 0.91875);
    rig.shared().playing.store(true);
    auto left = play_left(rig, 48, 1000);  // one second at the device rate
    EXPECT_EQ(left[0], 0.0f);              // starts from the leading zeros: no click
    // The tone keeps its pitch: 441 Hz at 48 kHz is a period of 108.84 device frames.
    int crossings = 0;
    for (std::size_t f = 1000; f < 47000; ++f) crossings += (left[f - 1] < 0) != (left[f] < 0);
    EXPECT_NEAR(crossings, 2 * hz * 46000 / 48000, 2);
    float peak = 0;
    for (std::size_t f = 1000; f < 47000; ++f) peak = std::max(peak, std::fabs(left[f]));
    EXPECT_NEAR(peak, 0.5f, 0.01f);
    // The heard position is counted in source frames.
    EXPECT_NEAR(static_cast<double>(rig.shared().position.load()), 44100.0, 8.0);
}

// --- the real-time rule -------------------------------------------------------------------

std::vector<float> taken(std::span<const float> block) { return {block.begin(), block.end()}; }

// A source whose samples a decoder is still writing: all of them are there already, but only
// the frames `arrive` has published may be read.
struct Arrival {
    explicit Arrival(core::Source whole) : source(std::move(whole)) {
        arriving.count = source.is_stems ? core::kInstrumentCount : 1;
        arriving.cut = &cut;
        for (std::size_t i = 0; i < arriving.count; ++i) {
            arriving.tracks[i] = source.track(i);
            arriving.written[i] = &written[i];
        }
    }
    // The view the audio callback gets: the same samples, read only as far as they arrived.
    core::Source view() const {
        core::Source v;
        v.is_stems = source.is_stems;
        v.rate = source.rate;
        v.arriving = &arriving;
        return v;
    }
    void arrive(std::uint64_t frames) {
        for (auto& w : written) w.store(frames);
    }

    core::Source source;
    std::array<std::atomic<std::uint64_t>, core::kInstrumentCount> written{};
    std::atomic<std::uint64_t> cut{UINT64_MAX};
    core::Arriving arriving;
};

// Played while it arrives in steps of any size, a song sounds as the whole song does: a block
// that would read past what has arrived is silent and changes nothing, and the blocks that do
// play are the whole song's blocks, one for one, at speed 1 and stretched, with and without the
// conversion to the device rate.
TEST(Fill, ArrivingMaterialPlaysAsTheWholeAndWaitsForWhatIsNotThere) {
    struct Case {
        core::Source song;
        std::uint32_t device_rate;
        float speed;
    };
    Case cases[] = {{sine_stems(48000 * 3), 0, 1.0f},
                    {sine_stems(48000 * 3), 0, 0.8f},
                    {ramp(44100 * 3, 44100), 48000, 1.0f},
                    {ramp(44100 * 3, 44100), 48000, 0.6f}};
    for (Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "rate " << c.song.rate << ", speed " << c.speed);
        Rig whole;
        whole.load(c.song, c.device_rate);
        Arrival arrival(c.song);
        Rig arriving;
        arriving.load(arrival.view(), c.device_rate);
        arriving.transport.length = whole.transport.length;
        for (Rig* r : {&whole, &arriving}) {
            r->shared().speed.store(c.speed);
            r->shared().playing.store(true);
        }

        std::mt19937 rng(11);
        std::uint64_t there = 0;
        std::size_t played = 0, waited = 0;
        while (whole.shared().playing.load() && played < 2000) {
            there = std::min<std::uint64_t>(whole.transport.length, there + rng() % 4000);
            arrival.arrive(there);
            const std::uint64_t position = arriving.shared().position.load();
            const std::vector<float> got = taken(arriving.run(480));
            if (arriving.shared().waiting.load()) {
                ++waited;
                EXPECT_TRUE(std::all_of(got.begin(), got.end(), [](float v) { return v == 0.0f; }));
                EXPECT_EQ(arriving.shared().position.load(), position);
                continue;
            }
            ++played;
            const std::span<const float> want = whole.run(480);
            ASSERT_TRUE(std::equal(got.begin(), got.end(), want.begin())) << "block " << played;
            ASSERT_EQ(arriving.shared().position.load(), whole.shared().position.load());
        }
        EXPECT_GT(waited, 0u);
        EXPECT_FALSE(arriving.shared().playing.load());
        EXPECT_TRUE(arriving.shared().ended.load());
    }
}

// A seek far past what has been decoded waits there, silent, then plays what a whole song
// plays from there.
TEST(Fill, ASeekPastWhatArrivedWaitsThenPlaysThatPlace) {
    const core::Source song = sine_stems(48000 * 20);
    Arrival arrival(song);
    Rig arriving;
    arriving.load(arrival.view());
    arriving.transport.length = song.frames();
    Rig whole;
    whole.load(song);
    arrival.arrive(48000);
    for (Rig* r : {&whole, &arriving}) {
        r->shared().playing.store(true);
        r->run(512);
        r->shared().seek_request.store(48000 * 15);
        r->shared().position.store(48000 * 15);
    }
    for (int i = 0; i < 5; ++i) {
        for (float v : arriving.run(512)) ASSERT_EQ(v, 0.0f);
        EXPECT_TRUE(arriving.shared().waiting.load());
        EXPECT_EQ(arriving.shared().position.load(), 48000u * 15);
    }
    // Up to the seek target and a little past it is not yet enough to go on.
    arrival.arrive(48000 * 15 + 1024);
    arriving.run(512);
    EXPECT_TRUE(arriving.shared().waiting.load());
    arrival.arrive(48000 * 16);
    for (int i = 0; i < 20; ++i) {
        const std::vector<float> got = taken(arriving.run(512));
        EXPECT_FALSE(arriving.shared().waiting.load());
        const std::span<const float> want = whole.run(512);
        ASSERT_TRUE(std::equal(got.begin(), got.end(), want.begin())) << "block " << i;
    }
    EXPECT_EQ(arriving.shared().position.load(), 48000u * 15 + 512 * 20);
}

// Material whose decoding ended before its known length (a file that went bad since it was
// measured) ends the song where it ends.
TEST(Fill, MaterialCutShortEndsTheSongThere) {
    Arrival arrival(ramp(48000));
    Rig rig;
    rig.load(arrival.view());
    rig.transport.length = 48000;
    arrival.arrive(10000);
    arrival.cut.store(10000);
    rig.shared().playing.store(true);
    for (int i = 0; i < 30 && rig.shared().playing.load(); ++i) rig.run(512);
    EXPECT_FALSE(rig.shared().playing.load());
    EXPECT_TRUE(rig.shared().ended.load());
    EXPECT_FALSE(rig.shared().waiting.load());
    EXPECT_EQ(rig.shared().position.load(), 10000u);
}

TEST(Fill, AllocationCounterSeesAllocations) {
    if (!test::allocations_counted()) GTEST_SKIP() << "the sanitizer owns the allocator";
    const std::uint64_t before = test::thread_allocations();
    std::vector<float> v(16);
    EXPECT_EQ(v.size(), 16u);
    EXPECT_GT(test::thread_allocations(), before);
}

TEST(Fill, RendersWithoutAllocating) {
    Rig rig;
    rig.load(sine_stems(48000 * 12));
    Rig slow_resampled;
    slow_resampled.load(ramp(44100 * 12, 44100), 48000);
    Arrival arrival(sine_stems(48000 * 12));
    Rig arriving;
    arriving.load(arrival.view());
    arriving.transport.length = 48000 * 12;
    arrival.arrive(48000 * 2);
    for (Rig* r : {&rig, &slow_resampled, &arriving}) {
        r->block.resize(8192 * 2);
        set_grid(r->shared(), 97, 0.3f, 4);
        r->shared().metronome_off.store(false);
        r->shared().countin_request.store(2);
        r->shared().playing.store(true);
        r->shared().loop_a.store(48000);
        r->shared().loop_b.store(96000);
        r->shared().loop_on.store(true);
    }
    slow_resampled.shared().speed.store(0.7f);

    const std::size_t sizes[] = {0, 1, 64, 511, 512, 4096, 8192};
    if (!test::allocations_counted()) GTEST_SKIP() << "the sanitizer owns the allocator";
    const std::uint64_t before = test::thread_allocations();
    {
        for (int lap = 0; lap < 40; ++lap) {
            if (lap == 15) arrival.arrive(48000 * 12);
            for (Rig* r : {&rig, &slow_resampled, &arriving}) {
                r->run(sizes[lap % 7]);
                if (lap == 10) r->shared().speed.store(0.55f);
                if (lap == 20) r->shared().seek_request.store(100);
                if (lap == 25) r->shared().countin_cancel.store(true);
                if (lap == 30) r->shared().speed.store(1.0f);
            }
        }
    }
    EXPECT_EQ(test::thread_allocations() - before, 0u);
}

}  // namespace
}  // namespace sonterra::player
