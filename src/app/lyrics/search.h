#pragma once

#include <optional>
#include <string>
#include <string_view>

// The web search for a song's lyrics: a template whose placeholders {artist}, {title} and
// {word} take the song's names and the interface language's word for lyrics.
namespace sonterra::app {

// The text's UTF-8 bytes for a URL query: ASCII letters, digits and "-._~" as themselves, a
// space as "+", every other byte as "%" and two upper-case hex digits.
std::string percent(std::string_view text);

// The template with every {artist}, then every {title}, then every {word} replaced by the
// percent form of its value. Placeholders match exactly, in lower case.
std::string search_address(std::string_view url_template, std::string_view artist,
                           std::string_view title, std::string_view word);

// The address to hand to the browser: `address` without the white space before its scheme,
// when that scheme is http or https (ASCII case ignored); none for any other scheme, so that a
// template can never open a local file or run a script.
std::optional<std::string_view> web_address(std::string_view address);

// The template in force: the stored one when it holds anything but white space, else the
// built-in one.
std::string template_in_force(const std::optional<std::string>& stored);

}  // namespace sonterra::app
