/*
 * Checks translator lookup and placeholder filling. A language tag picks its catalogue table, with
 * English behind it. A key found nowhere comes back as itself, from one store shared by every
 * translator and thread. t_args replaces each {name} in a single left-to-right pass.
 */
#include "i18n/translator.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "i18n/catalog.h"

namespace sonterra::i18n {
namespace {

TEST(Translator, LooksUpTheOwnLanguageThenEnglish) {
    EXPECT_EQ(Translator("pt-BR").t("lyrics.search_word"), "letra");
    // German is compared against whatever its own table holds, so this line follows catalogue
    // edits.
    EXPECT_EQ(Translator("de").t("lyrics.search_word"), TABLES().at("de").at("lyrics.search_word"));
    EXPECT_EQ(Translator("en").t("lyrics.search_word"), "lyrics");
    // A tag is used as given: only an exact catalogue tag finds its texts.
    for (const char* tag : {"", "xx", "pt-PT", "pt", "FR"}) {
        EXPECT_EQ(Translator(tag).t("lyrics.search_word"), "lyrics") << tag;
        EXPECT_EQ(Translator(tag).t("error.unexpected"), "Something went wrong") << tag;
    }
}

TEST(Translator, AKeyOnlyEnglishLacksToo) {
    // The Spanish "#many" forms exist in Spanish only; German has none and English has none.
    const std::string key = "playlist.cleared#many";
    EXPECT_EQ(Translator("es").t(key), TABLES().at("es").at(key));
    // German lacks the key and falls back to English, which lacks it as well, so the key itself is
    // returned.
    EXPECT_EQ(Translator("de").t(key), key);
}

TEST(Translator, AnUnknownKeyIsItsOwnTextTheSameEveryTime) {
    const Translator fr("fr");
    const std::string_view first = fr.t("no.such_key");
    EXPECT_EQ(first, "no.such_key");
    const std::string_view again = Translator("en").t(std::string("no.such_key"));
    // Equal pointer and size show that a fresh translator in another language returns the very
    // same stored text. That holds even though it was given a temporary string, so the view never
    // points into the caller's string.
    EXPECT_EQ(again.data(), first.data());
    EXPECT_EQ(again.size(), first.size());
    // An empty key follows the same rule and yields an empty text.
    EXPECT_EQ(fr.t(""), "");
}

TEST(Translator, ThreadsLeakingTheSameKeyShareOneText) {
    constexpr int kThreads = 8;
    std::vector<const char*> seen(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&seen, i] {
            const Translator it("it");
            for (int round = 0; round < 200; ++round) {
                const std::string key = "shared.key_" + std::to_string(round);
                const std::string_view text = it.t(key);
                // Any text other than the key ends the thread early and leaves its slot null, so
                // the assertion below reports it.
                if (text != key) return;
                // Only the last round's pointer is kept. If key_199 was stored once for everyone,
                // all eight pointers match.
                if (round == 199) seen[i] = text.data();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int i = 0; i < kThreads; ++i) {
        ASSERT_NE(seen[i], nullptr) << "thread " << i << " got another text";
        EXPECT_EQ(seen[i], seen[0]);
    }
}

// The English result is checked whole. For French the test only checks that the path went in, no
// placeholder is left, and the wording differs.
TEST(TranslatorArgs, FillsTheWindowFailureText) {
    const std::string log = "/home/ana/.local/share/sonterra/crash.log";
    EXPECT_EQ(Translator("en").t_args("startup.window_failed", {{"log", log}}),
              "Sonterra could not open its window. The details are in " + log + ".");
    const std::string fr = Translator("fr").t_args("startup.window_failed", {{"log", log}});
    EXPECT_NE(fr.find(log), std::string::npos) << fr;
    EXPECT_EQ(fr.find("{log}"), std::string::npos) << fr;
    EXPECT_NE(fr, Translator("en").t_args("startup.window_failed", {{"log", log}}));
}

TEST(TranslatorArgs, ScansTheTextOnce) {
    // Unknown keys are their own text, which lets these cases hold any text at all.
    const Translator en("en");
    const struct {
        const char* text;
        std::vector<Arg> args;
        const char* result;
    } cases[] = {
        {"in {log}.", {{"log", "L"}}, "in L."},
        {"{a}{a}{b}", {{"a", "1"}, {"b", "2"}}, "112"},
        {"keep {other} as is", {{"log", "L"}}, "keep {other} as is"},
        {"value {v} not rescanned",
         {{"v", "{v} and {w"}, {"w", "W"}},
         "value {v} and {w not rescanned"},
        {"unclosed {log and {more", {{"log", "L"}}, "unclosed {log and {more"},
        {"done {log} then {", {{"log", "L"}}, "done L then {"},
        {"empty {} name", {{"", "E"}}, "empty E name"},
        {"first {x} wins", {{"x", "1"}, {"x", "2"}}, "first 1 wins"},
        {"no placeholders", {{"x", "1"}}, "no placeholders"},
        {"close } alone {x}", {{"x", "1"}}, "close } alone 1"},
        {"{{x}}", {{"x", "1"}, {"{x", "2"}}, "2}"},
    };
    // In the last case the name runs from the first { to the first }, so "{{x}}" reads the name
    // "{x", takes "2", and keeps the trailing } as text. A filled-in value is never scanned again,
    // so "{v} and {w" stays literal.
    for (const auto& c : cases) {
        EXPECT_EQ(en.t_args(c.text, c.args), c.result) << '"' << c.text << '"';
    }
}

}  // namespace
}  // namespace sonterra::i18n
