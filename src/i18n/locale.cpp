#include "i18n/locale.h"

#include <cstdint>
#include <optional>

namespace sonterra::i18n {
namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Decodes the well-formed UTF-8 sequence starting at `i`; nullopt for anything else, which then
// counts as text rather than white space.
std::optional<std::pair<char32_t, std::size_t>> decode_at(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return std::pair{char32_t{b0}, std::size_t{1}};
    std::size_t len = 0;
    char32_t c = 0;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2;
        c = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3;
        c = b0 & 0x0F;
    } else {
        return std::nullopt;  // four-byte sequences hold no white space
    }
    if (i + len > s.size()) return std::nullopt;
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return std::nullopt;
        c = (c << 6) | (b & 0x3F);
    }
    return std::pair{c, len};
}

// Length of the white-space character ending at `end` (exclusive), 0 when there is none.
std::size_t white_space_before(std::string_view s, std::size_t end) {
    for (std::size_t len = 1; len <= 3 && len <= end; ++len) {
        const std::size_t start = end - len;
        const auto lead = static_cast<unsigned char>(s[start]);
        if ((lead & 0xC0) == 0x80) continue;  // continuation byte: look further back
        const auto decoded = decode_at(s, start);
        if (decoded && decoded->second == len && is_white_space(decoded->first)) return len;
        return 0;
    }
    return 0;
}

std::string_view trim(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        const auto decoded = decode_at(s, begin);
        if (!decoded || !is_white_space(decoded->first)) break;
        begin += decoded->second;
    }
    std::size_t end = s.size();
    while (end > begin) {
        const std::size_t len = white_space_before(s, end);
        if (len == 0) break;
        end -= len;
    }
    return s.substr(begin, end - begin);
}

std::string_view primary_subtag(std::string_view tag) {
    return tag.substr(0, tag.find_first_of("-_"));
}

// Steps 1 to 3 of negotiation: the tag a preference names, if any.
std::optional<std::string_view> match(std::string_view preference) {
    const std::string_view wanted = trim(preference);
    for (std::string_view tag : kLocales) {
        if (equal_ignoring_ascii_case(wanted, tag)) return tag;
    }
    const std::string_view primary = primary_subtag(wanted);
    for (std::string_view tag : kLocales) {
        if (equal_ignoring_ascii_case(primary, primary_subtag(tag))) return tag;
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
