// The rules of the playback commands, with a stand-in for the player thread where a command
// waits for its answer.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "app/playback/historico.h"
#include "app/playback/load_song.h"
#include "app/playback/next_song.h"
#include "support/app_rig.h"
#include "support/library_access.h"
#include "support/player_state_keys.h"

namespace sonterra::app {
namespace {

using test::AppRig;
using Clock = std::chrono::system_clock;

// Serves the player's requests the way a test wants: answers Facts with `facts`, Load with
// `loaded`, counts the closes.
class FakePlayer {
  public:
    // Starts serving at once, so every request the App sends during the test finds a reader. The
    // public fields below are read by the serving thread only when a request arrives, so a test
    // may change them between commands.
    explicit FakePlayer(AppRig& rig) : rig_(rig) {
        thread_ = std::thread([this] { serve(); });
    }
    // The order matters: the App holds the last sender, so it has to go first; joining before that
    // would wait forever on a recv that never returns empty.
    ~FakePlayer() {
        rig_.app.reset();  // the last sender goes with the App, which ends serve()
        thread_.join();
    }

    // The answer to a Facts request. Empty means nothing is loaded, and the attach_window tests
    // expect a null answer in that case.
    std::optional<player::LoadedFacts> facts;
    // The answer to a Load request. It starts as a Loading failure, so a test that never sets it
    // sees a load error rather than a song.
    Result<player::LoadedFacts, player::PlayerError> loaded =
        fail(player::PlayerError{player::PlayerError::Kind::Loading, "broken"});
    // A close served between the load and the command reading the shared state.
    bool close_before_reply = false;
    // Atomic because the serving thread increments it while the test thread polls it.
    std::atomic<int> closes{0};

