// Songs loaded end to end: the command table over the real player thread, on songs made at
// test time, with ALSA's null device as the output.

#include "app/playback/load_song.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <thread>

#include "app/commands/json_number.h"
#include "audio/opus_write.h"
#include "audio/song.h"
#include "core/diag.h"
#include "player/overview.h"
#include "support/app_rig.h"
#include "support/library_access.h"
#include "support/live_player.h"
#include "support/null_sound.h"
#include "support/song_fixtures.h"
#include "support/wait_until.h"

namespace sonterra::app {
namespace {

namespace fs = std::filesystem;
using core::Instrument;

using test::tone;
using test::write_original;
using test::write_stem;
using test::write_stems;

// The command table over an App whose player channel the real player thread serves.
class LivePlayer : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        static const test::TempDir log_dir("live-player-log");
        core::set_diario(log_dir / "crash.log");
    }
    static std::string read_log() {
        std::ifstream in(core::diario());
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    void SetUp() override {
        fs::create_directories(instruments_);
        live_.emplace(instruments_);
    }

    // A song whose original is a sox file at `rate`.
    std::int64_t original_song(const std::string& name, double seconds, int rate) {
        const fs::path file = folder_ / (name + ".wav");
        write_original(file, seconds, rate);
        return rig().add_song(file.string(), name, "Band");
    }
    // A song with six stems in its folder and an original that may not exist.
    std::int64_t stem_song(const std::string& name, std::size_t frames, bool with_original) {
        const fs::path original = folder_ / (name + ".wav");
        if (with_original) write_original(original, 0.5, 44100);
        write_stems(instruments_ / name, frames);
        const auto id = rig().add_song(original.string(), name);
        EXPECT_TRUE(
            test::execute(rig().lib(), "UPDATE songs SET folder = ?2 WHERE id = ?1", {id, name}));
        return id;
    }
    Json load(std::int64_t id, std::uint64_t pedido) {
        return rig().ok("load_song", {{"id", id}, {"pedido", pedido}});
    }
    Json state_when(const std::function<bool(const Json&)>& done) {
        return live_->state_when(done);
    }

    test::AppRig& rig() { return live_->rig(); }
    const test::TempDir dir_{"live-player"};
    const fs::path folder_ = dir_.path();
    const fs::path instruments_ = folder_ / "instruments";
    std::optional<test::LivePlayerRig> live_;
};

TEST_F(LivePlayer, OriginalIsLoadedRecordedMatchedAndClosed) {
    const auto id = original_song("tune", 1.0, 44100);
    const Json info = load(id, 1);
    EXPECT_EQ(info["id"], id);
    EXPECT_EQ(info["title"], "tune");
    EXPECT_EQ(info["artist"], "Band");
    EXPECT_EQ(info["frames"], 44100);
    EXPECT_EQ(info["sample_rate"], 44100);
    EXPECT_EQ(info["duration_seconds"], 1.0);
    ASSERT_EQ(info["waveform"].size(), 1000u);
    double loudest = 0.0;
    for (const Json& point : info["waveform"]) loudest = std::max(loudest, point.get<double>());
    EXPECT_NEAR(loudest, 0.3, 0.01);

    // The library learnt the original's facts and loudness; the player matches it.
    auto song = rig().lib().song(id);
    ASSERT_TRUE(song && *song);
    EXPECT_EQ((*song)->duration_frames, 44100);
    EXPECT_EQ((*song)->sample_rate, 44100);
    EXPECT_TRUE((*song)->last_played.has_value());
    auto loudness = rig().lib().loudness(id);
    ASSERT_TRUE(loudness && *loudness);
    EXPECT_NEAR((*loudness)->sample_peak, 0.3f, 0.01f);
    const float expected = ganho_de_igualacao(
        rig().lib(), core::Loudness{(*loudness)->lufs, (*loudness)->sample_peak});
    EXPECT_NE(expected, 1.0f);
    EXPECT_EQ(rig().shared().match_gain.load(), expected);
    EXPECT_EQ(*rig().app->current_song.lock_anyway(), id);

    Json state = rig().ok("player_state");
    EXPECT_EQ(state["loaded"], true);
    EXPECT_EQ(state["has_instruments"], false);
    EXPECT_EQ(state["length"], 44100);
    EXPECT_EQ(state["device_sample_rate"], 44100);
    EXPECT_EQ(state["resampling"], false);
    EXPECT_EQ(state["loading_total"], 0);

    // Transport over the loaded song, stopped: the null device plays faster than real time,
    // so a running stream would move the position under the test.
    rig().ok("set_speed", {{"speed", 0.5}});
    rig().ok("seek", {{"frame", 11025}});
    rig().ok("mark_loop_a");
    rig().ok("seek", {{"frame", 33075}});
    rig().ok("mark_loop_b");
    state = state_when([](const Json& s) { return s["position"] == 33075; });
    EXPECT_EQ(state["playing"], false);
    EXPECT_EQ(state["speed"].dump(), "0.5");
    EXPECT_EQ(state["position"], 33075);
    EXPECT_EQ(state["loop_a"], 11025);
    EXPECT_EQ(state["loop_b"], 33075);
    EXPECT_EQ(state["loop_on"], true);

    // attach_window answers what is loaded and changes nothing.
    const Json attached = rig().ok("attach_window");
    EXPECT_EQ(attached, info);
    const Json after = rig().ok("player_state");
    for (const char* key : {"loaded", "position", "loop_a", "loop_b", "loop_on", "speed"}) {
        EXPECT_EQ(after[key], state[key]) << key;
    }

    rig().ok("close_song");
    state = state_when([](const Json& s) { return s["loaded"] == false; });
    EXPECT_EQ(state["loaded"], false);
    EXPECT_EQ(state["playing"], false);
    EXPECT_EQ(state["duration_seconds"], 0.0);
    EXPECT_EQ(state["device_sample_rate"], 0);
    EXPECT_EQ(state["resampling"], false);
    EXPECT_EQ(rig().ok("attach_window"), Json(nullptr));
    EXPECT_EQ(*rig().app->current_song.lock_anyway(), id);
}

TEST_F(LivePlayer, StemsPlayWithTheSavedMixThePinnedVersionAndTheGrid) {
    const auto id = stem_song("band", 24000, true);
    core::Mixer saved;
    saved.gains = {0.5f, 0.6f, 0.7f, 0.8f, 0.9f, 0.4f};
    saved.mute[0] = true;
    saved.metronome = 0.2f;
    ASSERT_TRUE(rig().lib().save_mixer(id, saved));
    ASSERT_TRUE(rig().lib().save_tempo(id, library::Tempo{96.0, 0.25, 0, {}, {}, true}));
    rig().shared().solo[3].store(true);

    const Json info = load(id, 1);
    EXPECT_EQ(info["frames"], 24000);
    EXPECT_EQ(info["sample_rate"], 48000);
    EXPECT_EQ(info["duration_seconds"], 0.5);
    // Stems tell the library nothing about the original.
    auto song = rig().lib().song(id);
    ASSERT_TRUE(song && *song);
    EXPECT_FALSE((*song)->duration_frames.has_value());

    player::Shared& s = rig().shared();
    Json faders = rig().ok("faders");
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(faders[i]["gain"], f32_number(saved.gains[i])) << i;
        EXPECT_EQ(faders[i]["muted"], i == 0);
        EXPECT_EQ(faders[i]["soloed"], false);
    }
    EXPECT_EQ(s.metronome_gain.load(), 0.2f);
    Json state = rig().ok("player_state");
    EXPECT_EQ(state["has_instruments"], true);
    EXPECT_EQ(state["has_grid"], true);
    EXPECT_EQ(state["bpm"], 96.0);
    EXPECT_EQ(state["first_beat"], 0.25);
    EXPECT_EQ(state["beat_period"], 0.625);
    EXPECT_EQ(s.beats_per_bar.load(), 1u);  // a stored 0 beats per bar

