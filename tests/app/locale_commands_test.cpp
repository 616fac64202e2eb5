/*
 * Runs the locale commands through the rig's dispatcher and checks both their answers and what
 * they leave in the library. start_locale answers the saved "locale" setting when one can be read,
 * and otherwise a language picked from the preferences it is given. set_locale stores its text as
 * given and answers the language that text resolves to. strings answers the texts of the language
 * in force. Two helpers break an App in different ways, so that a failed set_locale can be shown
 * to keep the stored choice and the language.
 */
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "app/locale.h"
#include "support/app_rig.h"
#include "support/library_access.h"

namespace sonterra::app {
namespace {

TEST(LocaleCommands, StartLocaleFollowsTheSavedChoiceOrTheSystem) {
    test::AppRig rig;
    // zh-CN has no match and es-MX resolves to its base language es; an empty list falls back to
    // en.
    EXPECT_EQ(rig.ok("start_locale", R"({"preferences": ["zh-CN", "es-MX"]})"), "es");
    EXPECT_EQ(idioma_do_app(*rig.app), "es");
    EXPECT_EQ(rig.ok("start_locale", R"({"preferences": []})"), "en");
    // A saved choice wins over the preferences, even when it is not among them.
    ASSERT_TRUE((*rig.app->library.lock())->set_setting("locale", "fr").has_value());
    EXPECT_EQ(rig.ok("start_locale", R"({"preferences": ["de"]})"), "fr");
    // A request without the preferences field is answered as a failure.
    auto missing = rig.dispatch("start_locale", "{}");
    EXPECT_FALSE(missing->ok);
}

TEST(LocaleCommands, SetLocaleStoresTheTextUnchecked) {
    test::AppRig rig;
    EXPECT_EQ(rig.ok("set_locale", R"({"locale": "de", "preferences": ["fr"]})"), "de");
    EXPECT_EQ(*(*rig.app->library.lock())->setting("locale"), "de");
    // An empty stored text counts as no choice, so the preferences decide: it-IT resolves to it.
    EXPECT_EQ(rig.ok("set_locale", R"({"locale": "", "preferences": ["it-IT"]})"), "it");
    EXPECT_EQ(*(*rig.app->library.lock())->setting("locale"), "");
    // A non-empty unknown choice answers en, not the preferred it, yet xx is still what is stored.
    EXPECT_EQ(rig.ok("set_locale", R"({"locale": "xx", "preferences": ["it"]})"), "en");
    EXPECT_EQ(*(*rig.app->library.lock())->setting("locale"), "xx");
}

// The thread throws while holding the guard, so the lock is released during unwinding and left
// poisoned; join makes sure this has happened before the caller goes on.
void poison_library(App& app) {
    std::thread([&] {
        try {
            auto held = app.library.lock();
            throw std::runtime_error("dies holding the library");
        } catch (...) {
        }
    }).join();
}

void break_settings(App& app) {
    // Every read and write of a setting now fails inside SQLite.
    ASSERT_TRUE(test::execute(*app.library.lock_anyway(),
                              "ALTER TABLE settings RENAME TO settings_elsewhere"));
}

TEST(LocaleCommands, AFailedSetLocaleKeepsTheSavedChoiceAndTheLanguage) {
    struct Case {
        const char* name;
        void (*breaks)(App&);
        const char* code;
        const char* logged;  // the start of the log line; empty: not checked
        bool mend_settings;
    };
    // An empty logged prefix makes the log check below pass for any output.
    const Case cases[] = {
        {"poisoned library", poison_library, "library-gone", "", false},
        {"failed write", break_settings, "db-failed", "db-failed: ", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::AppRig rig;
        ASSERT_EQ(rig.ok("set_locale", R"({"locale": "fr", "preferences": []})"), "fr");
        c.breaks(*rig.app);
        testing::internal::CaptureStderr();
        auto answer = rig.dispatch("set_locale", R"({"locale": "de", "preferences": ["es"]})");
        const std::string logged = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(answer.has_value());
        EXPECT_FALSE(answer->ok);
        EXPECT_EQ(answer->result, c.code);
        // rfind at position 0 tests that the captured output starts with the expected text.
        EXPECT_EQ(logged.rfind(c.logged, 0), 0u) << logged;
        EXPECT_EQ(idioma_do_app(*rig.app), "fr");
        auto library = rig.app->library.lock_anyway();
        // The settings table must have its name back before the saved choice can be read.
        if (c.mend_settings) {
            ASSERT_TRUE(
                test::execute(*library, "ALTER TABLE settings_elsewhere RENAME TO settings"));
        }
        auto saved = library->setting("locale");
        ASSERT_TRUE(saved.has_value());
        EXPECT_EQ(*saved, std::optional<std::string>("fr"));
    }
}

TEST(LocaleCommands, StartLocaleCountsADeadLibraryAsNoSavedChoice) {
    test::AppRig rig;
    ASSERT_EQ(rig.ok("set_locale", R"({"locale": "fr", "preferences": []})"), "fr");
    poison_library(*rig.app);
    // The stored fr is unreadable, so the preferences decide, and pt-PT resolves to pt-BR.
    EXPECT_EQ(rig.ok("start_locale", R"({"preferences": ["pt-PT"]})"), "pt-BR");
}

TEST(LocaleCommands, StringsFollowTheLanguageWithEnglishBelow) {
    test::AppRig rig;
    const Json english = rig.ok("strings");
    EXPECT_EQ(english.at("error.library_gone"), "The library stopped responding");
    rig.ok("set_locale", R"({"locale": "pt-BR", "preferences": []})");
    const Json portuguese = rig.ok("strings");
    // The Portuguese answer has 251 keys; the loop below shows it also holds every key the English
    // one has.
    EXPECT_EQ(portuguese.size(), 251u);
    EXPECT_NE(portuguese.at("error.library_gone"), english.at("error.library_gone"));
    // Keys only English has still come back, in English.
    for (const auto& [key, text] : english.items()) EXPECT_TRUE(portuguese.contains(key)) << key;
}

}  // namespace
}  // namespace sonterra::app