  private:
    // Loops until recv yields nothing, which the destructor brings about by dropping the App. Each
    // request is answered by its kind, and any kind other than Facts or Load is counted as a
    // close.
    void serve() {
        while (auto command = rig_.requests.recv()) {
            if (auto* f = std::get_if<player::PlayerCommand::Facts>(&command->request)) {
                f->reply.send(facts);
            } else if (auto* l = std::get_if<player::PlayerCommand::Load>(&command->request)) {
                // On success, fills the shared state the way a load does, so later commands that
                // read it see a song of these frames, rate and stems.
                if (loaded) {
                    rig_.shared().reset_for_load(loaded->frames, loaded->sample_rate,
                                                 loaded->stems);
                }
                // Runs after the load but before the reply, so when the command reads the shared
                // state it already shows nothing loaded. The load test relies on this to show that
                // the recorded facts come from the reply.
                if (close_before_reply) rig_.shared().reset_for_close();
                l->reply.send(loaded);
            } else {
                ++closes;
            }
        }
    }
    // Held by reference, so the rig has to outlive the FakePlayer; every test here declares the
    // rig first.
    AppRig& rig_;
    std::thread thread_;
};

player::LoadedFacts facts_of(std::uint64_t frames, std::uint32_t rate, bool stems) {
    player::LoadedFacts f;
    f.frames = frames;
    f.sample_rate = rate;
    f.duration_seconds = static_cast<double>(frames) / rate;
    f.stems = stems;
    // Every point is 0.25 except index 1, which gives the load tests one distinct value to find in
    // the JSON.
    f.waveform.assign(1000, 0.25f);
    f.waveform[1] = 0.63f;
    // -20 with a peak of 0.25 is the loudness the load test later expects to find stored for the
    // song.
    f.loudness = core::Loudness{-20.0, 0.25f};
    return f;
}

// ---- Loudness matching and the pinned version

TEST(MatchGain, FollowsTargetPeakAndSwitch) {
    // A field set to null leaves its setting row absent, so the defaults apply for that case.
    struct Case {
        const char* normalize;  // stored text, or null for no row
        const char* target;
        std::optional<core::Loudness> loudness;
        double expected;
    };
    // A NaN loudness checks that an unusable measurement falls back to unity gain.
    const double nan = std::nan("");
    // The first two rows imply a default target of -14: a -20 song needs +6 dB (about 1.995) and a
    // -8 song needs -6 dB. A -30 song would need +16 dB (about 6.31), but its 0.8 peak allows only
    // 1/0.8 = 1.25. A -60 song with a zero peak needs +46 dB and stops at the clamp, 4.0. A target
    // of "-23" gives -3 dB, and an unreadable "loud" falls back to the default. In these rows
    // "false" switches matching off while "1" leaves it on.
    const Case cases[] = {
        {nullptr, nullptr, core::Loudness{-20.0, 0.25f}, std::pow(10.0, 6.0 / 20.0)},
        {nullptr, nullptr, core::Loudness{-8.0, 0.0f}, std::pow(10.0, -6.0 / 20.0)},
        {"false", nullptr, core::Loudness{-20.0, 0.25f}, 1.0},
        {"true", nullptr, std::nullopt, 1.0},
        {nullptr, nullptr, core::Loudness{-30.0, 0.8f}, 1.25},  // the peak caps it
        {nullptr, nullptr, core::Loudness{-60.0, 0.0f}, 4.0},   // and the clamp
        {nullptr, nullptr, core::Loudness{nan, 0.5f}, 1.0},
        {nullptr, "-23", core::Loudness{-20.0, 0.1f}, std::pow(10.0, -3.0 / 20.0)},
        {nullptr, "loud", core::Loudness{-20.0, 0.1f}, std::pow(10.0, 6.0 / 20.0)},
        {"1", nullptr, core::Loudness{-20.0, 0.1f}, std::pow(10.0, 6.0 / 20.0)},
    };
    for (const Case& c : cases) {
        // A fresh rig for each case keeps one case's settings out of the next.
        AppRig rig;
        if (c.normalize) {
            ASSERT_TRUE(rig.lib().set_setting("normalize", c.normalize));
        }
        if (c.target) {
            ASSERT_TRUE(rig.lib().set_setting("loudness_target", c.target));
        }
        // The expected double is cast to float, so the check is exact equality at float precision.
        const float gain = ganho_de_igualacao(rig.lib(), c.loudness);
        EXPECT_EQ(gain, static_cast<float>(c.expected))
            << (c.normalize ? c.normalize : "-") << " " << (c.target ? c.target : "-");
    }
}

TEST(PinnedVersion, ReadsOnlyWellFormedTexts) {
    using core::Instrument;
    using core::Version;
    struct Case {
        const char* stored;
        std::optional<Version> expected;
    };
    // Only exact lowercase forms parse. "full" accepts anything after a colon. "without" and
    // "only" need exactly one known lowercase instrument. A capitalised or unknown name, a missing
    // name, a third part or an unknown kind all read as no pin.
    const Case cases[] = {
        {"", std::nullopt},
        {"full", Version::full()},
        {"full:anything else", Version::full()},
        {"fullish", std::nullopt},
        {"without:drums", Version::without(Instrument::Drums)},
        {"only:bass", Version::only(Instrument::Bass)},
        {"only:", std::nullopt},
        {"only", std::nullopt},
        {"without:Drums", std::nullopt},
        {"without:drums:x", std::nullopt},
        {"without:tuba", std::nullopt},
        {"sideways:drums", std::nullopt},
    };
    for (const Case& c : cases) {
        AppRig rig;
        // Every case stores its text. The case with no row at all is checked separately after the
        // loop.
        ASSERT_TRUE(rig.lib().set_setting("pinned_version", c.stored));
        EXPECT_EQ(versao_fixada(rig.lib()), c.expected) << c.stored;
    }
    AppRig rig;
    EXPECT_EQ(versao_fixada(rig.lib()), std::nullopt);  // no row
}

// ---- History, shuffle pool and the random pick

TEST(Historico, PushCapAndWalk) {
    // Walking an empty history returns nothing in either direction.
    Historico h;
    EXPECT_EQ(h.voltar(std::vector<std::int64_t>{1}), std::nullopt);
    EXPECT_EQ(h.avancar(std::vector<std::int64_t>{1}), std::nullopt);
    // Pushes 1..60, each twice. The repeats are dropped, and the cap of 50 removes the oldest ten.
    // That leaves 11..60, with the cursor on the last index, 49.
    for (std::int64_t id = 1; id <= 60; ++id) {
        h.acrescentar(id);
        h.acrescentar(id);  // never twice in a row
    }
    ASSERT_EQ(h.entries().size(), 50u);
    EXPECT_EQ(h.entries().front(), 11);
    EXPECT_EQ(h.cursor(), 49u);

    // Back skips entries that left the list; nothing earlier in the list leaves the cursor.
    const std::vector<std::int64_t> list{55, 57, 60};
    // With the list {55, 57, 60} and the cursor on 60 at index 49, back skips 59 and 58 to reach
    // 57 at index 46, then 55 at index 44. Nothing earlier is in the list, so the third call
    // returns nothing and the cursor stays at 44.
    EXPECT_EQ(h.voltar(list), 57);
    EXPECT_EQ(h.voltar(list), 55);
    EXPECT_EQ(h.voltar(list), std::nullopt);
    EXPECT_EQ(h.cursor(), 44u);
    // Forward from index 44 skips 56, which is not in the list, and lands on 57 at index 46.
    EXPECT_EQ(h.avancar(list), 57);
    // A push from the middle drops what followed.
    h.acrescentar(99);
    // Pushing at index 46 keeps entries 11..57, which is 47 of them, and appends 99 to make 48.
    EXPECT_EQ(h.entries().size(), 48u);
    EXPECT_EQ(h.entries().back(), 99);
    EXPECT_EQ(h.avancar(list), std::nullopt);
    // Back from 99 lands on 57 at index 46 again.
    EXPECT_EQ(h.voltar(list), 57);
    h.acrescentar(57);  // loading the song went back to: it is already the last entry kept
    EXPECT_EQ(h.entries().back(), 57);
    // The push cuts 99 away, and because 57 is already the last entry it adds nothing, leaving 47.
    EXPECT_EQ(h.entries().size(), 47u);
}

TEST(Shuffle, PoolForgetsAndStartsOver) {
    // The id 5 appears twice so the test can show that duplicates stay in the pool.
    const std::vector<std::int64_t> ids{3, 5, 8, 5};
    std::set<std::int64_t> played{5, 42};
    // The current song, 3, is never in the pool. The played set is first pruned of ids the list no
    // longer holds, so 42 goes and, with 5 played, only 8 remains.
    EXPECT_EQ(pool_do_sorteio(ids, 3, played), (std::vector<std::int64_t>{8}));
    EXPECT_EQ(played, (std::set<std::int64_t>{5}));  // 42 left the list
    played = {5, 8};
    // With 5 and 8 played the pool would be empty. The played set is cleared instead, and the pool
    // becomes every entry except the current one, duplicates included.
    EXPECT_EQ(pool_do_sorteio(ids, 3, played), (std::vector<std::int64_t>{5, 8, 5}));
    EXPECT_TRUE(played.empty());
    const std::vector<std::int64_t> only_from{3, 3};
    // When every entry is the current song there is nothing to draw, even after starting over.
    EXPECT_TRUE(pool_do_sorteio(only_from, 3, played).empty());
}

// The draw is seeded from the time it is given, so fixed times give fixed picks. A time one second
// before the epoch is accepted, and a bound of 1 can only give 0.
TEST(Shuffle, SorteioSeedsFromTheClock) {
    // Expected values worked out apart from this code (xorshift of the seed, by hand and in
    // Python).
    EXPECT_EQ(sorteio(1000, Clock::time_point{}), 761u);
    EXPECT_EQ(sorteio(1000, Clock::time_point{} - std::chrono::seconds(1)), 951u);
    const auto t = Clock::time_point{} + std::chrono::seconds(1700000000) +
                   std::chrono::nanoseconds(123456789);
    EXPECT_EQ(sorteio(7, t), 0u);
    EXPECT_EQ(sorteio(1, t), 0u);
}

// ---- next_song

struct ListRig : AppRig {
    // Songs 1..8; the open list holds `list`.
    explicit ListRig(std::vector<std::int64_t> list) {
        // Eight songs added to a fresh library get ids 1 to 8, so the lists below can name songs
        // by number.
        for (int i = 1; i <= 8; ++i) add_song("/music/" + std::to_string(i) + ".flac", "t");
        auto open = lib().open_playlist();
        EXPECT_TRUE(open.has_value());
        for (std::int64_t id : list) EXPECT_TRUE(lib().append_to_set_list(*open, id));
    }
    // Sends next_song through the command path and returns its answer; null means there is no next
    // song.
    Json next(std::int64_t from, bool forward) {
        return ok("next_song", {{"from", from}, {"forward", forward}});
    }
};

TEST(NextSong, SequentialAndRepeat) {
    struct Case {
        const char* repeat;
        bool shuffle;
        std::int64_t from;
        bool forward;
        Json expected;
    };
    const Json none(nullptr);
    // The list is {3, 5, 8}. With "off" both ends stop, and a start of 4, which is not in the
    // list, goes to the first entry forward and the last entry back. "all" wraps 8 to 3 and 3 to
    // 8. The repeat text is case-sensitive, so "ALL" acts as "off". "one" returns the starting
    // song in either direction and with shuffle on, even 4.
    const Case cases[] = {
        {"off", false, 5, true, 8},  {"off", false, 8, true, none}, {"off", false, 3, false, none},
        {"off", false, 5, false, 3}, {"off", false, 4, true, 3},    {"off", false, 4, false, 8},
        {"all", false, 8, true, 3},  {"all", false, 3, false, 8},   {"ALL", false, 8, true, none},
        {"one", false, 5, true, 5},  {"one", true, 5, false, 5},    {"one", false, 4, true, 4},
    };
    for (const Case& c : cases) {
        ListRig rig({3, 5, 8});
        ASSERT_TRUE(rig.lib().set_setting("repeat_mode", c.repeat));
        ASSERT_TRUE(rig.lib().set_setting("shuffle", c.shuffle ? "true" : "false"));
        EXPECT_EQ(rig.next(c.from, c.forward), c.expected)
            << c.repeat << " from " << c.from << (c.forward ? " forward" : " back");
    }
    // An empty list gives null even under "one".
    ListRig empty({});
    ASSERT_TRUE(empty.lib().set_setting("repeat_mode", "one"));
    EXPECT_EQ(empty.next(5, true), none);

    // One entry with shuffle on follows the sequential rule.
    ListRig single({5});
    // With a single entry the sequential rule applies despite shuffle: forward from 5 finds
    // nothing, and back from 2, which is not in the list, lands on 5. The empty history shows that
    // no draw was recorded.
    ASSERT_TRUE(single.lib().set_setting("shuffle", "true"));
    EXPECT_EQ(single.next(5, true), none);
    EXPECT_EQ(single.next(2, false), 5);
    EXPECT_TRUE(single.app->historico.lock_anyway()->entries().empty());
}

TEST(NextSong, ShuffleDrawsWithoutRepeatingAndWalksTheHistory) {
    ListRig rig({3, 5, 8});
    ASSERT_TRUE(rig.lib().set_setting("shuffle", "true"));
    App& app = *rig.app;
    // at(ns) builds a clock that always returns the epoch plus ns, so each draw is repeatable.
    // next_song takes that clock as its last argument.
    const auto at = [](long ns) {
        return [ns] { return Clock::time_point{} + std::chrono::nanoseconds(ns); };
    };
    // Seeding the history and the played set with 3 matches having just played 3 under shuffle.
    app.historico.lock_anyway()->acrescentar(3);
    app.played.lock_anyway()->insert(3);

    // From 3 with nothing else played: the pool is {5, 8}.
    std::set<std::int64_t> seen;
    // Two draws at different times must give 5 and 8 in some order. A drawn id joins the played
    // set, which removes it from the pool, and each draw is also pushed onto the history.
    for (long ns : {0L, 2L}) {
        auto picked = next_song(app, 3, true, at(ns));
        ASSERT_TRUE(picked.has_value());
        ASSERT_TRUE(picked->is_number_integer());
        const std::int64_t id = picked->get<std::int64_t>();
        EXPECT_TRUE(id == 5 || id == 8) << id;
        EXPECT_FALSE(seen.contains(id)) << "drawn twice: " << id;
        seen.insert(id);
        EXPECT_EQ(app.historico.lock_anyway()->entries().back(), id);
    }
    EXPECT_EQ(*app.played.lock_anyway(), (std::set<std::int64_t>{3, 5, 8}));
    // The history is now 3, first, second, with the cursor on second.
    const auto second = app.historico.lock_anyway()->entries().back();
    const auto first = app.historico.lock_anyway()->entries()[1];

    // Back walks the history, forward replays it before drawing anew.
    EXPECT_EQ(*next_song(app, second, false, at(0)), first);
    EXPECT_EQ(*next_song(app, first, false, at(0)), 3);
    EXPECT_EQ(*next_song(app, 3, false, at(0)), Json(nullptr));
    EXPECT_EQ(*next_song(app, 3, true, at(0)), first);
    EXPECT_EQ(*next_song(app, first, true, at(0)), second);

    // Everything played: the set starts over and the pick is anything but the current song.
    auto fresh = next_song(app, second, true, at(0));
    ASSERT_TRUE(fresh.has_value());
    EXPECT_NE(fresh->get<std::int64_t>(), second);
    EXPECT_EQ(app.played.lock_anyway()->size(), 1u);

    // Every entry is the current song: the pick is that song.
    ListRig same({5, 5});
    ASSERT_TRUE(same.lib().set_setting("shuffle", "true"));
    // The pool is empty even after starting over, and the test expects the current song itself as
    // the answer.
    EXPECT_EQ(*next_song(*same.app, 5, true, at(0)), 5);
}

TEST(NextSong, PoisonedLocks) {
    ListRig rig({3, 5, 8});
    ASSERT_TRUE(rig.lib().set_setting("shuffle", "true"));
    // Under shuffle a poisoned played lock or a poisoned history lock reports player-gone, while a
    // poisoned library reports library-gone.
    test::poison(rig.app->played);
    EXPECT_EQ(rig.err("next_song", {{"from", 3}, {"forward", true}}), "player-gone");
    test::poison(rig.app->historico);
    EXPECT_EQ(rig.err("next_song", {{"from", 3}, {"forward", false}}), "player-gone");
    test::poison(rig.app->library);
    EXPECT_EQ(rig.err("next_song", {{"from", 3}, {"forward", true}}), "library-gone");
}

// ---- Settings commands

TEST(SettingsCommands, StoreTheirTextsAndLiveValues) {
    struct Case {
        const char* command;
        Json args;
        const char* key;
        const char* stored;
    };
    // Values are clamped before they are stored: bars to 1..8, master gain to 0.1..1, volume to
    // 0..1 and balance to -1..1. An unknown repeat mode such as "ALL" is stored as "off".
    // countin_armed stores "1" or "0", while the other flags store "true" or "false".
    const Case cases[] = {
        {"set_count_in_bars", {{"bars", 0}}, "count_in_bars", "1"},
        {"set_count_in_bars", {{"bars", 12}}, "count_in_bars", "8"},
        {"set_count_in_bars", {{"bars", 3}}, "count_in_bars", "3"},
        {"set_count_in_armed", {{"on", true}}, "countin_armed", "1"},
        {"set_count_in_armed", {{"on", false}}, "countin_armed", "0"},
        {"set_master_gain", {{"gain", 0}}, "master_gain", "0.1"},
        {"set_master_gain", {{"gain", 2}}, "master_gain", "1"},
        {"set_master_gain", {{"gain", 0.63}}, "master_gain", "0.63"},
        {"set_volume", {{"position", 0.5}}, "volume", "0.5"},
        {"set_volume", {{"position", -1}}, "volume", "0"},
        {"set_balance", {{"position", -3}}, "balance", "-1"},
        {"set_balance", {{"position", 0.25}}, "balance", "0.25"},
        {"set_normalize", {{"on", false}}, "normalize", "false"},
        {"set_normalize", {{"on", true}}, "normalize", "true"},
        {"set_repeat_mode", {{"mode", "all"}}, "repeat_mode", "all"},
        {"set_repeat_mode", {{"mode", "one"}}, "repeat_mode", "one"},
        {"set_repeat_mode", {{"mode", "ALL"}}, "repeat_mode", "off"},
        {"set_shuffle", {{"on", true}}, "shuffle", "true"},
        {"set_player_mode", {{"on", false}}, "player_mode", "false"},
        {"set_mixer_open", {{"open", false}}, "mixer_open", "false"},
        {"set_versions_open", {{"open", true}}, "versions_open", "true"},
    };
    for (const Case& c : cases) {
        AppRig rig;
        // Every setter answers null on success.
        EXPECT_EQ(rig.ok(c.command, c.args), Json(nullptr));
        EXPECT_EQ(rig.setting(c.key), c.stored) << c.command << " " << c.args.dump();
    }

    AppRig rig;
    player::Shared& s = rig.shared();
    // The clamped values also reach the shared player state at once: 12 bars become 8, gain 0
    // becomes 0.1 and balance -3 becomes -1.
    rig.ok("set_count_in_bars", {{"bars", 12}});
    rig.ok("set_master_gain", {{"gain", 0}});
    rig.ok("set_volume", {{"position", 0.5}});
    rig.ok("set_balance", {{"position", -3}});
    rig.ok("set_count_in_armed", {{"on", true}});
    EXPECT_EQ(s.count_in_bars.load(), 8u);
    EXPECT_EQ(s.master_gain.load(), 0.1f);
    EXPECT_EQ(s.volume.load(), 0.5f);
    EXPECT_EQ(s.balance.load(), -1.0f);
    EXPECT_TRUE(s.countin_armed.load());

    // The copies that player_state reports follow their settings.
    rig.ok("set_repeat_mode", {{"mode", "one"}});
    rig.ok("set_shuffle", {{"on", true}});
    rig.ok("set_player_mode", {{"on", true}});
    Json state = rig.ok("player_state");
    EXPECT_EQ(state["repeat_mode"], "one");
    EXPECT_EQ(state["shuffle"], true);
    EXPECT_EQ(state["player_mode"], true);

    // The panels read their defaults on a fresh library, and only "true"/"false".
    AppRig fresh;
    // With no rows, mixer_open reads true and versions_open reads false. A stored "1" is neither
    // "true" nor "false", so the default true still stands.
    EXPECT_EQ(fresh.ok("mixer_open"), true);
    EXPECT_EQ(fresh.ok("versions_open"), false);
    ASSERT_TRUE(fresh.lib().set_setting("mixer_open", "1"));
    EXPECT_EQ(fresh.ok("mixer_open"), true);
    ASSERT_TRUE(fresh.lib().set_setting("mixer_open", "false"));
    EXPECT_EQ(fresh.ok("mixer_open"), false);
}

TEST(SettingsCommands, ShuffleOnForgetsWhatWasPlayed) {
    AppRig rig;
    rig.app->played.lock_anyway()->insert(4);
    rig.ok("set_shuffle", {{"on", false}});
    // Only turning shuffle on clears the played set; turning it off keeps what was played.
    EXPECT_EQ(rig.app->played.lock_anyway()->size(), 1u);
    rig.ok("set_shuffle", {{"on", true}});
    EXPECT_TRUE(rig.app->played.lock_anyway()->empty());
}

TEST(SettingsCommands, NormalizeRecomputesTheCurrentSongsGain) {
    AppRig rig;
    player::Shared& s = rig.shared();
    s.match_gain.store(3.0f);
    // No song has been current, so there is no loudness to match, and the stale 3.0 is replaced by
    // unity.
    rig.ok("set_normalize", {{"on", true}});
    EXPECT_EQ(s.match_gain.load(), 1.0f);  // no song ever loaded

    const auto id = rig.add_song("/music/a.flac", "A");
    // For -20 with a peak of 0.5, the default target gives +6 dB, about 1.995. That is below the
    // peak's cap of 1/0.5 = 2, so the uncapped gain is expected.
    ASSERT_TRUE(rig.lib().set_loudness(id, -20.0, 0.5f));
    *rig.app->current_song.lock_anyway() = id;
    rig.ok("set_normalize", {{"on", true}});
    EXPECT_EQ(s.match_gain.load(), static_cast<float>(std::pow(10.0, 6.0 / 20.0)));
    // Turning normalize off puts the gain back to unity.
    rig.ok("set_normalize", {{"on", false}});
    EXPECT_EQ(s.match_gain.load(), 1.0f);
}

TEST(SettingsCommands, FailuresKeepOrDropTheLiveValue) {
    AppRig rig;
    // With the library lock poisoned each command fails with library-gone, but the live effects
    // differ. The volume reaches the shared state before the write fails, while the match gain and
    // the repeat-mode copy keep their earlier values.
    test::poison(rig.app->library);
    EXPECT_EQ(rig.err("set_volume", {{"position", 0.25}}), "library-gone");
    EXPECT_EQ(rig.shared().volume.load(), 0.25f);  // heard now, lost at the next start
    rig.shared().match_gain.store(2.0f);
    EXPECT_EQ(rig.err("set_normalize", {{"on", false}}), "library-gone");
    EXPECT_EQ(rig.shared().match_gain.load(), 2.0f);
    EXPECT_EQ(rig.err("set_repeat_mode", {{"mode", "all"}}), "library-gone");
    EXPECT_EQ(rig.ok("player_state")["repeat_mode"], "off");
    // Reading a panel flag needs the library too.
    EXPECT_EQ(rig.err("mixer_open"), "library-gone");

    // A write the database refuses: "db-failed", and the copy is left alone.
    AppRig refused;
    // A trigger that aborts every insert into settings makes the database refuse the writes while
    // the library itself stays reachable.
    ASSERT_TRUE(test::execute(
        refused.lib(),
        "CREATE TRIGGER no_settings BEFORE INSERT ON settings BEGIN SELECT RAISE(ABORT, 'no'); "
        "END"));
    EXPECT_EQ(refused.err("set_shuffle", {{"on", true}}), "db-failed");
    // The shuffle copy stays false after the refused write. The balance, like the volume above, is
    // already live.
    EXPECT_EQ(refused.ok("player_state")["shuffle"], false);
    EXPECT_EQ(refused.err("set_balance", {{"position", 0.5}}), "db-failed");
    EXPECT_EQ(refused.shared().balance.load(), 0.5f);
    EXPECT_EQ(refused.err("set_versions_open", {{"open", true}}), "db-failed");
}

// ---- Transport

TEST(Transport, SeekLoopSpeedAndCountIn) {
    AppRig rig;
    player::Shared& s = rig.shared();
    // A length of 5000 frames gives the loop checks below an end to compare with.
    s.length.store(5000);
    rig.ok("seek", {{"frame", 1000}});
    EXPECT_EQ(s.seek_request.load(), 1000);
    EXPECT_EQ(s.position.load(), 1000u);
    // The command passes the frame on as asked; clamping to the length is left to the callback.
    rig.ok("seek", {{"frame", 99999}});  // past the end: the callback clamps it
    EXPECT_EQ(s.seek_request.load(), 99999);
    // A frame the request cell cannot hold still asks for the end, not for nothing.
    rig.ok("seek", {{"frame", std::numeric_limits<std::uint64_t>::max()}});
    EXPECT_EQ(s.seek_request.load(), std::numeric_limits<std::int64_t>::max());
    // A negative frame is rejected.
    EXPECT_NE(rig.err("seek", {{"frame", -1}}), "");
    rig.ok("back_to_zero");
    EXPECT_EQ(s.seek_request.load(), 0);
    EXPECT_EQ(s.position.load(), 0u);

    // A at 1000 with B at 500: off; B at 3000: on; B beyond the length: off.
    s.loop_b.store(500);
    s.position.store(1000);
    rig.ok("mark_loop_a");
    EXPECT_EQ(s.loop_a.load(), 1000u);
    EXPECT_FALSE(s.loop_on.load());
    s.position.store(3000);
    rig.ok("mark_loop_b");
    EXPECT_TRUE(s.loop_on.load());
    // Clearing turns the loop off but keeps both marks, so a later A before the old B turns it on
    // again.
    rig.ok("clear_loop");
    EXPECT_FALSE(s.loop_on.load());
    EXPECT_EQ(s.loop_b.load(), 3000u);
    s.position.store(200);
    rig.ok("mark_loop_a");  // before the old B: on again
    EXPECT_TRUE(s.loop_on.load());
    // B equal to the length, 5000, counts as inside; 6000 is past it.
    s.position.store(5000);  // B on the song's last frame: on
    rig.ok("mark_loop_b");
    EXPECT_TRUE(s.loop_on.load());
    s.position.store(6000);
    rig.ok("mark_loop_b");
    EXPECT_FALSE(s.loop_on.load());

    // Speeds are clamped to 0.5..1.0: 0.3 becomes 0.5, 1.7 becomes 1.0, and 0.75 is kept.
    const std::pair<double, float> speeds[] = {{0.3, 0.5f}, {1.7, 1.0f}, {0.75, 0.75f}};
    for (auto [asked, stored] : speeds) {
        rig.ok("set_speed", {{"speed", asked}});
        EXPECT_EQ(s.speed.load(), stored);
    }
    rig.ok("cancel_count_in");
    EXPECT_TRUE(s.countin_cancel.load());
}

TEST(Transport, CloseSendsAndReturns) {
    AppRig rig;
    {
        FakePlayer player(rig);
        *rig.app->current_song.lock_anyway() = 7;
        // close_song answers once the request is sent. The loop below waits for the serving thread
        // to count it, and the block ends before the FakePlayer destructor drops the App.
        EXPECT_EQ(rig.ok("close_song"), Json(nullptr));
        EXPECT_EQ(*rig.app->current_song.lock_anyway(), 7);  // a close keeps the current song
        while (player.closes.load() == 0) std::this_thread::yield();
    }
    // The player thread is gone now.
    AppRig gone;
    // The test expects player-gone once the rig's receiver has been replaced by an empty one, so
    // that nothing reads the App's requests.
    gone.requests = core::Receiver<player::PlayerCommand>();
    EXPECT_EQ(gone.err("close_song"), "player-gone");
    AppRig poisoned;
    // A poisoned player lock gives the same code.
    test::poison(poisoned.app->player);
    EXPECT_EQ(poisoned.err("close_song"), "player-gone");
}

// ---- Mixer and versions

TEST(Mixer, FlagsVersionsAndTheirTexts) {
    AppRig rig;
    player::Shared& s = rig.shared();
    // Bass is index 2 and piano is index 4, following the fader order vocals, drums, bass, guitar,
    // piano, other.
    rig.ok("set_muted", {{"instrument", "bass"}, {"muted", true}});
    rig.ok("set_solo", {{"instrument", "piano"}, {"soloed", true}});
    EXPECT_TRUE(s.mute[2].load());
    EXPECT_TRUE(s.solo[4].load());

    struct Failure {
        const char* command;
        Json args;
        const char* text;
    };
    // Instrument and version names are lowercase only. "without" and "only" need an instrument.
    // The instrument key must be present even when its value is null. set_pinned_version rejects a
    // bare "without".
    const Failure failures[] = {
        {"set_muted", {{"instrument", "Vocals"}, {"muted", true}}, "unknown instrument: Vocals"},
        {"set_solo", {{"instrument", "tuba"}, {"soloed", true}}, "unknown instrument: tuba"},
        {"apply_version",
         {{"version", "without"}, {"instrument", nullptr}},
         "a `without` version needs an instrument"},
        {"apply_version",
         {{"version", "only"}, {"instrument", nullptr}},
         "an `only` version needs an instrument"},
        // The page always sends null; a missing key ends the command before any effect.
        {"apply_version",
         {{"version", "full"}},
         "invalid args `instrument` for command `apply_version`: missing required key instrument"},
        {"set_pinned_version",
         {{"version", "full"}},
         "invalid args `instrument` for command `set_pinned_version`: missing required key "
         "instrument"},
        {"apply_version",
         {{"version", "only"}, {"instrument", "kazoo"}},
         "unknown instrument: kazoo"},
        {"apply_version", {{"version", "Full"}, {"instrument", nullptr}}, "unknown version: Full"},
        {"set_pinned_version",
         {{"version", "without"}, {"instrument", nullptr}},
         "unknown version: without"},
        {"set_pinned_version",
         {{"version", "only"}, {"instrument", "Bass"}},
         "unknown instrument: Bass"},
        {"set_pinned_version",
         {{"version", "half"}, {"instrument", "bass"}},
         "unknown version: half"},
    };
    for (const Failure& f : failures) {
        EXPECT_EQ(rig.err(f.command, f.args), f.text) << f.command << " " << f.args.dump();
    }
    // None of the failed commands touched the earlier mute or the absent pin.
    EXPECT_TRUE(s.mute[0].load() == false && s.mute[2].load());  // nothing changed
    EXPECT_EQ(rig.setting("pinned_version"), std::nullopt);

    s.metronome_gain.store(0.3f);
    // Applying a version sets all six gains, clears every mute and solo, and leaves the metronome
    // level alone.
    rig.ok("apply_version", {{"version", "only"}, {"instrument", "bass"}});
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(s.gains[i].load(), i == 2 ? 1.0f : 0.0f);
        EXPECT_FALSE(s.mute[i].load());
        EXPECT_FALSE(s.solo[i].load());
    }
    EXPECT_EQ(s.metronome_gain.load(), 0.3f);
    // A full version ignores the instrument, so any text there is accepted.
    rig.ok("apply_version", {{"version", "full"}, {"instrument", "not even a key"}});
    EXPECT_EQ(s.gains[0].load(), 1.0f);

