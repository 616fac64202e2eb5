// What the loaded songs really sound like: the player thread plays into a PulseAudio null
// sink, which consumes in real time, and the sink's monitor is recorded with parec.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include "audio/import.h"
#include "core/instrument.h"
#include "support/alsa_test_env.h"
#include "support/app_rig.h"
#include "support/library_access.h"
#include "support/live_player.h"
#include "support/sink_recording.h"
#include "support/song_fixtures.h"
#include "support/three_tones.h"

namespace sonterra::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::frequency_of;
using test::power_at;
using test::Recorder;
using test::sounding;

class RealTimeSound : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(server_.running()) << server_.failure();
        fs::create_directories(folder_ / "instruments");
        live_.emplace(folder_ / "instruments");
    }
    void TearDown() override {
        live_.reset();
        test::use_null_alsa();  // the tests after these open the null device again
    }

    Json state_when(const std::function<bool(const Json&)>& done,
                    std::chrono::milliseconds limit = 10s) {
        return live_->state_when(done, limit);
    }
    test::AppRig& rig() { return live_->rig(); }

    test::PulseNullSink server_;
    const test::TempDir dir_{"playback-sound"};
    const fs::path folder_ = dir_.path();
    std::optional<test::LivePlayerRig> live_;
};

TEST_F(RealTimeSound, StemsPlayInRealTimeWithoutTheMutedOneAndEndOnce) {
    // Two seconds of the three tones.
    ASSERT_NO_FATAL_FAILURE(
        test::write_tone_stems(folder_ / "instruments" / "song", test::kThreeTones, 96000));
    const auto id = rig().add_song((folder_ / "gone.wav").string(), "song");
    ASSERT_TRUE(test::execute(rig().lib(), "UPDATE songs SET folder = 'song' WHERE id = ?1", {id}));
    ASSERT_EQ(rig().ok("load_song", {{"id", id}, {"pedido", 1}})["frames"], 96000);
    rig().ok("set_muted", {{"instrument", "drums"}, {"muted", true}});

    Recorder recorder(folder_ / "stems.raw");
    ASSERT_TRUE(recorder.running());
    std::this_thread::sleep_for(300ms);  // parec connects
    rig().ok("play");
    Json state = state_when([](const Json& s) { return s["position"].get<std::uint64_t>() > 0; });
    const auto t0 = std::chrono::steady_clock::now();
    const auto p0 = state["position"].get<std::uint64_t>();
    std::this_thread::sleep_for(800ms);
    state = rig().ok("player_state");
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double rate = (state["position"].get<std::uint64_t>() - p0) / seconds;
    EXPECT_NEAR(rate, 48000.0, 48000.0 * 0.15);
    EXPECT_EQ(state["ended"], false);

    // The end is reported by exactly one report.
    state = state_when([](const Json& s) { return s["ended"] == true; });
    EXPECT_EQ(state["ended"], true);
    EXPECT_EQ(state["playing"], false);
    EXPECT_EQ(rig().ok("player_state")["ended"], false);
    std::this_thread::sleep_for(200ms);
    const std::vector<float> heard = sounding(recorder.stop());

    test::expect_muted_drums_unheard(heard);
}

TEST_F(RealTimeSound, HalfSpeedKeepsThePitch) {
    const fs::path file = folder_ / "a440.wav";
    const std::string cmd =
        "sox -R -q -n -r 48000 -c 2 '" + file.string() + "' synth 1 sine 440 vol 0.3";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const auto id = rig().add_song(file.string(), "a440");
    ASSERT_EQ(rig().ok("load_song", {{"id", id}, {"pedido", 1}})["sample_rate"], 48000);
    rig().ok("set_speed", {{"speed", 0.5}});

    Recorder recorder(folder_ / "slow.raw");
    ASSERT_TRUE(recorder.running());
    std::this_thread::sleep_for(300ms);
    rig().ok("play");
    Json state = state_when([](const Json& s) { return s["position"].get<std::uint64_t>() > 0; });
    const auto t0 = std::chrono::steady_clock::now();
    const auto p0 = state["position"].get<std::uint64_t>();
    std::this_thread::sleep_for(800ms);
    state = rig().ok("player_state");
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_NEAR((state["position"].get<std::uint64_t>() - p0) / seconds, 24000.0, 24000.0 * 0.15);
    state = state_when([](const Json& s) { return s["ended"] == true; });
    EXPECT_EQ(state["ended"], true);
    std::this_thread::sleep_for(200ms);
    const std::vector<float> heard = sounding(recorder.stop());

    // One second of song at half speed lasts about two.
    EXPECT_NEAR(heard.size() / 48000.0, 2.0, 0.25);
    EXPECT_NEAR(frequency_of(heard), 440.0, 440.0 * 0.02);
    EXPECT_GT(power_at(heard, 440.0), 100 * power_at(heard, 220.0));
}

