// Playing songs through the host: loading an original and a six-stem song, the transport,
// mixer and version commands, and player_state; then, on a PulseAudio null sink, what is
// really played.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <thread>

#include "core/instrument.h"
#include "host_rig.h"
#include "support/alsa_test_env.h"
#include "support/player_state_keys.h"
#include "support/sink_recording.h"
#include "support/song_fixtures.h"
#include "support/three_tones.h"

namespace sonterra::host::e2e {
namespace {

using sonterra::test::frequency_of;
using sonterra::test::Recorder;
using sonterra::test::sounding;

using core::Instrument;

// One entry of the faders answer; its i18n_key is always "instrument." followed by the key.
Json fader(const std::string& key, double gain, bool muted, bool soloed) {
    return {{"key", key},
            {"i18n_key", "instrument." + key},
            {"gain", gain},
            {"muted", muted},
            {"soloed", soloed}};
}

// The six faders: every level `gain` except those named in `levels`.
Json faders(double gain, const std::map<std::string, double>& levels = {},
            const std::set<std::string>& muted = {}, const std::set<std::string>& soloed = {}) {
    // Built in the order of Instrument::ALL, which is the order the faders answer must have; muted
    // and soloed are true just for the keys named in those sets.
    Json all = Json::array();
    for (Instrument i : Instrument::ALL) {
        const std::string key(i.key());
        const auto level = levels.find(key);
        all.push_back(fader(key, level == levels.end() ? gain : level->second, muted.count(key) > 0,
                            soloed.count(key) > 0));
    }
    return all;
}

TEST(PlaybackE2E, LoadTransportMixerVersionsAndState) {
    Sandbox sandbox;
    install_test_model(sandbox);
    sox_tone(sandbox / "music" / "Alpha.wav", 3.0, 440);
    sox_tone(sandbox / "music" / "Beta.wav", 1.0, 550);
    Host host(sandbox);
    ASSERT_TRUE(host.listening());

    // The report's keys, in their order.
    std::vector<std::string> keys;
    // Read as ordered_json to keep the keys in the order the host wrote them, and parsed without
    // exceptions, so a malformed answer leaves keys empty and fails the comparison below instead
    // of throwing.
    const auto ordered = nlohmann::ordered_json::parse(host.raw("player_state"), nullptr, false);
    if (ordered.is_object() && ordered.contains("ok")) {
        for (const auto& [key, value] : ordered["ok"].items()) keys.push_back(key);
    }
    EXPECT_EQ(keys, std::vector<std::string>(sonterra::test::kPlayerStateKeys.begin(),
                                             sonterra::test::kPlayerStateKeys.end()));
    // Before any load every field reads zero or false, and all six faders sit at gain 1.0,
    // unmuted, unsoloed.
    Json state = host.ok("player_state");
    EXPECT_EQ(state["loaded"], false);
    EXPECT_EQ(state["length"], 0);
    EXPECT_EQ(state["position_seconds"], 0.0);
    EXPECT_EQ(state["duration_seconds"], 0.0);
    EXPECT_EQ(state["device_sample_rate"], 0);
    EXPECT_EQ(state["resampling"], false);
    EXPECT_EQ(host.ok("faders"), faders(1.0));

    ASSERT_EQ(host.ok("open_folder", {{"folder", (sandbox / "music").string()}}), 2);
    const Json items = host.ok("playlist")["items"];
    // Items come in the walk's sorted order, so Alpha is first and Beta second.
    const std::int64_t alpha = items[0]["id"], beta = items[1]["id"];
    // Written over the stems that the separation made, a tone of its own per instrument.
    ASSERT_NO_FATAL_FAILURE(sonterra::test::write_tone_stems(
        separate(host, sandbox, beta, "Beta"), {220, 440, 660, 880, 1100, 1320}, 4 * 48000));
    // Once its stems are written the song is marked separated in the list.
    EXPECT_EQ(host.ok("playlist")["items"][1]["separated"], true);

    // In player mode the original plays, at its own rate, and its length is recorded.
    ASSERT_EQ(host.ok("set_player_mode", {{"on", true}}), nullptr);
    Json info = host.ok("load_song", {{"id", alpha}, {"pedido", 1}});
    EXPECT_EQ(info["id"], alpha);
    EXPECT_EQ(info["title"], "Alpha");
    EXPECT_EQ(info["artist"], nullptr);
    EXPECT_EQ(info["frames"], 3 * 44100);
    EXPECT_EQ(info["sample_rate"], 44100);
    EXPECT_EQ(info["duration_seconds"], 3.0);
    // The waveform is sent as 1000 points, whatever the song's length.
    EXPECT_EQ(info["waveform"].size(), 1000u);
    state = host.ok("player_state");
    EXPECT_EQ(state["loaded"], true);
    EXPECT_EQ(state["has_instruments"], false);
    EXPECT_EQ(state["player_mode"], true);
    EXPECT_EQ(state["length"], 3 * 44100);
    EXPECT_EQ(state["duration_seconds"], 3.0);
    EXPECT_GT(state["device_sample_rate"].get<int>(), 0);
    // Loading records the original's length in the list, where it was unknown until now.
    EXPECT_EQ(host.ok("playlist")["items"][0]["duration_seconds"], 3.0);

    // Only the newest request loads; an equal number is honoured.
    EXPECT_EQ(host.err("load_song", {{"id", beta}, {"pedido", 0}}), "superseded");
    // Request number 1 equals the last one and is honoured, so this fails only on the id, of which
    // no song exists.
    EXPECT_EQ(host.err("load_song", {{"id", 987654}, {"pedido", 1}}), "song-missing");
    // A load without a request number is refused.
    EXPECT_NE(host.err("load_song", {{"id", beta}}), "");
    // None of the failed loads replaced the song: the length is still Alpha's 3 × 44100 frames.
    EXPECT_EQ(host.ok("player_state")["length"], 3 * 44100);

    // In the mixer the six stems play, at 48 kHz; their length is not the original's.
    ASSERT_EQ(host.ok("set_player_mode", {{"on", false}}), nullptr);
    info = host.ok("load_song", {{"id", beta}, {"pedido", 2}});
    EXPECT_EQ(info["frames"], 4 * 48000);
    EXPECT_EQ(info["sample_rate"], 48000);
    state = host.ok("player_state");
    EXPECT_EQ(state["has_instruments"], true);
    EXPECT_EQ(state["player_mode"], false);
    // The stems' four seconds at 48 kHz, 192000 frames, although the original lasts one second.
    EXPECT_EQ(state["length"], 4 * 48000);
    // The length recorded by the separation is the original's, not the stems'.
    EXPECT_EQ(host.ok("playlist")["items"][1]["duration_seconds"], 1.0);

    // Transport, while paused.
    host.ok("seek", {{"frame", 96000}});
    // 96000 frames at the stems' 48000 Hz is 2.0 seconds.
    EXPECT_EQ(host.ok("player_state")["position"], 96000);
    EXPECT_EQ(host.ok("player_state")["position_seconds"], 2.0);
    // The speed is kept between 0.5 and 1.0: 0.3 is raised to 0.5, 1.7 lowered to 1.0, and 0.75
    // stays.
    for (const auto& [asked, stored] : {std::pair{0.3, 0.5}, {1.7, 1.0}, {0.75, 0.75}}) {
        host.ok("set_speed", {{"speed", asked}});
        EXPECT_EQ(host.ok("player_state")["speed"], stored) << asked;
    }
    host.ok("seek", {{"frame", 48000}});
    host.ok("mark_loop_a");
    host.ok("seek", {{"frame", 144000}});
    host.ok("mark_loop_b");
    state = host.ok("player_state");
    // A at 48000 and B at 144000, one and three seconds in; with A before B the loop turns on by
    // itself.
    EXPECT_EQ(state["loop_a"], 48000);
    EXPECT_EQ(state["loop_b"], 144000);
    EXPECT_EQ(state["loop_on"], true);
    host.ok("clear_loop");
    state = host.ok("player_state");
    // Clearing turns the loop off but keeps the marks, as loop_b shows.
    EXPECT_EQ(state["loop_on"], false);
    EXPECT_EQ(state["loop_b"], 144000);
    // 150000 lies past B at 144000, so the new A would come after B.
    host.ok("seek", {{"frame", 150000}});
    host.ok("mark_loop_a");  // A after B: no loop
    EXPECT_EQ(host.ok("player_state")["loop_on"], false);
    host.ok("back_to_zero");
    EXPECT_EQ(host.ok("player_state")["position"], 0);

    // The live mix, and the readable errors of the mixer commands.
    host.ok("set_gain", {{"instrument", "vocals"}, {"gain", 0.25}});
    // Gains are kept between 0 and 1: bass's 1.7 is stored as 1.0, which faders() gives it by
    // default, and other's -0.2 as 0.0.
    host.ok("set_gain", {{"instrument", "bass"}, {"gain", 1.7}});
    host.ok("set_gain", {{"instrument", "other"}, {"gain", -0.2}});
    host.ok("set_muted", {{"instrument", "guitar"}, {"muted", true}});
    host.ok("set_solo", {{"instrument", "piano"}, {"soloed", true}});
    const Json live = faders(1.0, {{"vocals", 0.25}, {"other", 0.0}}, {"guitar"}, {"piano"});
    EXPECT_EQ(host.ok("faders"), live);
    // Instrument keys are matched exactly, so a capital letter makes the key unknown.
    EXPECT_EQ(host.err("set_muted", {{"instrument", "Vocals"}, {"muted", true}}),
              "unknown instrument: Vocals");
    EXPECT_EQ(host.err("set_gain", {{"instrument", "drum"}, {"gain", 0.5}}),
              "unknown instrument: drum");
    EXPECT_EQ(host.err("apply_version", {{"version", "without"}, {"instrument", nullptr}}),
              "a `without` version needs an instrument");
    EXPECT_EQ(host.err("apply_version", {{"version", "only"}, {"instrument", "kazoo"}}),
              "unknown instrument: kazoo");
    EXPECT_EQ(host.err("apply_version", {{"version", "sideways"}, {"instrument", nullptr}}),
              "unknown version: sideways");
    // None of the refused commands touched the live mix.
    EXPECT_EQ(host.ok("faders"), live);

    // Leaving a song saves its mix; coming back brings it back (solo is not saved).
    ASSERT_TRUE(host.ok("load_song", {{"id", alpha}, {"pedido", 3}}).is_object());
    // The full version puts every fader back to 1.0, unmuted and unsoloed, on Alpha.
    host.ok("apply_version", {{"version", "full"}, {"instrument", "drums"}});
    EXPECT_EQ(host.ok("faders"), faders(1.0));
    ASSERT_TRUE(host.ok("load_song", {{"id", beta}, {"pedido", 4}}).is_object());
    // Beta's mix as left, minus the piano solo, which is not saved.
    const Json saved = faders(1.0, {{"vocals", 0.25}, {"other", 0.0}}, {"guitar"});
    EXPECT_EQ(host.ok("faders"), saved);

    // Only bass: bass at 1.0 and every other fader at 0.0.
    host.ok("apply_version", {{"version", "only"}, {"instrument", "bass"}});
    EXPECT_EQ(host.ok("faders"), faders(0.0, {{"bass", 1.0}}));

    // A pinned version applies at once and to every song loaded after; unpinning brings back
    // the current song's saved mix.
    EXPECT_EQ(host.err("set_pinned_version", {{"version", "without"}, {"instrument", nullptr}}),
              "unknown version: without");
    // A pinned version is checked like an applied one: without is a known version, so the error
    // comes from the null instrument.
    EXPECT_EQ(host.err("set_pinned_version", {{"version", "only"}, {"instrument", "Bass"}}),
              "unknown instrument: Bass");
    // Pinned as version:instrument, and applied at once: drums at 0.0, the rest at 1.0.
    ASSERT_EQ(host.ok("set_pinned_version", {{"version", "without"}, {"instrument", "drums"}}),
              nullptr);
    EXPECT_EQ(host.ok("player_state")["pinned"], "without:drums");
    EXPECT_EQ(host.ok("faders"), faders(1.0, {{"drums", 0.0}}));
    // An empty version unpins, whatever the instrument, and Beta's saved mix returns.
    host.ok("set_pinned_version", {{"version", ""}, {"instrument", "drums"}});
    EXPECT_EQ(host.ok("player_state")["pinned"], "");
    EXPECT_EQ(host.ok("faders"), saved);
    host.ok("set_pinned_version", {{"version", "only"}, {"instrument", "bass"}});
    EXPECT_EQ(host.ok("player_state")["pinned"], "only:bass");
    // The pin carries over to Alpha, loaded after it was set.
    ASSERT_TRUE(host.ok("load_song", {{"id", alpha}, {"pedido", 5}}).is_object());
    EXPECT_EQ(host.ok("faders"), faders(0.0, {{"bass", 1.0}}));
    // Unpinning brings back Alpha's own mix, all at 1.0 since the full version was applied to it
    // earlier.
    host.ok("set_pinned_version", {{"version", ""}, {"instrument", nullptr}});
    EXPECT_EQ(host.ok("faders"), faders(1.0));

    host.ok("set_metronome_on", {{"on", true}});
    // The metronome gain is capped at 1.0, as with the faders.
    host.ok("set_metronome_gain", {{"gain", 1.5}});
    state = host.ok("player_state");
    EXPECT_EQ(state["metronome_on"], true);
    EXPECT_EQ(state["metronome_gain"], 1.0);
    host.ok("set_metronome_on", {{"on", false}});

    // Played to the end, the end is reported by one report only.
    host.ok("set_speed", {{"speed", 1.0}});
    host.ok("back_to_zero");
    host.ok("play");
    // state_when keeps asking for player_state until the condition holds and answers that report.
    state = host.state_when([](const Json& s) { return s["ended"] == true; });
    ASSERT_EQ(state["ended"], true);
    EXPECT_EQ(state["playing"], false);
    EXPECT_EQ(state["position"], state["length"]);
    // The end is reported once: every later report says ended is false.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(host.ok("player_state")["ended"], false);

    // Closed, nothing is loaded and no stream is open.
    ASSERT_EQ(host.ok("close_song"), nullptr);
    // Closing may not show in the next report, so this waits until loaded turns false.
    state = host.state_when([](const Json& s) { return s["loaded"] == false; });
    EXPECT_EQ(state["loaded"], false);
    EXPECT_EQ(state["length"], 0);
    EXPECT_EQ(state["duration_seconds"], 0.0);
    EXPECT_EQ(state["has_instruments"], false);
    EXPECT_EQ(state["device_sample_rate"], 0);
    EXPECT_EQ(state["resampling"], false);
}

// On a PulseAudio null sink, which consumes in real time; its monitor is recorded.
class PlaybackSoundE2E : public ::testing::Test {
  protected:
    // A failing assertion in SetUp skips the test body, so no test runs without a live sink.
    void SetUp() override {
        sink_.emplace();
        ASSERT_TRUE(sink_->running()) << sink_->failure();
    }
    // Stops the sink at the end of each test, before the fixture's members are destroyed.
    void TearDown() override { sink_.reset(); }