    rig.ok("set_metronome_on", {{"on", true}});
    EXPECT_FALSE(s.metronome_off.load());
    rig.ok("set_metronome_gain", {{"gain", 2}});
    // The metronome gain is clamped to at most 1.
    EXPECT_EQ(s.metronome_gain.load(), 1.0f);
}

TEST(Mixer, FadersListTheSixInOrder) {
    AppRig rig;
    // Each fader object holds key, i18n_key, gain, muted and soloed in that order, so the test can
    // compare whole dumps.
    const Json fresh = rig.ok("faders");
    ASSERT_EQ(fresh.size(), 6u);
    const char* keys[] = {"vocals", "drums", "bass", "guitar", "piano", "other"};
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(fresh[i].dump(), std::string(R"({"key":")") + keys[i] +
                                       R"(","i18n_key":"instrument.)" + keys[i] +
                                       R"(","gain":1.0,"muted":false,"soloed":false})");
    }
    rig.ok("set_gain", {{"instrument", "drums"}, {"gain", 0.63}});
    rig.ok("set_solo", {{"instrument", "other"}, {"soloed", true}});
    const Json changed = rig.ok("faders");
    // The stored float gain of 0.63 dumps as the text "0.63".
    EXPECT_EQ(changed[1]["gain"].dump(), "0.63");
    EXPECT_EQ(changed[5]["soloed"], true);
}

