// What the loaded songs really sound like: the player thread plays into a PulseAudio null
// sink, which consumes in real time, and the sink's monitor is recorded with parec.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "audio/opus_write.h"
#include "audio/song.h"
#include "support/alsa_test_env.h"
#include "support/app_rig.h"
#include "support/library_access.h"
#include "support/sink_recording.h"

extern char** environ;

namespace sonterra::app {
namespace {

namespace fs = std::filesystem;
using core::Instrument;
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
        auto [ctx, crx] = core::channel<player::Controls>(1);
        auto [rtx, rrx] = core::channel<player::PlayerCommand>();
        thread_ = std::thread(player::spawn_player, std::move(ctx), std::move(rrx),
                              std::string(platform::kDefaultDevice));
        auto controls = crx.recv();
        ASSERT_TRUE(controls.has_value());
        rig_ = std::make_unique<test::AppRig>(test::RigOptions{
            .instruments = folder_ / "instruments", .controls = *controls, .player = rtx});
    }
    void TearDown() override {
        rig_.reset();
        if (thread_.joinable()) thread_.join();
        test::use_null_alsa();  // the tests after these open the null device again
    }

    // Polls player_state until `done` holds or the time runs out; the last report.
    Json state_when(const std::function<bool(const Json&)>& done,
                    std::chrono::milliseconds limit = 10s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        Json state = rig_->ok("player_state");
        while (!done(state) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(2ms);
            state = rig_->ok("player_state");
        }
        return state;
    }

    test::PulseNullSink server_;
    const test::TempDir dir_{"playback-sound"};
    const fs::path folder_ = dir_.path();
    std::thread thread_;
    std::unique_ptr<test::AppRig> rig_;
};

TEST_F(RealTimeSound, StemsPlayInRealTimeWithoutTheMutedOneAndEndOnce) {
    // Stems of 2 s: vocals 220 Hz, drums 440 Hz, bass 660 Hz, the others silent.
    const fs::path stems = folder_ / "instruments" / "song";
    fs::create_directories(stems);
    for (Instrument i : Instrument::ALL) {
        const double hz = i.index() < 3 ? 220.0 * (i.index() + 1) : 0.0;
        std::vector<float> s(96000 * 2);
        for (std::size_t f = 0; f < 96000; ++f) {
            s[f * 2] = s[f * 2 + 1] =
                0.2f * static_cast<float>(std::sin(2 * M_PI * hz * f / 48000));
        }
        ASSERT_TRUE(audio::opus_write::write_file(stems / audio::stem_file_name(i), s, 48000,
                                                  audio::OpusSettings{}));
    }
    const auto id = rig_->add_song((folder_ / "gone.wav").string(), "song");
    ASSERT_TRUE(test::execute(rig_->lib(), "UPDATE songs SET folder = 'song' WHERE id = ?1", {id}));
    ASSERT_EQ(rig_->ok("load_song", {{"id", id}, {"pedido", 1}})["frames"], 96000);
    rig_->ok("set_muted", {{"instrument", "drums"}, {"muted", true}});

    Recorder recorder(folder_ / "stems.raw");
    ASSERT_TRUE(recorder.running());
    std::this_thread::sleep_for(300ms);  // parec connects
    rig_->ok("play");
    Json state = state_when([](const Json& s) { return s["position"].get<std::uint64_t>() > 0; });
    const auto t0 = std::chrono::steady_clock::now();
    const auto p0 = state["position"].get<std::uint64_t>();
    std::this_thread::sleep_for(800ms);
    state = rig_->ok("player_state");
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double rate = (state["position"].get<std::uint64_t>() - p0) / seconds;
    EXPECT_NEAR(rate, 48000.0, 48000.0 * 0.15);
    EXPECT_EQ(state["ended"], false);

    // The end is reported by exactly one report.
    state = state_when([](const Json& s) { return s["ended"] == true; });
    EXPECT_EQ(state["ended"], true);
    EXPECT_EQ(state["playing"], false);
    EXPECT_EQ(rig_->ok("player_state")["ended"], false);
    std::this_thread::sleep_for(200ms);
    const std::vector<float> heard = sounding(recorder.stop());

    ASSERT_GT(heard.size(), 48000u) << "too little was recorded";
    const double vocals = power_at(heard, 220.0), drums = power_at(heard, 440.0),
                 bass = power_at(heard, 660.0);
    EXPECT_GT(vocals, 1e-4);
    EXPECT_GT(bass, 1e-4);
    EXPECT_LT(drums, vocals * 1e-3) << "the muted drums sound";
}

TEST_F(RealTimeSound, HalfSpeedKeepsThePitch) {
    const fs::path file = folder_ / "a440.wav";
    const std::string cmd =
        "sox -R -q -n -r 48000 -c 2 '" + file.string() + "' synth 1 sine 440 vol 0.3";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const auto id = rig_->add_song(file.string(), "a440");
    ASSERT_EQ(rig_->ok("load_song", {{"id", id}, {"pedido", 1}})["sample_rate"], 48000);
    rig_->ok("set_speed", {{"speed", 0.5}});

    Recorder recorder(folder_ / "slow.raw");
    ASSERT_TRUE(recorder.running());
    std::this_thread::sleep_for(300ms);
    rig_->ok("play");
    Json state = state_when([](const Json& s) { return s["position"].get<std::uint64_t>() > 0; });
    const auto t0 = std::chrono::steady_clock::now();
    const auto p0 = state["position"].get<std::uint64_t>();
    std::this_thread::sleep_for(800ms);
    state = rig_->ok("player_state");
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

}  // namespace
}  // namespace sonterra::app
