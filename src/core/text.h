#pragma once

// Small rules over text that every component applies the same way: ASCII case folding for
// names that are ASCII by definition (extensions, language tags, HTTP headers), and white space
// as Unicode defines it (the White_Space property) for names and lines pasted from anywhere.

#include <string_view>

namespace sonterra::core {

// 'A'..'Z' to 'a'..'z'; every other value unchanged.
constexpr char32_t ascii_lower(char32_t c) noexcept {
    return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
}
constexpr char ascii_lower(char c) noexcept {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Same length, and the same bytes once ASCII letters are folded; other bytes compare as they are.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept;
// The same over code points, against an ASCII word.
bool equals_ignoring_ascii_case(std::u32string_view text, std::string_view ascii) noexcept;

// The Unicode White_Space property.
bool is_white_space(char32_t c) noexcept;

// `text` (UTF-8) without white space at either end. Bytes that are not valid UTF-8 are text.
std::string_view trim_white_space(std::string_view text) noexcept;

// True when the text is empty or holds only white space.
bool is_blank(std::string_view text) noexcept;

}  // namespace sonterra::core