TEST(Mixer, PinningAppliesAtOnceAndUnpinningRestoresTheSavedMix) {
    AppRig rig;
    player::Shared& s = rig.shared();
    const auto id = rig.add_song("/music/a.flac", "A");
    core::Mixer saved;
    // Distinct gains and one mute let a restored mix be told apart from any version's gains.
    saved.gains = {0.5f, 0.4f, 0.3f, 0.2f, 0.1f, 0.9f};
    saved.mute[3] = true;
    ASSERT_TRUE(rig.lib().save_mixer(id, saved));
    *rig.app->current_song.lock_anyway() = id;

    // Pinning applies to the current song at once: without drums zeroes index 1 and sets the other
    // five to 1.
    rig.ok("set_pinned_version", {{"version", "without"}, {"instrument", "drums"}});
    EXPECT_EQ(rig.setting("pinned_version"), "without:drums");
    EXPECT_EQ(rig.ok("player_state")["pinned"], "without:drums");
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(s.gains[i].load(), i == 1 ? 0.0f : 1.0f);

    // An empty version unpins, ignoring the instrument, and reloads the current song's saved mix,
    // mute included.
    rig.ok("set_pinned_version", {{"version", ""}, {"instrument", "bass"}});
    EXPECT_EQ(rig.setting("pinned_version"), "");
    EXPECT_EQ(rig.ok("player_state")["pinned"], "");
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(s.gains[i].load(), saved.gains[i]);
    EXPECT_TRUE(s.mute[3].load());

    rig.ok("set_pinned_version", {{"version", "full"}, {"instrument", nullptr}});
    EXPECT_EQ(rig.setting("pinned_version"), "full");
    // Pinning full clears the saved mute as well.
    EXPECT_FALSE(s.mute[3].load());

    // save_mix writes the live mix for the current song (under a pin only the metronome level,
    // the six being the version's), and answers null without one.
    s.gains[0].store(0.7f);
    s.metronome_gain.store(0.3f);
    EXPECT_EQ(rig.ok("save_mix"), Json(nullptr));
    // Under the pin only the metronome level of 0.3 was written. The gains stay as saved even
    // though gain 0 is live at 0.7.
    EXPECT_EQ((*rig.lib().load_mixer(id))->gains, saved.gains);
    EXPECT_EQ((*rig.lib().load_mixer(id))->metronome, 0.3f);
    rig.ok("set_pinned_version", {{"version", ""}, {"instrument", nullptr}});
    s.gains[0].store(0.7f);
    EXPECT_EQ(rig.ok("save_mix"), Json(nullptr));
    // Once unpinned, the live 0.7 is saved.
    EXPECT_EQ((*rig.lib().load_mixer(id))->gains[0], 0.7f);
    *rig.app->current_song.lock_anyway() = std::nullopt;
    // With no current song, save_mix still answers null.
    EXPECT_EQ(rig.ok("save_mix"), Json(nullptr));
}

