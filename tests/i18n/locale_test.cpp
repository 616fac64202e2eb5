/*
 * Table tests for choosing the interface language. negotiate maps one preference to a supported
 * tag, traduzir_com lets a saved choice override the preference list, and system_languages builds
 * that list from locale environment variables.
 */
#include "i18n/locale.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/scoped_env.h"

namespace sonterra::i18n {
namespace {

// A preference is trimmed, compared without case and cut at its first '-' or '_'. What remains
// must be a supported language exactly, so "ptBR" and "fra" give "en", while "pt" and "pt_PT" give
// "pt-BR".
TEST(Negotiate, MapsOnePreferenceToASupportedTag) {
    const struct {
        const char* preference;
        const char* tag;
    } cases[] = {
        {"en", "en"},
        {"EN", "en"},
        {"pt-BR", "pt-BR"},
        {"PT-br", "pt-BR"},
        {"pt", "pt-BR"},
        {"pt_PT", "pt-BR"},
        {"pt-PT", "pt-BR"},
        {"en-GB", "en"},
        {" fr ", "fr"},
        {"\tit\n", "it"},
        {"de-", "de"},
        {"es-MX", "es"},
        {"es_419", "es"},
        {"fr-CA", "fr"},
        {"DE_ch", "de"},
        {"zh-CN", "en"},
        {"", "en"},
        {"-", "en"},
        {"_", "en"},
        {"   ", "en"},
        {"p", "en"},
        {"ptBR", "en"},
        {"fra", "en"},
        {"e n", "en"},
        // white space beyond ASCII is trimmed too: no-break space, ideographic space
        {"\u00a0es\u3000", "es"},
        // the primary subtag ends at the first separator, whichever it is
        {"it_CH-x", "it"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(negotiate(c.preference), c.tag) << '"' << c.preference << '"';
}

// An empty saved choice takes the first preference that negotiates to a supported language,
// skipping "" and "-". A non-empty one, even " " or "xx", is negotiated alone and never consults
// the preferences.
TEST(TraduzirCom, ASavedChoiceDecidesAloneAndAnEmptyOneFollowsThePreferences) {
    const struct {
        const char* saved;
        std::vector<std::string> preferences;
        const char* tag;
    } cases[] = {
        {"", {"zh-CN", "es-MX"}, "es"},
        {"", {}, "en"},
        {"", {"zh-CN", "ja"}, "en"},
        {"", {"", "-", "it-IT", "fr"}, "it"},
        {"", {" pt_PT ", "en"}, "pt-BR"},
        {"fr", {"de", "es"}, "fr"},
        {"fr", {}, "fr"},
        {"xx", {"de", "es"}, "en"},
        {"xx", {}, "en"},
        {"PT-pt", {"de"}, "pt-BR"},
        {" ", {"de"}, "en"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(traduzir_com(c.saved, c.preferences), c.tag)
            << '"' << c.saved << "\" with " << c.preferences.size() << " preferences";
    }
}

// LANGUAGE contributes each non-empty colon-separated entry. After those comes the first of
// LC_ALL, LC_MESSAGES and LANG that is set and non-empty, so an empty LC_ALL is passed over, as in
// the second case. A nullopt field stands for an unset variable.
TEST(SystemLanguages, LanguageListFirstThenTheFirstLocaleVariableSet) {
    using Unset = std::optional<std::string>;
    const struct {
        Unset language, lc_all, lc_messages, lang;
        std::vector<std::string> preferences;
        const char* tag;  // what a box with no saved choice speaks
    } cases[] = {
        {"fr_CA:de::es",
         "it_IT.UTF-8",
         "pt_BR.UTF-8",
         "en_US.UTF-8",
         {"fr_CA", "de", "es", "it_IT.UTF-8"},
         "fr"},
        {std::nullopt, "", "de_DE.UTF-8", "es_ES.UTF-8", {"de_DE.UTF-8"}, "de"},
        {"", std::nullopt, std::nullopt, "pt_PT.UTF-8@euro", {"pt_PT.UTF-8@euro"}, "pt-BR"},
        {"ja_JP", std::nullopt, std::nullopt, "C.UTF-8", {"ja_JP", "C.UTF-8"}, "en"},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt, {}, "en"},
    };
    for (const auto& c : cases) {
        test::ScopedEnv env;
        env.set("LANGUAGE", c.language)
            .set("LC_ALL", c.lc_all)
            .set("LC_MESSAGES", c.lc_messages)
            .set("LANG", c.lang);
        const std::vector<std::string> found = system_languages();
        EXPECT_EQ(found, c.preferences);
        EXPECT_EQ(traduzir_com("", found), c.tag);
    }
}

}  // namespace
}  // namespace sonterra::i18n
