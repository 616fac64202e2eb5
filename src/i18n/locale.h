#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sonterra::i18n {

// The interface languages, in the order of every search below. Every tag this component
// hands out is one of these texts, spelled exactly so.
inline constexpr std::array<std::string_view, 6> kLocales = {"en", "pt-BR", "es", "de", "it", "fr"};

// The language of last resort, and the catalogue that has every key.
inline constexpr std::string_view kEnglish = "en";

// The supported tag for one language preference ("pt_PT" gives "pt-BR", "zh-CN" gives "en").
// Comparisons ignore ASCII case; white space around the preference is ignored. Never fails.
std::string_view negotiate(std::string_view preference);

// The interface language from the user's saved choice and the system's preferences (in order).
// A non-empty saved choice decides alone, even when it names no language (then "en"); an empty
// one follows the first preference that names a supported language, else "en".
std::string_view traduzir_com(std::string_view saved, std::span<const std::string> preferences);

// The system's language preferences, in order, for what is shown before any page can say:
// the colon-separated list of LANGUAGE, then the first of LC_ALL, LC_MESSAGES and LANG that is
// set ("de_DE.UTF-8", which negotiates as "de"). Empty entries are left out.
std::vector<std::string> system_languages();

}  // namespace sonterra::i18n