// ---- player_state

TEST(PlayerState, KeysInOrderAndEndedOnce) {
    AppRig rig;
    const Json empty = rig.ok("player_state");
    // The keys are compared by position, so the state object must list them exactly in the order
    // of kPlayerStateKeys.
    ASSERT_EQ(empty.size(), test::kPlayerStateKeys.size());
    std::size_t i = 0;
    for (auto it = empty.begin(); it != empty.end(); ++it, ++i) {
        EXPECT_EQ(it.key(), test::kPlayerStateKeys[i]);
    }
    EXPECT_EQ(empty["loaded"], false);
    EXPECT_EQ(empty["duration_seconds"], 0.0);
    EXPECT_EQ(empty["position_seconds"], 0.0);
    // On a fresh rig the metronome gain reads 0.4.
    EXPECT_EQ(empty["metronome_gain"].dump(), "0.4");
    EXPECT_EQ(empty["repeat_mode"], "off");

    player::Shared& s = rig.shared();
    // ended is reported once: the first read clears it, so the second state shows false.
    s.ended.store(true);
    EXPECT_EQ(rig.ok("player_state")["ended"], true);
    EXPECT_EQ(rig.ok("player_state")["ended"], false);

    // A poisoned prefs lock does not fail the command; the setting copies read as empty texts and
    // false.
    test::poison(rig.app->prefs);
    const Json poisoned = rig.ok("player_state");
    EXPECT_EQ(poisoned["repeat_mode"], "");
    EXPECT_EQ(poisoned["pinned"], "");
    EXPECT_EQ(poisoned["shuffle"], false);
}

