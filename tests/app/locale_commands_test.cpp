#include <gtest/gtest.h>

#include "app/locale.h"
#include "app_rig.h"

namespace sonterra::app {
namespace {

TEST(LocaleCommands, StartLocaleFollowsTheSavedChoiceOrTheSystem) {
    test::AppRig rig;
    EXPECT_EQ(rig.ok("start_locale", R"({"preferences": ["zh-CN", "es-MX"]})"), "es");
    EXPECT_EQ(idioma_do_app(*rig.app), "es");
    EXPECT_EQ(rig.ok("start_locale", R"({"preferences": []})"), "en");
    ASSERT_TRUE((*rig.app->library.lock())->set_setting("locale", "fr").has_value());
    EXPECT_EQ(rig.ok("start_locale", R"({"preferences": ["de"]})"), "fr");
    auto missing = rig.invoke("start_locale", "{}");
    EXPECT_FALSE(missing->ok);
}

TEST(LocaleCommands, SetLocaleStoresTheTextUnchecked) {
    test::AppRig rig;
    EXPECT_EQ(rig.ok("set_locale", R"({"locale": "de", "preferences": ["fr"]})"), "de");
    EXPECT_EQ(*(*rig.app->library.lock())->setting("locale"), "de");
    EXPECT_EQ(rig.ok("set_locale", R"({"locale": "", "preferences": ["it-IT"]})"), "it");
    EXPECT_EQ(*(*rig.app->library.lock())->setting("locale"), "");
    EXPECT_EQ(rig.ok("set_locale", R"({"locale": "xx", "preferences": ["it"]})"), "en");
    EXPECT_EQ(*(*rig.app->library.lock())->setting("locale"), "xx");
}

TEST(LocaleCommands, SetLocaleWithTheLibraryGone) {
    test::AppRig rig;
    std::thread([&] {
        try {
            auto held = rig.app->library.lock();
            throw std::runtime_error("dies holding the library");
        } catch (...) {
        }
    }).join();
    auto answer = rig.invoke("set_locale", R"({"locale": "de", "preferences": []})");
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->result, "library-gone");
    EXPECT_EQ(idioma_do_app(*rig.app), "en");
    // start_locale counts a dead library as no saved choice.
    EXPECT_EQ(rig.ok("start_locale", R"({"preferences": ["pt-PT"]})"), "pt-BR");
}

TEST(LocaleCommands, StringsFollowTheLanguageWithEnglishBelow) {
    test::AppRig rig;
    const Json english = rig.ok("strings");
    EXPECT_EQ(english.at("error.library_gone"), "The library stopped responding");
    rig.ok("set_locale", R"({"locale": "pt-BR", "preferences": []})");
    const Json portuguese = rig.ok("strings");
    EXPECT_EQ(portuguese.size(), 239u);
    EXPECT_NE(portuguese.at("error.library_gone"), english.at("error.library_gone"));
    // Keys only English has still come back, in English.
    for (const auto& [key, text] : english.items()) EXPECT_TRUE(portuguese.contains(key)) << key;
}

}  // namespace
}  // namespace sonterra::app
