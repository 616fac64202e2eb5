// The tempo through the host: a separated song whose drums hold a known beat is measured,
// shown and handed to the player, whose count-in and metronome then follow it.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <numbers>
#include <random>
#include <thread>

#include "core/instrument.h"
#include "host_rig.h"
#include "support/alsa_test_env.h"
#include "support/sink_recording.h"

namespace sonterra::host::e2e {
namespace {

using sonterra::test::onsets;
using sonterra::test::power_at;
using sonterra::test::Recorder;

constexpr double kBpm = 96.0;
constexpr double kFirstBeat = 0.30;

// Interleaved stereo at 48 kHz: a burst of noise on every beat from `first` on, and a low kick
// under the first beat of every four-beat bar.
std::vector<float> drum_track(double bpm, double first, double seconds, double gain) {
    constexpr double kRate = 48000.0;
    const auto frames = static_cast<std::size_t>(seconds * kRate);
    std::vector<float> mono(frames, 0.0f);
    std::mt19937 gen(7);
    auto noise = [&] { return gen() / 4294967296.0 - 0.5; };
    const double beat = 60.0 / bpm;
    for (int i = 0; first + i * beat < seconds; ++i) {
        const auto at = static_cast<std::size_t>(std::llround((first + i * beat) * kRate));
        for (std::size_t k = 0; k < 1200 && at + k < frames; ++k) {
            mono[at + k] +=
                static_cast<float>(gain * 0.5 * noise() * std::exp(-(k / kRate) / 0.006));
        }
        if (i % 4 != 0) continue;
        double phase = 0.0;
        for (std::size_t k = 0; k < 14400 && at + k < frames; ++k) {
            const double t = k / kRate;
            phase += 2.0 * std::numbers::pi * (50.0 + 90.0 * std::exp(-t / 0.02)) / kRate;
            mono[at + k] += static_cast<float>(gain * 0.8 * std::sin(phase) * std::exp(-t / 0.08));
        }
    }
    std::vector<float> stereo;
    stereo.reserve(2 * frames);
    for (float v : mono) stereo.insert(stereo.end(), {v, v});
    return stereo;
}

// A host on a sandbox with the test model, and two songs in the open list: a beat that is
// separated (the test graph leaves the drums equal to the mix, and six times the mix still
// fits), and a quiet song that never is.
struct BeatSongs {
    explicit BeatSongs(Sandbox& sandbox) : sandbox(sandbox) {
        install_test_model(sandbox);
        write_audio(sandbox / "music" / "Drummer - Beat.wav",
                    drum_track(kBpm, kFirstBeat, 20.0, 0.15), 48000);
        sox_tone(sandbox / "music" / "Quiet.wav", 2.0, 330);
        host.emplace(sandbox);
        if (!host->listening()) return;
        EXPECT_EQ(host->ok("open_folder", {{"folder", (sandbox / "music").string()}}), 2);
        const Json items = host->ok("playlist")["items"];
        beat = items[0]["id"];
        quiet = items[1]["id"];
        stems = separate(*host, sandbox, beat, "Drummer - Beat");
    }