// library.db replaced while the program runs: the first write the commands try finds it, fails,
// and from then on the page is told, without the library's lock.
TEST(PlayerState, TellsThatTheLibraryFileWasReplaced) {
    // The library lives in a file on disk, so the test can replace that file.
    AppRig rig(test::RigOptions{.library_file = true});
    EXPECT_EQ(rig.ok("player_state")["library_replaced"], false);
    {
        // Opens a second library at backup.db and closes it when the block ends, before the rename
        // moves it over the live path.
        auto backup = library::Library::open(rig.dir / "backup.db");
        ASSERT_TRUE(backup.has_value());
    }
    std::filesystem::rename(rig.dir / "backup.db", rig.library_path());
    EXPECT_EQ(rig.ok("player_state")["library_replaced"], false);  // not looked at before a write

    // The first write finds the replaced file and fails with db-failed.
    EXPECT_EQ(rig.err("save_playlist", {{"name", "Gig"}}), "db-failed");
    // Asking while holding the library lock shows that player_state reads this flag without that
    // lock.
    auto held = rig.app->library.lock_anyway();
    EXPECT_EQ(rig.ok("player_state")["library_replaced"], true);
}

TEST(PlayerState, GridAndRates) {
    struct Case {
        float bpm;
        float first_beat;
        std::uint32_t beats;
        bool set;
        bool has_grid;
        double period;
    };
    // 120 bpm gives a beat period of 60/120 = 0.5 s. A bpm of 450, a negative first beat, zero
    // beats per bar or an unset grid each mean no grid, and bpm, first beat and period are then
    // reported as zeros.
    const Case cases[] = {
        {120, 0.5f, 4, true, true, 0.5},  {450, 0.5f, 4, true, false, 0},
        {120, -0.25f, 4, true, false, 0}, {120, 0, 0, true, false, 0},
        {120, 0, 4, false, false, 0},
    };
    for (const Case& c : cases) {
        AppRig rig;
        player::Shared& s = rig.shared();
        s.bpm.store(c.bpm);
        s.first_beat.store(c.first_beat);
        s.beats_per_bar.store(c.beats);
        s.grid_set.store(c.set);
        const Json state = rig.ok("player_state");
        EXPECT_EQ(state["has_grid"], c.has_grid) << c.bpm;
        EXPECT_EQ(state["bpm"], c.has_grid ? 120.0 : 0.0);
        EXPECT_EQ(state["first_beat"], c.has_grid ? 0.5 : 0.0);
        EXPECT_EQ(state["beat_period"], c.period);
    }

    AppRig rig;
    player::Shared& s = rig.shared();
    // 96000 frames at 48000 Hz last 2.0 s, and position 24000 is 0.5 s. The device runs at 44100,
    // which differs from the stream rate, so resampling is reported.
    s.reset_for_load(96000, 48000, true);
    s.device_rate.store(44100);
    s.position.store(24000);
    Json state = rig.ok("player_state");
    EXPECT_EQ(state["device_sample_rate"], 44100);
    EXPECT_EQ(state["resampling"], true);
    EXPECT_EQ(state["position_seconds"], 0.5);
    EXPECT_EQ(state["duration_seconds"], 2.0);
    // After a close the rate cell still holds the last stream's rate; no stream is open.
    s.reset_for_close();
    state = rig.ok("player_state");
    EXPECT_EQ(state["loaded"], false);
    // With nothing loaded, both the device rate and resampling read as off.
    EXPECT_EQ(state["device_sample_rate"], 0);
    EXPECT_EQ(state["resampling"], false);
}

