#pragma once

// White space as Unicode defines it (the White_Space property), over UTF-8 text: names and
// lyrics pasted from anywhere may carry no-break or ideographic spaces.

#include <string_view>

namespace sonterra::library::text {

// True when the text is empty or holds only white space.
bool is_blank(std::string_view text);

// The text without white space at either end.
std::string_view trim(std::string_view text);

}  // namespace sonterra::library::text