// The pitch of `heard` period by period, from its upward zero crossings (placed between
// samples), each the median of the nine periods around it, so that the one odd period where
// two stretches of sound meet does not count.
std::vector<double> pitch(const std::vector<float>& heard) {
    std::vector<double> crossings;
    for (std::size_t i = 1; i < heard.size(); ++i) {
        if (heard[i - 1] < 0.0f && heard[i] >= 0.0f)
            crossings.push_back((i - 1) + heard[i - 1] / (heard[i - 1] - heard[i]));
    }
    std::vector<double> each;
    for (std::size_t k = 1; k < crossings.size(); ++k)
        each.push_back(48000.0 / (crossings[k] - crossings[k - 1]));
    std::vector<double> out;
    for (std::size_t k = 4; k + 4 < each.size(); ++k) {
        std::vector<double> around(each.begin() + k - 4, each.begin() + k + 5);
        std::nth_element(around.begin(), around.begin() + 4, around.end());
        out.push_back(around[4]);
    }
    return out;
}

// "Switch now" of a song whose stems were made while its original played: the original plays
// on until the stems can go on from the moment heard, and they go on from there, playing. A
// sweep rising 200 Hz a second through the song shows any part heard twice as a fall in pitch.
TEST_F(RealTimeSound, SwitchingToTheStemsGoesOnFromTheMomentHeardWithoutARepeat) {
    const fs::path original = folder_ / "sweep.wav";
    const fs::path sweep48 = folder_ / "sweep48.wav";
    for (const auto& [file, rate] : {std::pair{original, 44100}, std::pair{sweep48, 48000}}) {
        const std::string cmd = "sox -R -q -n -r " + std::to_string(rate) + " -c 2 '" +
                                file.string() + "' synth 6 sine 200-1400 vol 0.3";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
    const auto id = rig().add_song(original.string(), "sweep");
    ASSERT_EQ(rig().ok("load_song", {{"id", id}, {"pedido", 1}})["sample_rate"], 44100);

    Recorder recorder(folder_ / "switch.raw");
    ASSERT_TRUE(recorder.running());
    ASSERT_TRUE(recorder.wait_connected());
    rig().ok("play");
    Json state =
        state_when([](const Json& s) { return s["position"].get<std::uint64_t>() > 88200; });
    ASSERT_EQ(state["playing"], true);

    // Its stems come: the sweep in the vocals, the rest silent.
    auto sweep = audio::import::decode_file(sweep48);
    ASSERT_TRUE(sweep) << sweep.error().text();
    for (core::Instrument i : core::Instrument::ALL) {
        ASSERT_NO_FATAL_FAILURE(test::write_stem(
            folder_ / "instruments" / "sweep", i,
            i == core::Instrument::Vocals ? sweep->samples
                                          : std::vector<float>(sweep->samples.size(), 0.0f)));
    }
    ASSERT_TRUE(
        test::execute(rig().lib(), "UPDATE songs SET folder = 'sweep' WHERE id = ?1", {id}));
    const std::uint64_t before = rig().ok("player_state")["position"].get<std::uint64_t>();
    const Json info = rig().ok("load_song", {{"id", id}, {"pedido", 2}, {"continuar", true}});
    EXPECT_EQ(info["sample_rate"], 48000);
    state = rig().ok("player_state");
    EXPECT_EQ(state["has_instruments"], true);
    EXPECT_EQ(state["playing"], true);
    const double at = state["position"].get<std::uint64_t>() / 48000.0;
    EXPECT_GE(at, before / 44100.0) << "the stems went back";
    EXPECT_LT(at, before / 44100.0 + 2.0);

    state = state_when([](const Json& s) { return s["ended"] == true; });
    EXPECT_EQ(state["ended"], true);
    std::this_thread::sleep_for(200ms);
    const std::vector<double> heard = pitch(sounding(recorder.stop()));
    ASSERT_GT(heard.size(), 3000u) << "too little was heard";
    EXPECT_LT(heard.front(), 300.0);
    EXPECT_GT(heard.back(), 1300.0);
    // 2 Hz is 10 ms of the sweep.
    double highest = 0.0;
    for (std::size_t k = 0; k < heard.size(); ++k) {
        EXPECT_GT(heard[k], highest - 2.0) << "heard again at " << highest << " Hz";
        highest = std::max(highest, heard[k]);
    }
}

}  // namespace
}  // namespace sonterra::app