// ---- load_song against a stand-in player

TEST(LoadSong, RecordsTheOriginalsFactsFromTheReplyItself) {
    struct Case {
        bool stems;
        bool close_before_reply;
        bool recorded;
    };
    // The original's frames and rate are recorded only for a song without stems, and they are
    // taken from the Load reply. A close served before the reply does not stop them being
    // recorded. With stems nothing is recorded, close or not.
    const Case cases[] = {
        {false, false, true}, {true, false, false}, {true, true, false}, {false, true, true}};
    for (const Case& c : cases) {
        AppRig rig;
        const auto id = rig.add_song("/music/a.flac", "A", "Band");
        FakePlayer player(rig);
        // Stems use 96000 frames at 48000, the original 88200 at 44100, so the stored values show
        // which facts were recorded.
        player.loaded = facts_of(c.stems ? 96000 : 88200, c.stems ? 48000 : 44100, c.stems);
        player.close_before_reply = c.close_before_reply;
        const Json info = rig.ok("load_song", {{"id", id}, {"pedido", 1}});
        EXPECT_EQ(info["frames"], c.stems ? 96000 : 88200);
        auto song = rig.lib().song(id);
        ASSERT_TRUE(song && *song);
        EXPECT_EQ((*song)->duration_frames.has_value(), c.recorded)
            << "stems " << c.stems << " close " << c.close_before_reply;
        if (c.recorded) {
            EXPECT_EQ((*song)->duration_frames, 88200);
            EXPECT_EQ((*song)->sample_rate, 44100);
        }
        // Every load marks the song as played and stores the loudness from the reply.
        EXPECT_TRUE((*song)->last_played.has_value());
        EXPECT_EQ(*rig.lib().loudness(id), (library::Loudness{-20.0, 0.25f}));
    }
}

