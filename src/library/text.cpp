#include "library/text.h"

#include <cstdint>

namespace sonterra::library::text {

namespace {

bool is_white(char32_t c) {
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f ||
           c == 0x205f || c == 0x3000;
}

// Length in bytes of the white-space character that starts at `i`, or 0 when there is none.
std::size_t white_at(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return is_white(b0) ? 1 : 0;
    std::size_t len = 0;
    char32_t c = 0;
    if ((b0 & 0xe0) == 0xc0) {
        len = 2;
        c = b0 & 0x1f;
    } else if ((b0 & 0xf0) == 0xe0) {
        len = 3;
        c = b0 & 0x0f;
    } else {
        return 0;  // four-byte characters and invalid bytes hold no white space
    }
    if (i + len > s.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xc0) != 0x80) return 0;
        c = (c << 6) | (b & 0x3f);
    }
    return is_white(c) ? len : 0;
}

// Length in bytes of the white-space character that ends just before `end`, or 0.
std::size_t white_before(std::string_view s, std::size_t end) {
    for (std::size_t len = 1; len <= 3 && len <= end; ++len) {
        const std::size_t start = end - len;
        const auto b = static_cast<unsigned char>(s[start]);
        if ((b & 0xc0) == 0x80) continue;  // a continuation byte: look further back
        return white_at(s, start) == len ? len : 0;
    }
    return 0;
}

}  // namespace

bool is_blank(std::string_view s) { return trim(s).empty(); }

std::string_view trim(std::string_view s) {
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

}  // namespace sonterra::library::text
