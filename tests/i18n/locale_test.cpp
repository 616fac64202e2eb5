#include "i18n/locale.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sonterra::i18n {
namespace {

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

}  // namespace
}  // namespace sonterra::i18n