    Sandbox& sandbox;
    std::optional<Host> host;
    std::int64_t beat = 0;
    std::int64_t quiet = 0;
    fs::path stems;
};

TEST(TempoE2E, MeasuredShownPushedAndKeptWhenManual) {
    Sandbox sandbox;
    BeatSongs songs(sandbox);
    ASSERT_TRUE(songs.host && songs.host->listening());
    Host& host = *songs.host;

    EXPECT_EQ(host.err("detect_tempo", {{"id", songs.quiet}}), "no-drums");
    EXPECT_EQ(host.err("detect_tempo", {{"id", 987654}}), "song-missing");
    EXPECT_EQ(host.ok("tempo_info", {{"id", songs.beat}}), nullptr);

    ASSERT_TRUE(host.ok("load_song", {{"id", songs.beat}, {"pedido", 1}}).is_object());
    Json state = host.ok("player_state");
    EXPECT_EQ(state["has_instruments"], true);
    EXPECT_EQ(state["has_grid"], false);
    EXPECT_EQ(state["bpm"], 0.0);

    const Json measured = host.ok("detect_tempo", {{"id", songs.beat}});
    ASSERT_TRUE(measured.is_number()) << measured.dump();
    const double bpm = measured.get<double>();
    EXPECT_NEAR(bpm, kBpm, 0.1);
    const Json info = host.ok("tempo_info", {{"id", songs.beat}});
    EXPECT_EQ(info["bpm"], bpm);
    EXPECT_NEAR(info["first_beat"].get<double>(), kFirstBeat, 0.010);
    EXPECT_EQ(info["beats_per_bar"], 4);
    EXPECT_TRUE(info["stability"].is_number()) << info.dump();
    EXPECT_EQ(info["manual"], false);
    // The loaded song's grid went to the player.
    state = host.ok("player_state");
    EXPECT_EQ(state["has_grid"], true);
    EXPECT_EQ(state["bpm"], static_cast<double>(static_cast<float>(bpm)));
    EXPECT_EQ(state["first_beat"],
              static_cast<double>(static_cast<float>(info["first_beat"].get<double>())));
    EXPECT_DOUBLE_EQ(state["beat_period"].get<double>(),
                     60.0 / static_cast<double>(static_cast<float>(bpm)));

    // A manual tempo survives a new measurement, which still reaches the player.
    ASSERT_EQ(host.ok("set_tempo", {{"id", songs.beat}, {"bpm", 100.5}, {"firstBeat", 1.25}}),
              nullptr);
    EXPECT_EQ(host.ok("player_state")["bpm"], 100.5);
    EXPECT_EQ(host.ok("detect_tempo", {{"id", songs.beat}}), bpm);
    Json kept = host.ok("tempo_info", {{"id", songs.beat}});
    EXPECT_EQ(kept["bpm"], 100.5);
    EXPECT_EQ(kept["first_beat"], 1.25);
    EXPECT_EQ(kept["manual"], true);
    EXPECT_EQ(host.ok("player_state")["bpm"], static_cast<double>(static_cast<float>(bpm)));

    // Reset to measured, the next measurement replaces it.
    ASSERT_EQ(host.ok("clear_manual_tempo", {{"id", songs.beat}}), nullptr);
    kept = host.ok("tempo_info", {{"id", songs.beat}});
    EXPECT_EQ(kept["bpm"], 100.5);
    EXPECT_EQ(kept["manual"], false);
    EXPECT_EQ(host.ok("detect_tempo", {{"id", songs.beat}}), bpm);
    EXPECT_EQ(host.ok("tempo_info", {{"id", songs.beat}})["bpm"], bpm);

    // The grid is the song's: it comes back with the song.
    ASSERT_TRUE(host.ok("load_song", {{"id", songs.quiet}, {"pedido", 2}}).is_object());
    EXPECT_EQ(host.ok("player_state")["has_grid"], false);
    ASSERT_TRUE(host.ok("load_song", {{"id", songs.beat}, {"pedido", 3}}).is_object());
    EXPECT_EQ(host.ok("player_state")["bpm"], static_cast<double>(static_cast<float>(bpm)));

    // Stems without a drums stem cannot be measured.
    fs::remove(songs.stems / "drums.opus");
    EXPECT_EQ(host.err("detect_tempo", {{"id", songs.beat}}), "no-drums");
}

// On a PulseAudio null sink, which plays in real time: the clicks are recorded.
class TempoSoundE2E : public ::testing::Test {
  public:
    struct Clicks {
        std::vector<float> heard;
        std::vector<std::size_t> at;  // onsets
    };

  protected:
    void SetUp() override {
        sink_.emplace();
        ASSERT_TRUE(sink_->running()) << sink_->failure();
    }
    void TearDown() override { sink_.reset(); }

    // Plays from the start with the count-in armed, follows the count-in through player_state,
    // and records until `seconds` after it.
    Clicks count_in_and_clicks(Host& host, const std::string& name, double seconds) {
        Recorder recorder(sandbox_ / name);
        EXPECT_TRUE(recorder.running());
        EXPECT_TRUE(recorder.wait_connected());
        host.ok("back_to_zero");
        host.ok("play");
        // The count-in reports the clicks still to come, fewer and fewer, then ends.
        std::vector<int> left;
        const Json after = host.state_when(
            [&](const Json& s) {
                if (s["countin_running"] == true) {
                    if (left.empty() || left.back() != s["countin_left"]) {
                        left.push_back(s["countin_left"]);
                    }
                    return false;
                }
                return !left.empty();
            },
            8s);
        EXPECT_FALSE(left.empty()) << "no count-in was seen";
        EXPECT_TRUE(std::is_sorted(left.rbegin(), left.rend())) << ::testing::PrintToString(left);
        if (!left.empty()) {
            EXPECT_LE(left.front(), 5);
            EXPECT_GE(left.back(), 1);
        }
        EXPECT_EQ(after["countin_left"], 0);
        EXPECT_EQ(after["playing"], true);
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        host.ok("pause");
        std::this_thread::sleep_for(200ms);
        Clicks clicks;
        clicks.heard = recorder.stop();
        clicks.at = onsets(clicks.heard, 0.05f, 4800);
        return clicks;
    }