    // Mixer commands on the loaded stems.
    rig().ok("set_solo", {{"instrument", "guitar"}, {"soloed", true}});
    rig().ok("set_muted", {{"instrument", "vocals"}, {"muted", false}});
    faders = rig().ok("faders");
    EXPECT_EQ(faders[3]["soloed"], true);
    EXPECT_EQ(faders[0]["muted"], false);
    rig().ok("apply_version", {{"version", "only"}, {"instrument", "drums"}});
    faders = rig().ok("faders");
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(faders[i]["gain"], i == 1 ? 1.0 : 0.0);

    // Pinned: the next load of the song plays without drums whatever its saved mix says.
    rig().ok("set_pinned_version", {{"version", "without"}, {"instrument", "drums"}});
    s.gains[4].store(0.1f);
    load(id, 2);
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(s.gains[i].load(), i == 1 ? 0.0f : 1.0f) << i;
        EXPECT_FALSE(s.mute[i].load());
        EXPECT_FALSE(s.solo[i].load());
    }
    // The outgoing mix was the pinned version's: the song's own stays stored.
    EXPECT_EQ((*rig().lib().load_mixer(id))->gains[4], saved.gains[4]);
}

TEST_F(LivePlayer, APinnedVersionNeverReplacesASongsStoredMix) {
    const auto a = original_song("a", 0.2, 48000);
    const auto b = original_song("b", 0.2, 48000);
    core::Mixer own;
    own.gains = {0.5f, 0.6f, 0.7f, 0.8f, 0.9f, 0.4f};
    own.mute[2] = true;
    own.metronome = 0.2f;
    ASSERT_TRUE(rig().lib().save_mixer(a, own));
    const auto stored = [&](std::int64_t id) { return **rig().lib().load_mixer(id); };

    rig().ok("set_pinned_version", {{"version", "without"}, {"instrument", "vocals"}});
    load(a, 1);
    player::Shared& s = rig().shared();
    EXPECT_EQ(s.gains[0].load(), 0.0f);
    EXPECT_FALSE(s.mute[2].load());
    // Under the pin the user moves a fader and the metronome, and the page saves.
    rig().ok("set_gain", {{"instrument", "bass"}, {"gain", 0.3}});
    rig().ok("set_metronome_gain", {{"gain", 0.7}});
    rig().ok("save_mix");
    load(b, 2);
    const core::Mixer a_kept = stored(a);
    EXPECT_EQ(a_kept.gains, own.gains);
    EXPECT_EQ(a_kept.mute, own.mute);
    EXPECT_EQ(a_kept.metronome, 0.7f);  // the metronome level is the user's, pinned or not
    // A song that had no mix of its own gets none of the version's levels either.
    load(a, 3);
    const core::Mixer b_kept = stored(b);
    for (float level : b_kept.gains) EXPECT_EQ(level, 1.0f);

    // Unpinned, the song plays its own mix again, at once and at its next load.
    rig().ok("set_pinned_version", {{"version", ""}, {"instrument", nullptr}});
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(s.gains[i].load(), own.gains[i]) << i;
        EXPECT_EQ(s.mute[i].load(), own.mute[i]) << i;
    }
    load(b, 4);
    load(a, 5);
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(s.gains[i].load(), own.gains[i]) << i;
    EXPECT_EQ(s.metronome_gain.load(), 0.7f);
}

