/*
 * Maps language preferences onto the fixed list kLocales: match tries a case-insensitive whole-tag
 * match, then a primary-subtag match, each in kLocales order. negotiate and traduzir_com fall back
 * to English, and system_languages collects the preferences from the environment.
 */
#include "i18n/locale.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "core/text.h"

namespace sonterra::i18n {
namespace {

// Text before the first '-' or '_', or the whole tag when it has neither: "pt_PT" gives "pt".
std::string_view primary_subtag(std::string_view tag) {
    return tag.substr(0, tag.find_first_of("-_"));
}

// Steps 1 to 3 of negotiation: the tag a preference names, if any.
std::optional<std::string_view> match(std::string_view preference) {
    const std::string_view wanted = core::trim_white_space(preference);
    for (std::string_view tag : kLocales) {
        if (core::equals_ignoring_ascii_case(wanted, tag)) return tag;
    }
    // The first kLocales entry with the same primary subtag wins, so "pt_PT" and "PT" both give
    // "pt-BR".
    const std::string_view primary = primary_subtag(wanted);
    for (std::string_view tag : kLocales) {
        if (core::equals_ignoring_ascii_case(primary, primary_subtag(tag))) return tag;
    }
    return std::nullopt;
}

}  // namespace

std::string_view negotiate(std::string_view preference) {
    return match(preference).value_or(kEnglish);
}

std::string_view traduzir_com(std::string_view saved, std::span<const std::string> preferences) {
    if (!saved.empty()) return negotiate(saved);
    for (const std::string& preference : preferences) {
        if (const auto tag = match(preference)) return *tag;
    }
    return kEnglish;
}

std::vector<std::string> system_languages() {
    std::vector<std::string> preferences;
    if (const char* list = std::getenv("LANGUAGE")) {
        std::string_view rest = list;
        while (!rest.empty()) {
            const std::string_view one = rest.substr(0, rest.find(':'));
            if (!one.empty()) preferences.emplace_back(one);
            // Drops the entry and its colon; min stops at the end after the last entry, which has
            // no colon: "de:fr" leaves "fr", then nothing.
            rest.remove_prefix(std::min(rest.size(), one.size() + 1));
        }
    }
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value == nullptr || *value == '\0') continue;
        preferences.emplace_back(value);
        break;
    }
    return preferences;
}

}  // namespace sonterra::i18n
