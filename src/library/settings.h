#pragma once

// The keys of the settings table, their defaults and their text forms. Every value is text:
// flags are "true"/"false" (except `update_notice` and `countin_armed`, "1"/"0"), numbers
// are plain decimal text, 32-bit floats their shortest decimal text without an exponent.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sonterra::library::settings {

// Keys, with the default a reader uses when the row is absent or unreadable.
inline constexpr std::string_view kCountInBars = "count_in_bars";  // u32
inline constexpr std::uint32_t kDefaultCountInBars = 2;
inline constexpr std::string_view kMasterGain = "master_gain";  // f32
inline constexpr float kDefaultMasterGain = 0.63f;
inline constexpr std::string_view kNormalize = "normalize";  // "true"/"false"
inline constexpr bool kDefaultNormalize = true;
inline constexpr std::string_view kLoudnessTarget = "loudness_target";  // f64, LUFS
inline constexpr double kDefaultLoudnessTarget = -14.0;
inline constexpr std::string_view kUpdateNotice = "update_notice";  // "1"/"0", read as u32
inline constexpr std::uint32_t kDefaultUpdateNotice = 1;            // on
inline constexpr std::string_view kLocale = "locale";  // empty: follow the page's languages
inline constexpr std::string_view kDefaultLocale = "";
inline constexpr std::string_view kMixerOpen = "mixer_open";
inline constexpr bool kDefaultMixerOpen = true;
inline constexpr std::string_view kVersionsOpen = "versions_open";
inline constexpr bool kDefaultVersionsOpen = false;
inline constexpr std::string_view kVolume = "volume";  // f32
inline constexpr float kDefaultVolume = 1.0f;
inline constexpr std::string_view kBalance = "balance";  // f32
inline constexpr float kDefaultBalance = 0.0f;
inline constexpr std::string_view kCountinArmed = "countin_armed";  // "1"/"0", read as u32
inline constexpr std::uint32_t kDefaultCountinArmed = 0;
inline constexpr std::string_view kPlayerMode = "player_mode";
inline constexpr bool kDefaultPlayerMode = false;
inline constexpr std::string_view kRepeatMode = "repeat_mode";  // "off", "all" or "one"
inline constexpr std::string_view kDefaultRepeatMode = "off";
inline constexpr std::string_view kShuffle = "shuffle";
inline constexpr bool kDefaultShuffle = false;
// "", "full", "without:<instrument>" or "only:<instrument>"; the empty text pins nothing.
inline constexpr std::string_view kPinnedVersion = "pinned_version";
inline constexpr std::string_view kDefaultPinnedVersion = "";
inline constexpr std::string_view kLastFolder = "last_folder";  // absent: no folder
inline constexpr std::string_view kLyricsUrl = "lyrics_url";
// Used when `lyrics_url` is absent or blank.
inline constexpr std::string_view kDefaultLyricsUrl =
    "https://duckduckgo.com/?q={artist}+{title}+{word}";
inline constexpr std::string_view kOpenPlaylist = "open_playlist";         // i64; absent: none
inline constexpr std::string_view kStatusCheckedAt = "status_checked_at";  // u64 Unix seconds
inline constexpr std::uint64_t kDefaultStatusCheckedAt = 0;
inline constexpr std::string_view kLatestVersion = "latest_version";  // absent: none known
inline constexpr std::string_view kStatusSerial = "status_serial";    // u32
inline constexpr std::uint32_t kDefaultStatusSerial = 0;
// The main window's size and place when it was last moved, resized or closed: i64 and u32;
// absent until then (the window then opens at its own first size).
inline constexpr std::string_view kWindowX = "window_x";
inline constexpr std::string_view kWindowY = "window_y";
inline constexpr std::string_view kWindowWidth = "window_width";
inline constexpr std::string_view kWindowHeight = "window_height";

// Text forms written.
std::string_view flag_text(bool on);         // "true" / "false"
std::string_view number_flag_text(bool on);  // "1" / "0"
// Shortest decimal text that reads back as the same float, never with an exponent:
// 0.63f -> "0.63", 1.0f -> "1", -0.5f -> "-0.5".
std::string float_text(float value);
// "all" and "one" unchanged, anything else "off".
std::string_view repeat_mode_text(std::string_view mode);

// Readers of the stored text; none when the text does not read as the type.
// Exactly "true" or "false".
std::optional<bool> parse_bool(std::string_view text);
// Decimal digits with an optional leading "+", and a value that fits.
std::optional<std::uint32_t> parse_u32(std::string_view text);
std::optional<std::uint64_t> parse_u64(std::string_view text);
// Decimal digits with an optional leading "+" or "-".
std::optional<std::int64_t> parse_i64(std::string_view text);
// Optional sign, digits, optional fraction and exponent; finite values only (text such as
// "inf" or "nan" is unreadable, so a damaged value never reaches a gain as NaN).
std::optional<float> parse_f32(std::string_view text);
std::optional<double> parse_f64(std::string_view text);

}  // namespace sonterra::library::settings