    std::optional<sonterra::test::PulseNullSink> sink_;
    Sandbox sandbox_;
};

// Clicks one beat apart: the five of a one-bar count-in, the last on the song's first beat,
// then the metronome's. Accents (1500 Hz, else 1000 Hz) mark the first beat of each bar.
// Returns the intervals that are not one beat long.
std::vector<std::size_t> check_beats(const TempoSoundE2E::Clicks& clicks, double period,
                                     std::size_t at_least) {
    const std::vector<std::size_t>& at = clicks.at;
    EXPECT_GE(at.size(), at_least) << ::testing::PrintToString(at);
    std::vector<std::size_t> off;
    for (std::size_t i = 0; i < at.size(); ++i) {
        SCOPED_TRACE("click " + std::to_string(i) + " of " + ::testing::PrintToString(at));
        if (i > 0 && std::abs((at[i] - at[i - 1]) / 48000.0 - period) > 0.005) off.push_back(i);
        if (at[i] + 1440 > clicks.heard.size()) continue;
        const std::vector<float> click(
            clicks.heard.begin() + static_cast<std::ptrdiff_t>(at[i]),
            clicks.heard.begin() + static_cast<std::ptrdiff_t>(at[i]) + 1440);
        const bool accent = power_at(click, 1500.0) > power_at(click, 1000.0);
        EXPECT_EQ(accent, i % 4 == 0);
    }
    return off;
}

// The sink plays in real time, and a loaded machine can starve the stream for a moment, which
// stretches one interval. Such a gap does not come back at the same click; a fault of the grid
// does. So an interval is wrong only when a second pass finds it wrong again.
void expect_beats(const std::function<TempoSoundE2E::Clicks(const std::string&)>& record,
                  double period, std::size_t at_least) {
    const auto first = record("first");
    const auto off = check_beats(first, period, at_least);
    if (off.empty()) return;
    const auto second = record("second");
    const auto again = check_beats(second, period, at_least);
    for (std::size_t i : off) {
        EXPECT_EQ(std::count(again.begin(), again.end(), i), 0)
            << "interval " << i << " is not " << period << " s in both passes:\n"
            << ::testing::PrintToString(first.at) << "\n"
            << ::testing::PrintToString(second.at);
    }
}

TEST_F(TempoSoundE2E, CountInAndMetronomeFollowTheGrid) {
    BeatSongs songs(sandbox_);
    ASSERT_TRUE(songs.host && songs.host->listening());
    Host& host = *songs.host;
    ASSERT_TRUE(host.ok("load_song", {{"id", songs.beat}, {"pedido", 1}}).is_object());
    const double bpm = host.ok("detect_tempo", {{"id", songs.beat}}).get<double>();
    ASSERT_NEAR(bpm, kBpm, 0.1);
    // Only the clicks are heard: every stem muted, the metronome on.
    for (core::Instrument i : core::Instrument::ALL) {
        host.ok("set_muted", {{"instrument", std::string(i.key())}, {"muted", true}});
    }
    host.ok("set_metronome_on", {{"on", true}});
    host.ok("set_metronome_gain", {{"gain", 1.0}});
    host.ok("set_count_in_bars", {{"bars", 1}});
    host.ok("set_count_in_armed", {{"on", true}});
    EXPECT_EQ(host.ok("player_state")["countin_armed"], true);

    // One bar of count-in, its last click on the first beat, then the metronome on every beat.
    expect_beats(
        [&](const std::string& pass) {
            return count_in_and_clicks(host, "measured-" + pass + ".raw", 1.5);
        },
        60.0 / bpm, 7);

    // A tempo set by hand for the loaded song is followed at once.
    ASSERT_EQ(host.ok("set_tempo", {{"id", songs.beat}, {"bpm", 120.0}, {"firstBeat", 0.5}}),
              nullptr);
    expect_beats(
        [&](const std::string& pass) {
            return count_in_and_clicks(host, "manual-" + pass + ".raw", 1.2);
        },
        0.5, 7);
}

}  // namespace
}  // namespace sonterra::host::e2e
