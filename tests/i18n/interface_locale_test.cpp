/*
 * Tests the shared interface language held by InterfaceLocale. It starts as "pt-BR",
 * set_interface_locale stores the tag negotiated from a saved choice and the preferences, and an
 * exception thrown inside with() poisons the lock.
 */
#include "i18n/interface_locale.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace sonterra::i18n {
namespace {

TEST(InterfaceLocale, StartsInBrazilianPortuguese) {
    const InterfaceLocale locale;
    EXPECT_EQ(idioma_do_app(locale), "pt-BR");
}

TEST(InterfaceLocale, SetsTheNegotiatedTag) {
    InterfaceLocale locale;
    const std::vector<std::string> preferences = {"zh-CN", "es-MX"};
    // An empty saved choice follows the preferences: "zh-CN" is unsupported and "es-MX" gives
    // "es". A saved choice then decides alone, and "xx" falls back to "en".
    EXPECT_EQ(set_interface_locale(locale, "", preferences), "es");
    EXPECT_EQ(idioma_do_app(locale), "es");
    EXPECT_EQ(set_interface_locale(locale, "de-AT", preferences), "de");
    EXPECT_EQ(idioma_do_app(locale), "de");
    EXPECT_EQ(set_interface_locale(locale, "xx", preferences), "en");
    EXPECT_EQ(idioma_do_app(locale), "en");
}

TEST(InterfaceLocale, AFailureUnderTheLockPoisonsIt) {
    InterfaceLocale locale("fr");
    EXPECT_THROW(locale.with([](std::string& tag) {
        tag = "half-written";
        throw std::runtime_error("boom");
    }),
                 std::runtime_error);
    // After the throw, the half-written tag cannot be read. get() is empty, the app's language
    // reads as "", with() refuses to run its function, and setting a language throws.
    EXPECT_FALSE(locale.get().has_value());
    EXPECT_EQ(idioma_do_app(locale), "");
    bool ran = false;
    EXPECT_FALSE(locale.with([&](std::string&) { ran = true; }));
    EXPECT_FALSE(ran);
    try {
        (void)set_interface_locale(locale, "it", {});
        FAIL() << "a poisoned language lock must be fatal";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "catalogue lock");
    }
}

}  // namespace
}  // namespace sonterra::i18n
