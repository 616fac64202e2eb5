/*
 * Builds a lyrics search address. search_address fills the template's placeholders with
 * percent-encoded values, and web_address then admits only an http or https address.
 * template_in_force picks the stored or built-in template, and passes_unescaped fixes which bytes
 * percent keeps as they are.
 */
#include "app/lyrics/search.h"

#include "core/text.h"
#include "library/settings.h"

namespace sonterra::app {

namespace {

bool passes_unescaped(unsigned char byte) {
    return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
           (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~';
}

// Scans left to right and resumes after each matched placeholder, so an inserted value is never
// searched again: "{a}{a}" with value "x" gives "xx".
void replace_all(std::string& text, std::string_view placeholder, std::string_view value) {
    std::string out;
    std::size_t from = 0;
    for (std::size_t at; (at = text.find(placeholder, from)) != std::string::npos;
         from = at + placeholder.size()) {
        out.append(text, from, at - from);
        out.append(value);
    }
    out.append(text, from, std::string::npos);
    text = std::move(out);
}

bool starts_ignoring_ascii_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           core::equals_ignoring_ascii_case(text.substr(0, prefix.size()), prefix);
}

}  // namespace

std::string percent(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // The cast to unsigned lets bytes above 0x7F index kHex by nibble: "é", UTF-8 C3 A9, gives
        // "%C3%A9", and "AC/DC rock" gives "AC%2FDC+rock".
        const auto byte = static_cast<unsigned char>(c);
        if (passes_unescaped(byte)) {
            out.push_back(c);
        } else if (byte == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 0x0f]);
        }
    }
    return out;
}

std::string search_address(std::string_view url_template, std::string_view artist,
                           std::string_view title, std::string_view word) {
    // One placeholder after the other, as the help text promises; the encoded values hold no
    // braces, so none of them can turn into a placeholder.
    std::string address(url_template);
    replace_all(address, "{artist}", percent(artist));
    replace_all(address, "{title}", percent(title));
    replace_all(address, "{word}", percent(word));
    return address;
}

std::optional<std::string_view> web_address(std::string_view address) {
    // Only the white space in front goes: the rest of the address is opened as it was built.
    const std::string_view trimmed = core::trim_white_space(address);
    // A blank address has no scheme and is refused.
    if (trimmed.empty()) return std::nullopt;
    const std::string_view rest = address.substr(trimmed.data() - address.data());
    if (!starts_ignoring_ascii_case(rest, "http://") &&
        !starts_ignoring_ascii_case(rest, "https://")) {
        return std::nullopt;
    }
    return rest;
}

std::string template_in_force(const std::optional<std::string>& stored) {
    if (stored && !core::is_blank(*stored)) return *stored;
    return std::string(library::settings::kDefaultLyricsUrl);
}

}  // namespace sonterra::app
