#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// UTF-8 checks for text that comes from outside: paths, environment variables.
namespace sonterra::core {

// One step of decoding: the character that starts at a position.
struct Utf8Char {
    char32_t code_point = 0;  // U+FFFD when not valid
    std::size_t length = 1;   // bytes taken; for an invalid sequence, its maximal invalid subpart
    bool valid = false;
};

// Decodes the character at bytes[i] (i < bytes.size()). Overlong forms, surrogates and values
// past U+10FFFF are invalid.
Utf8Char decode_utf8_at(std::string_view bytes, std::size_t i) noexcept;

// `bytes` as code points, with every invalid sequence replaced by U+FFFD as utf8_lossy does.
std::u32string decode_utf8_lossy(std::string_view bytes);

// The UTF-8 encoding of a code point, appended to `out`.
void append_utf8(std::string& out, char32_t c);

bool is_valid_utf8(std::string_view bytes) noexcept;

// `bytes` as UTF-8, with every invalid sequence replaced by U+FFFD (one per maximal invalid
// subpart, as the Unicode standard recommends).
std::string utf8_lossy(std::string_view bytes);

}  // namespace sonterra::core