// A song loaded once loads again at once: the load answers, and the song sounds, before its
// files are decoded to their end, with what a whole load measured (the same overview, the same
// loudness-matching gain) because that is what the first load kept. Long songs, so that their
// decoding lasts far longer than the steps before the first sound: the order is the test.
TEST_F(LivePlayer, ASongLoadedBeforeSoundsBeforeItIsDecodedWithTheGainOfAWholeLoad) {
    rig().app->overviews = folder_ / "overviews";
    const std::size_t two_minutes = 48000 * 120;
    const auto stems = [&] {
        const auto id = rig().add_song((folder_ / "none.wav").string(), "long stems");
        for (Instrument i : Instrument::ALL)
            write_stem(instruments_ / "long", i, tone(two_minutes, 110.0 * (i.index() + 1), 0.1f),
                       test::kQuickOpus);
        EXPECT_TRUE(
            test::execute(rig().lib(), "UPDATE songs SET folder = 'long' WHERE id = ?1", {id}));
        return id;
    }();
    const auto original = [&] {
        const fs::path file = folder_ / "long take.opus";
        auto written = audio::opus_write::write_file(file, tone(48000 * 180, 330.0, 0.3f), 48000,
                                                     test::kQuickOpus);
        EXPECT_TRUE(written) << written.error().text();
        return rig().add_song(file.string(), "long take");
    }();
    const auto other = original_song("other", 0.2, 48000);
    std::uint64_t pedido = 0;
    for (const auto& [id, is_stems] : {std::pair{stems, true}, std::pair{original, false}}) {
        SCOPED_TRACE(is_stems ? "stems" : "original");
        const Json whole = load(id, ++pedido);
        const float gain = rig().shared().match_gain.load();
        EXPECT_NE(gain, 1.0f);
        const fs::path kept = player::overview_file(folder_ / "overviews", id, is_stems);
        ASSERT_TRUE(test::wait_until([&] { return fs::exists(kept); }, std::chrono::seconds(20)));
        std::ifstream in(kept, std::ios::binary);
        const std::string kept_bytes(std::istreambuf_iterator<char>(in), {});
        load(other, ++pedido);

        const Json quick = load(id, ++pedido);
        EXPECT_EQ(quick, whole);
        EXPECT_EQ(rig().shared().match_gain.load(), gain);
        Json state = rig().ok("player_state");
        EXPECT_LT(state["decoded"], state["length"]) << "answered once decoded to the end";
        rig().ok("play");
        state = state_when([](const Json& s) { return s["position"].get<std::uint64_t>() > 0; });
        EXPECT_LT(state["decoded"], state["length"]) << "sounded once decoded to the end";
        EXPECT_EQ(state["has_instruments"], is_stems);

        // Once it is all there it plays to its end, and what the first load kept still holds.
        state = live_->state_when([](const Json& s) { return s["ended"] == true; },
                                  std::chrono::seconds(60));
        EXPECT_EQ(state["ended"], true);
        state = state_when([](const Json& s) { return s["decoded"] == s["length"]; });
        EXPECT_EQ(state["decoded"], state["length"]);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::ifstream again(kept, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(again), {}), kept_bytes);
    }
}

