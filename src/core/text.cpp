#include "core/text.h"

#include "core/utf8.h"

namespace sonterra::core {

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

bool equals_ignoring_ascii_case(std::u32string_view text, std::string_view ascii) noexcept {
    if (text.size() != ascii.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (ascii_lower(text[i]) != ascii_lower(char32_t{static_cast<unsigned char>(ascii[i])}))
            return false;
    }
    return true;
}

bool is_white_space(char32_t c) noexcept {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

namespace {

// Length of the white-space character that starts at `i`, or 0 when there is none.
std::size_t white_at(std::string_view s, std::size_t i) noexcept {
    const Utf8Char c = decode_utf8_at(s, i);
    return c.valid && is_white_space(c.code_point) ? c.length : 0;
}

// Length of the white-space character that ends just before `end`, or 0. Every white-space
// character is at most three bytes long.
std::size_t white_before(std::string_view s, std::size_t end) noexcept {
    for (std::size_t len = 1; len <= 3 && len <= end; ++len) {
        const std::size_t start = end - len;
        const auto b = static_cast<unsigned char>(s[start]);
        if ((b & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        return white_at(s, start) == len ? len : 0;
    }
    return 0;
}

}  // namespace

std::string_view trim_white_space(std::string_view s) noexcept {
    std::size_t begin = 0;
    while (begin < s.size()) {
        const std::size_t n = white_at(s, begin);
        if (n == 0) break;
        begin += n;
    }
    std::size_t end = s.size();
    while (end > begin) {
        const std::size_t n = white_before(s, end);
        if (n == 0) break;
        end -= n;
    }
    return s.substr(begin, end - begin);
}

bool is_blank(std::string_view text) noexcept { return trim_white_space(text).empty(); }

}  // namespace sonterra::core
