#pragma once

#include <string>
#include <string_view>

// UTF-8 checks for text that comes from outside: paths, environment variables.
namespace sonterra::core {

bool is_valid_utf8(std::string_view bytes) noexcept;

// `bytes` as UTF-8, with every invalid sequence replaced by U+FFFD (one per maximal invalid
// subpart, as the Unicode standard recommends).
std::string utf8_lossy(std::string_view bytes);

}  // namespace sonterra::core