TEST_F(LivePlayer, LeavingASongSavesItsMix) {
    const auto a = original_song("a", 0.2, 48000);
    const auto b = original_song("b", 0.2, 22050);
    load(a, 1);
    rig().ok("set_gain", {{"instrument", "bass"}, {"gain", 0.3}});
    rig().ok("set_muted", {{"instrument", "other"}, {"muted", true}});
    rig().ok("set_metronome_gain", {{"gain", 0.7}});
    const Json info = load(b, 2);
    EXPECT_EQ(info["sample_rate"], 22050);
    auto saved = rig().lib().load_mixer(a);
    ASSERT_TRUE(saved && *saved);
    EXPECT_EQ((*saved)->gains[2], 0.3f);
    EXPECT_TRUE((*saved)->mute[5]);
    EXPECT_EQ((*saved)->metronome, 0.7f);
    EXPECT_EQ(*rig().app->historico.lock_anyway()->entries().rbegin(), b);
    EXPECT_TRUE(rig().app->played.lock_anyway()->contains(a));
}

TEST_F(LivePlayer, ASongNeverMixedStartsFromTheFullBandAndKeepsNoOtherSongsMix) {
    const auto a = original_song("a", 0.2, 48000);
    const auto b = original_song("b", 0.2, 48000);
    const auto c = original_song("c", 0.2, 48000);
    player::Shared& s = rig().shared();
    s.master_gain.store(0.5f);
    load(a, 1);
    rig().ok("set_muted", {{"instrument", "vocals"}, {"muted", true}});
    rig().ok("set_gain", {{"instrument", "drums"}, {"gain", 0.5}});
    rig().ok("set_solo", {{"instrument", "bass"}, {"soloed", true}});
    rig().ok("set_metronome_gain", {{"gain", 0.9}});

    load(b, 2);
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(s.gains[i].load(), 1.0f) << i;
        EXPECT_FALSE(s.mute[i].load()) << i;
        EXPECT_FALSE(s.solo[i].load()) << i;
    }
    EXPECT_EQ(s.metronome_gain.load(), core::Mixer{}.metronome);
    EXPECT_EQ(s.master_gain.load(), 0.5f);  // the trim is the user's, not part of a mix

    // Leaving it stores the full band for it, and the first song keeps its own.
    load(c, 3);
    const core::Mixer b_saved = **rig().lib().load_mixer(b);
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(b_saved.gains[i], 1.0f) << i;
        EXPECT_FALSE(b_saved.mute[i]) << i;
    }
    const core::Mixer a_saved = **rig().lib().load_mixer(a);
    EXPECT_TRUE(a_saved.mute[0]);
    EXPECT_EQ(a_saved.gains[1], 0.5f);
    EXPECT_EQ(a_saved.metronome, 0.9f);

    // With a version pinned, a song never mixed plays that version, as before.
    rig().ok("set_pinned_version", {{"version", "only"}, {"instrument", "piano"}});
    const auto d = original_song("d", 0.2, 48000);
    load(d, 4);
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(s.gains[i].load(), i == 4 ? 1.0f : 0.0f) << i;
}