TEST(LoadSong, SongInfoAndFailures) {
    AppRig rig;
    const auto id = rig.add_song("/music/a.flac", "Title");
    FakePlayer player(rig);
    player.loaded = facts_of(4800, 48000, true);
    // A NaN waveform point has to come out as JSON null.
    player.loaded->waveform[2] = std::nanf("");
    const Json info = rig.ok("load_song", {{"id", id}, {"pedido", 3}});
    const std::string text = info.dump();
    // The fields before the waveform come in a fixed order; 4800 frames at 48000 Hz give 0.1 s.
    EXPECT_EQ(text.substr(0, text.find("\"waveform\"")),
              R"({"id":)" + std::to_string(id) +
                  R"(,"title":"Title","artist":null,"frames":4800,"sample_rate":48000,)"
                  R"("duration_seconds":0.1,)");
    EXPECT_EQ(info["waveform"].size(), 1000u);
    EXPECT_EQ(info["waveform"][1].dump(), "0.63");
    EXPECT_TRUE(info["waveform"][2].is_null());
    EXPECT_EQ(*rig.app->current_song.lock_anyway(), id);

    // The player's codes pass through unchanged; the current song stays what it was.
    player.loaded =
        fail(player::PlayerError{player::PlayerError::Kind::MissingOriginal, "/gone.mp3"});
    const auto other = rig.add_song("/music/b.flac", "B");
    EXPECT_EQ(rig.err("load_song", {{"id", other}, {"pedido", 4}}), "original-missing");
    EXPECT_EQ(*rig.app->current_song.lock_anyway(), id);
    // An equal request number is honoured, a lower one is superseded.
    player.loaded = fail(player::PlayerError{player::PlayerError::Kind::Loading, "broken"});
    // A pedido equal to the newest one, 4, is still sent. A lower one, 2, is answered as
    // superseded.
    EXPECT_EQ(rig.err("load_song", {{"id", other}, {"pedido", 4}}), "load-failed");
    EXPECT_EQ(rig.err("load_song", {{"id", other}, {"pedido", 2}}), "superseded");
    EXPECT_NE(rig.err("load_song", {{"id", other}}), "superseded");  // no pedido: bad args

    // attach_window answers the loaded song from the player's facts and resets the number.
    player.facts = facts_of(4800, 48000, true);
    const Json attached = rig.ok("attach_window");
    EXPECT_EQ(attached["id"], id);
    EXPECT_EQ(attached["title"], "Title");
    EXPECT_EQ(rig.app->newest_request.load(), 0u);
    player.loaded = facts_of(4800, 48000, true);
    // After the reset, pedido 1 is no longer lower than the newest number.
    EXPECT_EQ(rig.ok("load_song", {{"id", id}, {"pedido", 1}})["id"], id);
    player.facts = std::nullopt;  // closed: nothing loaded, the current song still set
    EXPECT_EQ(rig.ok("attach_window"), Json(nullptr));
    // With the song's row deleted, attach_window answers null even though the player reports a
    // loaded song.
    ASSERT_TRUE(test::execute(rig.lib(), "DELETE FROM songs WHERE id = ?1", {id}));
    player.facts = facts_of(4800, 48000, true);
    EXPECT_EQ(rig.ok("attach_window"), Json(nullptr));
}

TEST(LoadSong, AttachWindowBeforeAnyLoadAsksNoPlayer) {
    AppRig rig;  // nobody serves the channel: asking would hang
    // With no current song, attach_window answers null and resets the request number without
    // sending anything.
    rig.app->newest_request.store(57);
    EXPECT_EQ(rig.ok("attach_window"), Json(nullptr));
    EXPECT_EQ(rig.app->newest_request.load(), 0u);
    *rig.app->current_song.lock_anyway() = 1;
    // Once a song is current it has to ask, and with the receiver replaced the answer is
    // player-gone.
    rig.requests = core::Receiver<player::PlayerCommand>();
    EXPECT_EQ(rig.err("attach_window"), "player-gone");
}

TEST(LoadSong, MissingSongStillCountsAsPlayedAndSavesTheOutgoingMix) {
    AppRig rig;
    const auto outgoing = rig.add_song("/music/a.flac", "A");
    *rig.app->current_song.lock_anyway() = outgoing;
    rig.shared().gains[4].store(0.2f);
    rig.shared().mute[4].store(true);
    // Id 99 is not in the library, yet the failed load still records it in the played set and the
    // history. The outgoing song's live mix is saved too.
    EXPECT_EQ(rig.err("load_song", {{"id", 99}, {"pedido", 1}}), "song-missing");
    EXPECT_TRUE(rig.app->played.lock_anyway()->contains(99));
    EXPECT_EQ(rig.app->historico.lock_anyway()->entries(), (std::vector<std::int64_t>{99}));
    auto saved = rig.lib().load_mixer(outgoing);
    ASSERT_TRUE(saved && *saved);
    EXPECT_EQ((*saved)->gains[4], 0.2f);
    EXPECT_TRUE((*saved)->mute[4]);

    // Optional locks poisoned are skipped; the library and the load lock are not optional.
    test::poison(rig.app->played);
    test::poison(rig.app->historico);
    test::poison(rig.app->current_song);
    EXPECT_EQ(rig.err("load_song", {{"id", 98}, {"pedido", 1}}), "song-missing");
    test::poison(rig.app->library);
    EXPECT_EQ(rig.err("load_song", {{"id", 98}, {"pedido", 1}}), "library-gone");
    test::poison(rig.app->load_lock);
    EXPECT_EQ(rig.err("load_song", {{"id", 98}, {"pedido", 1}}), "player-gone");
}

}  // namespace
}  // namespace sonterra::app
