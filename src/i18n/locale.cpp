#include "i18n/locale.h"

#include <cstdint>
#include <optional>

#include "core/text.h"

namespace sonterra::i18n {
namespace {

std::string_view primary_subtag(std::string_view tag) {
    return tag.substr(0, tag.find_first_of("-_"));
}

// Steps 1 to 3 of negotiation: the tag a preference names, if any.
std::optional<std::string_view> match(std::string_view preference) {
    const std::string_view wanted = core::trim_white_space(preference);
    for (std::string_view tag : kLocales) {
        if (core::equals_ignoring_ascii_case(wanted, tag)) return tag;
    }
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

}  // namespace sonterra::i18n