TEST_F(LivePlayer, OlderRequestsAreSupersededAndNeverReachThePlayer) {
    const auto a = original_song("a", 0.2, 48000);
    const auto b = original_song("b", 0.3, 48000);
    load(a, 5);
    EXPECT_EQ(rig().err("load_song", {{"id", b}, {"pedido", 4}}), "superseded");
    EXPECT_EQ(rig().ok("player_state")["length"], 9600);  // still song a
    EXPECT_EQ(*rig().app->current_song.lock_anyway(), a);
    EXPECT_EQ(load(b, 5)["id"], b);  // equal is honoured

    // Several clicks at once: the newest always loads, older ones may be superseded.
    std::vector<std::future<test::Answer>> answers;
    for (std::uint64_t pedido = 6; pedido <= 9; ++pedido) {
        answers.push_back(std::async(std::launch::async, [this, pedido, a, b] {
            return rig().invoke("load_song", {{"id", pedido % 2 ? a : b}, {"pedido", pedido}});
        }));
    }
    std::vector<test::Answer> results;
    for (auto& f : answers) results.push_back(f.get());
    for (std::size_t i = 0; i < results.size(); ++i) {
        EXPECT_TRUE(results[i].ok || results[i].result == "superseded") << results[i].result;
    }
    EXPECT_TRUE(results.back().ok) << results.back().result;
    EXPECT_EQ(rig().app->newest_request.load(), 9u);
    EXPECT_EQ(*rig().app->current_song.lock_anyway(), a);  // 9 is odd

    // After the page re-attaches, its numbering starts again at 1.
    rig().ok("attach_window");
    EXPECT_EQ(load(b, 1)["id"], b);
}

// A click that waits for the load lock is superseded by a newer one that arrives meanwhile,
// whichever of the two takes the lock first.
TEST_F(LivePlayer, ARequestWaitingForTheLoadLockIsSupersededByANewerOne) {
    const auto a = original_song("a", 0.2, 48000);
    const auto b = original_song("b", 0.3, 48000);
    auto newest_is = [&](std::uint64_t n) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (rig().app->newest_request.load() != n && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return rig().app->newest_request.load() == n;
    };
    std::future<test::Answer> older, newer;
    {
        auto held = rig().app->load_lock.lock_anyway();
        older = std::async(std::launch::async, [&] {
            return rig().invoke("load_song", {{"id", a}, {"pedido", 10}});
        });
        EXPECT_TRUE(newest_is(10));
        newer = std::async(std::launch::async, [&] {
            return rig().invoke("load_song", {{"id", b}, {"pedido", 11}});
        });
        EXPECT_TRUE(newest_is(11));
    }
    const test::Answer first = older.get(), second = newer.get();
    EXPECT_FALSE(first.ok);
    EXPECT_EQ(first.result, "superseded");
    EXPECT_TRUE(second.ok) << second.result;
    EXPECT_EQ(*rig().app->current_song.lock_anyway(), b);
    EXPECT_FALSE(rig().app->played.lock_anyway()->contains(a));  // nothing of it ran
}

TEST_F(LivePlayer, FailedLoadsAnswerTheirCodes) {
    // Player mode with the original gone.
    const auto gone = rig().add_song((folder_ / "gone.wav").string(), "gone");
    rig().ok("set_player_mode", {{"on", true}});
    EXPECT_EQ(rig().err("load_song", {{"id", gone}, {"pedido", 1}}), "original-missing");
    EXPECT_NE(read_log().find("original ausente: " + (folder_ / "gone.wav").string()),
              std::string::npos);
    rig().ok("set_player_mode", {{"on", false}});

    // Stems of different lengths (the piano one packet short), with no original to fall back on.
    for (Instrument i : Instrument::ALL) {
        write_stem(instruments_ / "uneven", i, i == Instrument::Piano ? 24000 - 960 : 24000);
    }
    const auto uneven = rig().add_song((folder_ / "uneven.wav").string(), "uneven");
    ASSERT_TRUE(
        test::execute(rig().lib(), "UPDATE songs SET folder = 'uneven' WHERE id = ?1", {uneven}));
    EXPECT_EQ(rig().err("load_song", {{"id", uneven}, {"pedido", 2}}), "load-failed");
    EXPECT_NE(read_log().find("load-failed: loading the song: the instruments have different "
                              "lengths: [24000, 24000, 24000, 24000, 23040, 24000]"),
              std::string::npos)
        << read_log();
    const Json state = rig().ok("player_state");
    EXPECT_EQ(state["loaded"], false);
    EXPECT_EQ(state["device_sample_rate"], 0);

    // Player mode plays the original even when stems exist.
    const auto both = stem_song("both", 24000, true);
    rig().ok("set_player_mode", {{"on", true}});
    const Json info = load(both, 3);
    EXPECT_EQ(info["sample_rate"], 44100);
    EXPECT_EQ(rig().ok("player_state")["has_instruments"], false);
    EXPECT_EQ((*rig().lib().song(both))->sample_rate, 44100);
}

}  // namespace
}  // namespace sonterra::app