    std::optional<sonterra::test::PulseNullSink> sink_;
    Sandbox sandbox_;
};

TEST_F(PlaybackSoundE2E, StemsPlayInRealTimeWithoutTheMutedOneAndEndOnce) {
    // Two seconds of the three tones.
    install_test_model(sandbox_);
    // The original lasts one second, but the stems written over the separation last two seconds at
    // 48 kHz, and those are what play.
    sox_tone(sandbox_ / "music" / "Song.wav", 1.0, 300);
    Host host(sandbox_);
    ASSERT_TRUE(host.listening());
    ASSERT_EQ(host.ok("open_folder", {{"folder", (sandbox_ / "music").string()}}), 1);
    const std::int64_t id = host.ok("playlist")["items"][0]["id"];
    ASSERT_NO_FATAL_FAILURE(sonterra::test::write_tone_stems(
        separate(host, sandbox_, id, "Song"), sonterra::test::kThreeTones, 2 * 48000));
    ASSERT_EQ(host.ok("load_song", {{"id", id}, {"pedido", 1}})["frames"], 2 * 48000);
    host.ok("set_muted", {{"instrument", "drums"}, {"muted", true}});

    // The recorder must be connected to the sink's monitor before play, or the start of the song
    // would be missing from what is heard.
    Recorder recorder(sandbox_ / "stems.raw");
    ASSERT_TRUE(recorder.running());
    ASSERT_TRUE(recorder.wait_connected());
    host.ok("play");
    // The clock starts only once the position has moved, so the time the device takes to start is
    // not counted in the rate.
    Json state = host.state_when([](const Json& s) { return s["position"].get<int>() > 0; });
    const auto t0 = std::chrono::steady_clock::now();
    const auto p0 = state["position"].get<std::int64_t>();
    std::this_thread::sleep_for(800ms);
    state = host.ok("player_state");
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Frames played per second of wall time; about 800 ms should give some 38400 frames, so a rate
    // within 15% of 48000 means real time.
    const double rate = static_cast<double>(state["position"].get<std::int64_t>() - p0) / seconds;
    EXPECT_NEAR(rate, 48000.0, 48000.0 * 0.15);
    EXPECT_EQ(state["playing"], true);
    EXPECT_EQ(state["ended"], false);
    EXPECT_EQ(state["device_sample_rate"], 48000);
    EXPECT_EQ(state["resampling"], false);

    // The two-second song plays out well within the five seconds allowed.
    state = host.state_when([](const Json& s) { return s["ended"] == true; }, 5s);
    EXPECT_EQ(state["ended"], true);
    EXPECT_EQ(state["playing"], false);
    // The end shows in one report only, as in the test without sound.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(host.ok("player_state")["ended"], false);
    // Gives the last samples time to reach the monitor before the recording stops.
    std::this_thread::sleep_for(200ms);
    const std::vector<float> heard = sounding(recorder.stop());

    sonterra::test::expect_muted_drums_unheard(heard);
}

TEST_F(PlaybackSoundE2E, HalfSpeedKeepsThePitch) {
    sox_tone(sandbox_ / "music" / "a440.wav", 1.0, 440, 48000, 0.3);
    Host host(sandbox_);
    ASSERT_TRUE(host.listening());
    ASSERT_EQ(host.ok("open_folder", {{"folder", (sandbox_ / "music").string()}}), 1);
    const std::int64_t id = host.ok("playlist")["items"][0]["id"];
    // One second at 48000 Hz is 48000 frames, so the song plays at its own rate with no
    // resampling.
    ASSERT_EQ(host.ok("load_song", {{"id", id}, {"pedido", 1}})["frames"], 48000);
    host.ok("set_speed", {{"speed", 0.5}});

    Recorder recorder(sandbox_ / "half.raw");
    ASSERT_TRUE(recorder.running());
    ASSERT_TRUE(recorder.wait_connected());
    host.ok("play");
    // At half speed the one-second song lasts two seconds, within the six allowed.
    const Json state = host.state_when([](const Json& s) { return s["ended"] == true; }, 6s);
    ASSERT_EQ(state["ended"], true);
    std::this_thread::sleep_for(200ms);
    const std::vector<float> heard = sounding(recorder.stop());

    // Twice as long, at the same pitch.
    EXPECT_NEAR(static_cast<double>(heard.size()) / 48000.0, 2.0, 0.2);
    // The pitch must stay within 1% of 440 Hz even though the song plays twice as long.
    EXPECT_NEAR(frequency_of(heard), 440.0, 440.0 * 0.01);
}

}  // namespace
}  // namespace sonterra::host::e2e
