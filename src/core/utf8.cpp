/*
 * Decodes and encodes UTF-8 one character at a time, and decode_utf8_at is the one step that every
 * other reader here loops over. Each loop starts at byte 0 and advances by the returned length,
 * which is at least 1, so every loop ends. is_valid_utf8 stops at the first invalid step.
 * utf8_lossy copies valid bytes and writes U+FFFD for each invalid step. decode_utf8_lossy keeps
 * each step's code point, and append_utf8 encodes the other way.
 */
#include "core/utf8.h"

namespace sonterra::core {

Utf8Char decode_utf8_at(std::string_view s, std::size_t i) noexcept {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b0 = byte(i);
    // ASCII takes one byte and needs no range checks.
    if (b0 < 0x80) return {b0, 1, true};
    std::size_t need;
    char32_t cp;
    // lo and hi bound only the first continuation byte. The narrowed ranges for E0, ED, F0 and F4
    // reject overlong forms, surrogates and values past U+10FFFF right there. For example, E0 80
    // fails at k = 1, so the step takes one byte.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        // C0, C1, F5 to FF and stray continuation bytes cannot start a sequence, so the step
        // consumes just that one byte.
        return {0xFFFD, 1, false};
    }
    for (std::size_t k = 1; k <= need; ++k) {
        // A sequence cut off by the end reports the bytes seen so far. For example, a trailing E2
        // 82 gives length 2 and one U+FFFD.
        if (i + k >= s.size()) return {0xFFFD, k, false};
        const unsigned char b = byte(i + k);
        const unsigned char l = k == 1 ? lo : 0x80;
        const unsigned char h = k == 1 ? hi : 0xBF;
        if (b < l || b > h) return {0xFFFD, k, false};
        cp = (cp << 6) | (b & 0x3F);
    }
    return {cp, need + 1, true};
}

bool is_valid_utf8(std::string_view bytes) noexcept {
    for (std::size_t i = 0; i < bytes.size();) {
        const Utf8Char c = decode_utf8_at(bytes, i);
        if (!c.valid) return false;
        i += c.length;
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const Utf8Char c = decode_utf8_at(bytes, i);
        if (c.valid) {
            out.append(bytes.substr(i, c.length));
        } else {
            out += "\xEF\xBF\xBD";
        }
        i += c.length;
    }
    return out;
}

std::u32string decode_utf8_lossy(std::string_view bytes) {
    std::u32string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const Utf8Char c = decode_utf8_at(bytes, i);
        out.push_back(c.code_point);
        i += c.length;
    }
    return out;
}

// The range picks the byte count. For example, U+20AC is below 0x10000, so it becomes E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

}  // namespace sonterra::core
