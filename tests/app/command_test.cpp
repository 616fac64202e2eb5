/*
 * Checks command dispatch through AppRig. Names must match exactly, and unknown ones give no
 * answer at all. Arguments are read and checked, by type, required key and a nesting limit of 64,
 * before a command touches player::Shared. Async commands run on a TaskPool worker, and a thrown
 * exception becomes a fixed failure text naming the command. Without an App the dispatcher answers
 * kNoStateText. Args gives typed values or an error text naming the key and the command.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <thread>

#include "app/app.h"
#include "app/commands/dispatcher.h"
#include "app/commands/table.h"
#include "app/commands/task_pool.h"
#include "support/app_rig.h"

namespace sonterra::app {
namespace {

using test::Answer;
using Rig = test::AppRig;

// Names are matched exactly: no case folding and no trimming. An unknown name gives an empty
// optional rather than a failed answer.
TEST(Dispatcher, NamesAreExact) {
    Rig rig;
    EXPECT_FALSE(rig.dispatch("Play").has_value());
    EXPECT_FALSE(rig.dispatch("play ").has_value());
    EXPECT_FALSE(rig.dispatch("no_such_command").has_value());
    EXPECT_TRUE(rig.dispatch("play").has_value());
}

// bass is gain index 2, as the later set_gain cases show; it is still 1.0 after both refusals.
TEST(Dispatcher, ArgumentsAreCheckedBeforeAnyEffect) {
    Rig rig;
    auto missing = rig.dispatch("set_gain", R"({"gain": 0.5})");
    ASSERT_TRUE(missing.has_value());
    EXPECT_FALSE(missing->ok);
    EXPECT_EQ(missing->result,
              "invalid args `instrument` for command `set_gain`: missing required key instrument");
    auto mistyped = rig.dispatch("set_gain", R"({"instrument": "bass", "gain": "loud"})");
    EXPECT_FALSE(mistyped->ok);
    EXPECT_EQ(mistyped->result, "invalid args `gain` for command `set_gain`: expected a number");
    EXPECT_EQ(rig.app->controls->gains[2].load(), 1.0f);
}

// Nothing may walk an argument value level by level without a bound: a body nested deeper than
// the limit is refused, also where the command would ignore it, inline or on the workers.
TEST(Dispatcher, ArgumentsNestedTooDeepAreRefusedBeforeAnyEffect) {
    Rig rig;
    // arrays(n) gives n nested lists; inside the outer object they make n + 1 levels, so
    // arrays(63) gives 64.
    auto arrays = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    // objects(n) gives n levels; for example, objects(3) is {"a":{"a":{}}}.
    auto objects = [](int levels) {
        std::string text;
        for (int i = 1; i < levels; ++i) text += R"({"a":)";
        return text + "{}" + std::string(levels - 1, '}');
    };
    struct Case {
        const char* what;
        std::string body;
        bool refused;
    };
    // The 100,000-level bodies show that the limit holds even where the deep value sits in a key
    // no command reads.
    const Case cases[] = {
        {"64 levels, the object included", R"({"ignored":)" + arrays(63) + "}", false},
        {"65 levels", R"({"ignored":)" + arrays(64) + "}", true},
        {"objects of 64 levels", objects(64), false},
        {"objects of 65 levels", objects(65), true},
        {"100,000 levels in an ignored key", R"({"ignored":)" + arrays(100000) + "}", true},
        {"a whole body of 100,000 levels", objects(100000), true},
    };
    player::Shared& s = *rig.app->controls;
    // Both commands run through every case, so the refusal does not depend on what a command reads
    // from its body.
    for (const char* command : {"pause", "saved_playlists"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(command) + ": " + c.what);
            // playing is set before each call, so a refused pause shows it had no effect by
            // leaving playing true.
            s.playing.store(true);
            auto a = rig.dispatch(command, c.body);
            ASSERT_TRUE(a.has_value());
            EXPECT_EQ(a->ok, !c.refused) << a->result;
            if (c.refused) {
                EXPECT_EQ(a->result, "invalid args for command `" + std::string(command) +
                                         "`: nested deeper than 64 levels");
                EXPECT_TRUE(s.playing.load());
            }
        }
    }
}

// Reading the arguments is linear in their text: an object of many keys the command ignores
// costs about what a list of as many numbers in one key does, where each key once compared
// itself with every key before it.
TEST(Dispatcher, ManyIgnoredKeysCostWhatAListOfTheSameSizeDoes) {
    Rig rig;
    // Each key such as "k00042":0, takes 11 bytes, the same as each number 1000000000, in the
    // list, so both bodies differ only in shape.
    constexpr int kValues = 80000;
    std::string wide = "{";
    std::string narrow = R"({"k":[)";
    for (int i = 0; i < kValues; ++i) {
        char key[16];
        std::snprintf(key, sizeof key, "\"k%05d\":0,", i);
        wide += key;              // 11 bytes a key
        narrow += "1000000000,";  // 11 bytes a number
    }
    // The last comma becomes the closing mark. narrow gains 5 bytes from {"k":[ against { and 1
    // from the extra }, which makes the 6 checked below.
    wide.back() = '}';
    narrow.back() = ']';
    narrow += '}';
    ASSERT_EQ(narrow.size(), wide.size() + 6);

    // The best of three, so that a moment of a busy machine weighs on neither side.
    auto best_time = [&](const std::string& body) {
        // Starting from the largest duration makes the first round always replace it.
        auto best = std::chrono::steady_clock::duration::max();
        for (int round = 0; round < 3; ++round) {
            const auto start = std::chrono::steady_clock::now();
            EXPECT_TRUE(rig.dispatch("saved_playlists", body)->ok);
            best = std::min(best, std::chrono::steady_clock::now() - start);
        }
        return std::chrono::duration<double>(best).count();
    };
    const double narrow_seconds = best_time(narrow);
    const double wide_seconds = best_time(wide);
    // Comparing each key with every key before it would make about 3.2 billion comparisons for
    // 80,000 keys, far beyond a factor of 10. A linear reader stays well within it despite timing
    // noise.
    EXPECT_LT(wide_seconds, 10 * narrow_seconds)
        << kValues << " keys took " << wide_seconds << " s, as many numbers in a list "
        << narrow_seconds << " s";
}

TEST(Dispatcher, AsyncCommandsRunOnTheWorkersAndAnswerOnce) {
    // The promise records the thread the async body ran on, so the test can compare it with its
    // own.
    std::promise<std::thread::id> where;
    std::vector<Command> table{
        {"slow", Kind::Async,
         [&](const Call&) -> Outcome {
             where.set_value(std::this_thread::get_id());
             return Json{{"done", true}};
         }},
        {"dies", Kind::Async, [](const Call&) -> Outcome { throw std::runtime_error("boom"); }},
        {"twice", Kind::Sync, [](const Call&) -> Outcome { return Json(1); }},
    };
    // This rig's dispatcher uses only this table instead of the application's.
    Rig rig({.table = std::move(table)});
    auto answer = rig.dispatch("slow");
    EXPECT_TRUE(answer->ok);
    EXPECT_EQ(answer->result, R"({"done":true})");
    EXPECT_NE(where.get_future().get(), std::this_thread::get_id());

    auto died = rig.dispatch("dies");
    EXPECT_FALSE(died->ok);
    // The exception's own message ("boom") does not reach the answer; only the command's name
    // does.
    EXPECT_EQ(died->result, "command dies failed");
}

TEST(Dispatcher, NoStateYet) {
    test::FakeShell shell;
    TaskPool pool(1);
    // The state getter gives a null pointer, which means no App yet. The answer comes through the
    // callback, so a promise waits for it.
    Dispatcher d(command_table(), pool, shell, [] { return std::shared_ptr<App>(); });
    std::promise<Answer> p;
    d.dispatch({"pause", "{}", [&](bool ok, std::string r) { p.set_value({ok, r}); }});
    auto a = p.get_future().get();
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.result, kNoStateText);
}

// countin_request takes count_in_bars only when a count-in is armed and a grid is set; zero bars
// still asks for 1. Without either condition it stays 0.
TEST(InlineCommands, PlayAsksForACountInOnlyWithAGrid) {
    struct Case {
        bool armed;
        bool grid;
        std::uint32_t bars;
        std::uint32_t request;
    };
    const Case cases[] = {
        {true, true, 2, 2}, {true, true, 0, 1}, {true, false, 2, 0}, {false, true, 2, 0}};
    for (const Case& c : cases) {
        // A fresh rig for each case keeps one case's atomics from reaching the next.
        Rig rig;
        player::Shared& s = *rig.app->controls;
        s.countin_armed.store(c.armed);
        s.count_in_bars.store(c.bars);
        if (c.grid) {
            s.bpm.store(120);
            s.grid_set.store(true);
        }
        EXPECT_TRUE(rig.dispatch("play")->ok);
        EXPECT_TRUE(s.playing.load());
        EXPECT_EQ(s.countin_request.load(), c.request);
    }
}

TEST(InlineCommands, PauseResumeAndGain) {
    Rig rig;
    player::Shared& s = *rig.app->controls;
    rig.dispatch("play");
    rig.dispatch("pause");
    EXPECT_FALSE(s.playing.load());
    s.countin_armed.store(true);
    s.grid_set.store(true);
    s.bpm.store(100);
    // resume starts playing without asking for a count-in, even when armed with a grid.
    rig.dispatch("resume");
    EXPECT_TRUE(s.playing.load());
    EXPECT_EQ(s.countin_request.load(), 0u);

    struct Case {
        const char* args;
        bool ok;
        std::size_t index;
        float stored;
    };
    // Gains are clamped to 0 through 1 and still answered ok: 1.7 is stored as 1.0 and -0.2 as
    // 0.0. drums, bass and piano are indices 1, 2 and 4.
    const Case cases[] = {
        {R"({"instrument": "bass", "gain": 1.7})", true, 2, 1.0f},
        {R"({"instrument": "piano", "gain": -0.2})", true, 4, 0.0f},
        {R"({"instrument": "drums", "gain": 0.5})", true, 1, 0.5f},
    };
    for (const Case& c : cases) {
        auto a = rig.dispatch("set_gain", c.args);
        EXPECT_EQ(a->ok, c.ok);
        EXPECT_EQ(s.gains[c.index].load(), c.stored);
    }
    // A misspelled instrument is refused by name, and bass keeps the 1.0 from the clamped 1.7.
    auto bad = rig.dispatch("set_gain", R"({"instrument": "bas", "gain": 0.1})");
    EXPECT_FALSE(bad->ok);
    EXPECT_EQ(bad->result, "unknown instrument: bas");
    EXPECT_EQ(s.gains[2].load(), 1.0f);
}

// Each call shows and focuses the window again; repeated calls are not merged.
TEST(InlineCommands, InterfaceProntaShowsAndFocusesEveryTime) {
    Rig rig;
    rig.dispatch("interface_pronta");
    rig.dispatch("interface_pronta");
    EXPECT_EQ(rig.shell.shows.load(), 2);
    EXPECT_EQ(rig.shell.focuses.load(), 2);
}

TEST(Args, Types) {
    const Args a("cmd", Json::parse(R"({"i": -3, "u": 18446744073709551615, "f": 2.5, "b": true,
        "s": "x", "n": null, "l": ["a", "b"], "bad": [1]})"));
    EXPECT_EQ(a.integer("i"), -3);
    // u is 2^64 - 1, beyond a signed 64-bit integer, and integer refuses 2.5 rather than
    // truncating it. non_negative takes u, but non_negative32 refuses it as too large for 32 bits.
    EXPECT_FALSE(a.integer("u").has_value());
    EXPECT_FALSE(a.integer("f").has_value());
    EXPECT_EQ(a.non_negative("u"), 18446744073709551615ull);
    EXPECT_FALSE(a.non_negative("i").has_value());
    EXPECT_FALSE(a.non_negative32("u").has_value());
    EXPECT_EQ(a.number64("i"), -3.0);
    EXPECT_EQ(a.number32("f"), 2.5f);
    EXPECT_EQ(a.boolean("b"), true);
    EXPECT_FALSE(a.boolean("i").has_value());
    EXPECT_EQ(*a.string("s"), "x");
    // optional_string allows null but not absence. null gives an empty value inside success, a
    // missing key is an error, and a number is refused.
    EXPECT_EQ(*a.optional_string("n"), std::nullopt);
    EXPECT_EQ(a.optional_string("absent").error(),
              "invalid args `absent` for command `cmd`: missing required key absent");
    EXPECT_FALSE(a.optional_string("i").has_value());
    EXPECT_EQ(*a.optional_string("s"), "x");
    EXPECT_EQ(*a.strings("l"), (std::vector<std::string>{"a", "b"}));
    // strings fails when any element is not a string, as with [1].
    EXPECT_FALSE(a.strings("bad").has_value());
}

}  // namespace
}  // namespace sonterra::app
