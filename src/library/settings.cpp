/*
 * Turns settings values into and out of their stored text, and reads and writes the Library's
 * settings table. The writers produce one canonical text per value, and the parsers accept only
 * text of the matching form. setting and set_setting move raw text. The setting_or overloads parse
 * that text through read_or and return the given default on any error, absent row or text of the
 * wrong form.
 */
#include "library/settings.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "library/library.h"

namespace sonterra::library {

namespace settings {

namespace {

// Only ASCII digits count, whatever the locale.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

template <class T>
std::optional<T> parse_unsigned(std::string_view text) {
    // One leading "+" is dropped, since from_chars takes no sign. The digit check then rejects
    // "-", a second sign and leading space. The end check rejects trailing text such as "12x". A
    // value too large for T, such as "4294967296" as u32, fails in from_chars.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || !is_digit(text.front())) return std::nullopt;
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

template <class T>
std::optional<T> parse_float(std::string_view text) {
    // from_chars takes no "+" and reads "inf" and "nan": the first is allowed here, the
    // others are not decimal numbers.
    std::string_view body = text;
    // A "+" is removed from the text handed to from_chars. A "-" stays there for from_chars to
    // read and is skipped only in `body`, the part checked for a leading digit or ".". So "-.5"
    // passes, while "+-5", "inf" and "-nan" fail.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        body = text;
    } else if (!body.empty() && body.front() == '-') {
        body.remove_prefix(1);
    }
    if (body.empty() || !(is_digit(body.front()) || body.front() == '.')) return std::nullopt;
    T value{};
    const auto [end, ec] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

}  // namespace

std::string_view flag_text(bool on) { return on ? "true" : "false"; }

std::string_view number_flag_text(bool on) { return on ? "1" : "0"; }

// For example, 0.63f is written by to_chars as "6.3e-01". That gives digits "63" and exponent -1,
// so the point sits at 0 and the text is "0.63". For 3e10f, "3e+10" gives digits "3" and a point
// at 11, so ten zeros follow: "30000000000".
std::string float_text(float value) {
    // The shortest digits come from to_chars in scientific form; they are then written out
    // in plain positional form (fixed-form to_chars would print every digit of a large
    // value's exact binary expansion, 3e10f as "30000001024").
    char buf[64];
    const auto [end, ec] =
        std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    if (ec != std::errc()) return "0";  // cannot happen: 64 bytes hold any f32
    const std::string_view sci(buf, static_cast<std::size_t>(end - buf));
    const auto e = sci.find('e');
    if (e == std::string_view::npos) return std::string(sci);  // "inf", "nan"
    std::string_view mantissa = sci.substr(0, e);
    int exponent = 0;
    // The exponent's "+" is stepped over because from_chars for int accepts only "-".
    std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+'), sci.data() + sci.size(), exponent);

    std::string out;
    if (!mantissa.empty() && mantissa.front() == '-') {
        out = "-";
        mantissa.remove_prefix(1);
    }
    std::string digits;
    for (char c : mantissa) {
        if (c != '.') digits += c;
    }
    // value = 0.d1d2d3... x 10^(exponent + 1)
    const int point = exponent + 1;
    const int n = static_cast<int>(digits.size());
    // For example, 1.5e-3f gives digits "15" and a point at -2, so the text is "0." then two zeros
    // then "15": "0.0015".
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else if (point >= n) {
        out += digits;
        out.append(static_cast<std::size_t>(point - n), '0');
    } else {
        out += digits.substr(0, static_cast<std::size_t>(point));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(point));
    }
    return out;
}

// Folds any unknown or differently cased mode into "off".
std::string_view repeat_mode_text(std::string_view mode) {
    if (mode == "all") return "all";
    if (mode == "one") return "one";
    return "off";
}

// Case matters, and "1" or "0" is rejected. That is why the "1"/"0" flags are read as u32.
std::optional<bool> parse_bool(std::string_view text) {
    if (text == "true") return true;
    if (text == "false") return false;
    return std::nullopt;
}

std::optional<std::uint32_t> parse_u32(std::string_view text) {
    return parse_unsigned<std::uint32_t>(text);
}

std::optional<std::uint64_t> parse_u64(std::string_view text) {
    return parse_unsigned<std::uint64_t>(text);
}

// Takes one optional "+" or "-", then digits only; the magnitude must fit once the sign is
// applied.
std::optional<std::int64_t> parse_i64(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || !is_digit(text.front())) return std::nullopt;
    // Read the magnitude unsigned so that the most negative value parses too.
    std::uint64_t magnitude = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    // The largest int64 value. The most negative value is one more in magnitude than this.
    constexpr std::uint64_t kMaxPositive = 9223372036854775807ull;
    if (!negative) {
        if (magnitude > kMaxPositive) return std::nullopt;
        return static_cast<std::int64_t>(magnitude);
    }
    if (magnitude > kMaxPositive + 1) return std::nullopt;
    // For example, "-9223372036854775808" parses to a magnitude of 2^63, which negation of a
    // signed value could not produce, so that case is returned directly.
    if (magnitude == kMaxPositive + 1) return std::numeric_limits<std::int64_t>::min();
    // The magnitude here is at most kMaxPositive, so the negation cannot overflow.
    return -static_cast<std::int64_t>(magnitude);
}

std::optional<float> parse_f32(std::string_view text) { return parse_float<float>(text); }

std::optional<double> parse_f64(std::string_view text) { return parse_float<double>(text); }

}  // namespace settings

// Gives an empty optional when no row holds the key.
Result<std::optional<std::string>, db::Error> Library::setting(std::string_view key) {
    return connection_.query_text("SELECT value FROM settings WHERE key = ?1", {key});
}

// Inserts the key, or overwrites the value of the row that already holds it, so each key keeps a
// single row.
Result<void, db::Error> Library::set_setting(std::string_view key, std::string_view value) {
    auto r = connection_.execute(
        "INSERT INTO settings (key, value) VALUES (?1, ?2) "
        "ON CONFLICT (key) DO UPDATE SET value = excluded.value",
        {key, value});
    if (!r) return fail(r.error());
    return {};
}

namespace {

// A typed read never fails: a database error, a missing row and unreadable text all give
// the default.
template <class T, class Parse>
T read_or(Library& library, std::string_view key, T fallback, Parse parse) {
    // The parse function fixes which form the stored text must have. For example, "1" under a bool
    // key reads as the fallback.
    auto text = library.setting(key);
    if (!text || !*text) return fallback;
    return parse(**text).value_or(fallback);
}

}  // namespace

// Reads only "true" or "false". The "1"/"0" flags must be read through the u32 overload instead.
bool Library::setting_or(std::string_view key, bool fallback) {
    return read_or(*this, key, fallback, settings::parse_bool);
}

std::uint32_t Library::setting_or(std::string_view key, std::uint32_t fallback) {
    return read_or(*this, key, fallback, settings::parse_u32);
}

// Text such as "nan" or "inf" is rejected by parse_f32, so the fallback is returned in its place.
float Library::setting_or(std::string_view key, float fallback) {
    return read_or(*this, key, fallback, settings::parse_f32);
}

double Library::setting_or(std::string_view key, double fallback) {
    return read_or(*this, key, fallback, settings::parse_f64);
}

}  // namespace sonterra::library
