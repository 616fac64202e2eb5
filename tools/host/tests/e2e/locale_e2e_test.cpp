// The interface language through the host: start_locale, set_locale and the merged
// catalogue that strings answers.

#include <gtest/gtest.h>

#include "host_rig.h"

namespace sonterra::host::e2e {
namespace {

// English, overlaid with the language's own texts, from the catalogue files themselves.
Json merged_catalogue(const std::string& tag) {
    const fs::path folder = fs::path(SONTERRA_SOURCE_DIR) / "src" / "i18n" / "catalogs";
    Json merged = Json::parse(read_file(folder / "en.json"));
    if (tag != "en") merged.update(Json::parse(read_file(folder / (tag + ".json"))));
    return merged;
}

// strings answers exactly the merged catalogue of `tag`; a mismatch names the keys that differ.
void expect_catalogue(Host& host, const std::string& tag) {
    const Json got = host.ok("strings");
    const Json want = merged_catalogue(tag);
    if (got == want) return;
    std::string keys;
    int shown = 0;
    for (const auto& [key, text] : want.items()) {
        if ((!got.contains(key) || got[key] != text) && shown++ < 5) keys += " " + key;
    }
    for (const auto& [key, text] : got.items()) {
        if (!want.contains(key) && shown++ < 5) keys += " +" + key;
    }
    ADD_FAILURE() << "strings is not the merged catalogue of " << tag << " (" << got.size()
                  << " keys, " << want.size() << " expected); differing:" << keys;
}

TEST(LocaleE2E, TheLanguageFollowsTheSavedChoiceAndThenTheSystem) {
    Sandbox sandbox;
    {
        Host host(sandbox);
        ASSERT_TRUE(host.listening());
        // Until the page says what the system prefers, the interface speaks Portuguese.
        expect_catalogue(host, "pt-BR");
        EXPECT_EQ(host.ok("strings").size(), 251u);

        EXPECT_EQ(host.ok("start_locale", {{"preferences", {"zh-CN", "es-MX"}}}), "es");
        expect_catalogue(host, "es");
        EXPECT_EQ(host.ok("start_locale", {{"preferences", Json::array()}}), "en");
        expect_catalogue(host, "en");

        // The choice is stored as sent, unchecked; the language in use is negotiated from it.
        struct Case {
            std::string locale;
            std::vector<std::string> preferences;
            std::string in_use;
        };
        const Case cases[] = {
            {"de", {"fr"}, "de"},      {"xx", {"it"}, "en"}, {"", {"it-IT", "fr"}, "it"},
            {" FR_ca ", {"de"}, "fr"}, {"pt", {}, "pt-BR"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.locale);
            EXPECT_EQ(host.ok("set_locale", {{"locale", c.locale}, {"preferences", c.preferences}}),
                      c.in_use);
            EXPECT_EQ(host.ok("settings_overview")["locale"], c.locale);
            expect_catalogue(host, c.in_use);
        }
        EXPECT_EQ(host.ok("set_locale", {{"locale", "fr-CA"}, {"preferences", {"de"}}}), "fr");

        // Arguments are checked before anything changes.
        EXPECT_NE(host.err("set_locale", {{"preferences", Json::array()}}), "");
        EXPECT_NE(host.err("start_locale", {{"preferences", "en"}}), "");
        expect_catalogue(host, "fr");
        EXPECT_EQ(host.stop(), 0);
    }
    // The next start finds the saved choice, whatever the system prefers.
    Host host(sandbox);
    ASSERT_TRUE(host.listening());
    EXPECT_EQ(host.ok("start_locale", {{"preferences", {"de-DE", "en"}}}), "fr");
    expect_catalogue(host, "fr");
    // With the choice emptied, the system's languages decide again.
    EXPECT_EQ(host.ok("set_locale", {{"locale", ""}, {"preferences", {"de-DE"}}}), "de");
    EXPECT_EQ(host.ok("start_locale", {{"preferences", {"zh", "it"}}}), "it");
    expect_catalogue(host, "it");
}

}  // namespace
}  // namespace sonterra::host::e2e
