/*
 * Tests the settings store. Raw text is read and written through Library::setting and set_setting.
 * The key constants must match their stored text, and the typed setting_or reads parse that text
 * strictly, falling back to the caller's default on anything unreadable or on a failed read. The
 * text forms and parsers in settings must write values that read back unchanged. Every test opens
 * its own in-memory library, so no setting carries over between tests.
 */
#include "library/settings.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "library/library.h"
#include "support/library_access.h"

namespace sonterra::library {
namespace {

namespace s = settings;

Library memory_library() {
    auto lib = Library::open(":memory:");
    EXPECT_TRUE(lib.has_value());
    return std::move(*lib);
}

TEST(Settings, MissingKeysAreNoneAndWritesReplace) {
    auto lib = memory_library();
    // A missing key is a successful read holding an empty optional, not an error.
    auto none = lib.setting("never_written");
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value());

    ASSERT_TRUE(lib.set_setting("locale", "pt-BR"));
    // A second write replaces the value in place, leaving one row in the table.
    ASSERT_TRUE(lib.set_setting("locale", "de"));
    EXPECT_EQ(**lib.setting("locale"), "de");
    EXPECT_EQ(**test::connection(lib).query_integer("SELECT count(*) FROM settings"), 1);
    // Keys are exact.
    EXPECT_FALSE(lib.setting("Locale")->has_value());
}

TEST(Settings, KeysAndDefaults) {
    struct Key {
        std::string_view key;
        const char* text;
    };
    const Key keys[] = {
        {s::kCountInBars, "count_in_bars"},
        {s::kMasterGain, "master_gain"},
        {s::kNormalize, "normalize"},
        {s::kLoudnessTarget, "loudness_target"},
        {s::kUpdateNotice, "update_notice"},
        {s::kLocale, "locale"},
        {s::kMixerOpen, "mixer_open"},
        {s::kVersionsOpen, "versions_open"},
        {s::kVolume, "volume"},
        {s::kBalance, "balance"},
        {s::kCountinArmed, "countin_armed"},
        {s::kPlayerMode, "player_mode"},
        {s::kRepeatMode, "repeat_mode"},
        {s::kShuffle, "shuffle"},
        {s::kPinnedVersion, "pinned_version"},
        {s::kLastFolder, "last_folder"},
        {s::kLyricsUrl, "lyrics_url"},
        {s::kOpenPlaylist, "open_playlist"},
        {s::kStatusCheckedAt, "status_checked_at"},
        {s::kLatestVersion, "latest_version"},
        {s::kStatusSerial, "status_serial"},
    };
    // The stored text of a key is what finds existing values, so a constant whose text changed
    // would no longer reach settings already saved under the old text.
    for (const auto& k : keys) EXPECT_EQ(k.key, k.text);

    // On an empty table every typed read gives the key's default.
    auto lib = memory_library();
    // With no rows, every setting_or returns the default it is passed, and these checks pin those
    // defaults.
    EXPECT_EQ(lib.setting_or(s::kCountInBars, s::kDefaultCountInBars), 2u);
    EXPECT_EQ(lib.setting_or(s::kMasterGain, s::kDefaultMasterGain), 0.63f);
    EXPECT_TRUE(lib.setting_or(s::kNormalize, s::kDefaultNormalize));
    EXPECT_EQ(lib.setting_or(s::kLoudnessTarget, s::kDefaultLoudnessTarget), -14.0);
    EXPECT_NE(lib.setting_or(s::kUpdateNotice, s::kDefaultUpdateNotice), 0u);
    EXPECT_TRUE(lib.setting_or(s::kMixerOpen, s::kDefaultMixerOpen));
    EXPECT_FALSE(lib.setting_or(s::kVersionsOpen, s::kDefaultVersionsOpen));
    EXPECT_EQ(lib.setting_or(s::kVolume, s::kDefaultVolume), 1.0f);
    EXPECT_EQ(lib.setting_or(s::kBalance, s::kDefaultBalance), 0.0f);
    EXPECT_EQ(lib.setting_or(s::kCountinArmed, s::kDefaultCountinArmed), 0u);
    EXPECT_FALSE(lib.setting_or(s::kPlayerMode, s::kDefaultPlayerMode));
    EXPECT_FALSE(lib.setting_or(s::kShuffle, s::kDefaultShuffle));
    EXPECT_EQ(lib.setting_or(s::kStatusSerial, s::kDefaultStatusSerial), 0u);
    EXPECT_EQ(s::kDefaultRepeatMode, "off");
    EXPECT_EQ(s::kDefaultPinnedVersion, "");
    EXPECT_EQ(s::kDefaultLocale, "");
    EXPECT_EQ(s::kDefaultStatusCheckedAt, 0u);
    // The built-in lyrics search: an https query address on path "/" with q as its one
    // parameter.
    EXPECT_EQ(s::kDefaultLyricsUrl.rfind("https://", 0), 0u);
    // {artist}, {title} and {word} are the placeholders the template must contain.
    EXPECT_NE(s::kDefaultLyricsUrl.find("/?q={artist}+{title}+{word}"), std::string_view::npos);
    EXPECT_EQ(s::kDefaultLyricsUrl.find('&'), std::string_view::npos);
}

TEST(Settings, TypedReadsOfStoredText) {
    auto lib = memory_library();
    auto with = [&](std::string_view key, std::string_view text) {
        EXPECT_TRUE(lib.set_setting(key, text));
    };
    struct BoolCase {
        const char* text;
        bool expected;
    };
    // normalize defaults to true, shuffle to false: unreadable text shows the default.
    for (const BoolCase c : std::vector<BoolCase>{{"true", true},
                                                  {"false", false},
                                                  {"1", true},
                                                  {"TRUE", true},
                                                  {"", true},
                                                  {" true", true},
                                                  {"True", true},
                                                  {"false ", true},
                                                  {"0", true}}) {
        with(s::kNormalize, c.text);
        EXPECT_EQ(lib.setting_or(s::kNormalize, true), c.expected) << '"' << c.text << '"';
    }
    // "1" is unreadable as a flag, so shuffle shows its default, false.
    with(s::kShuffle, "1");
    EXPECT_FALSE(lib.setting_or(s::kShuffle, false));

    struct U32Case {
        const char* text;
        std::uint32_t expected;
    };
    // A single optional "+", then decimal digits with leading zeros allowed, up to 4294967295.
    // Spaces, "-", overflow to 4294967296, a decimal point or hex all give the default 2.
    for (const U32Case c : std::vector<U32Case>{{"3", 3},
                                                {"+3", 3},
                                                {"0", 0},
                                                {"007", 7},
                                                {"4294967295", 4294967295u},
                                                {" 3", 2},
                                                {"3 ", 2},
                                                {"-1", 2},
                                                {"4294967296", 2},
                                                {"++3", 2},
                                                {"+", 2},
                                                {"", 2},
                                                {"3.0", 2},
                                                {"0x10", 2}}) {
        with(s::kCountInBars, c.text);
        EXPECT_EQ(lib.setting_or(s::kCountInBars, 2u), c.expected) << '"' << c.text << '"';
    }
    // update_notice: 0 is off, any other number on, unreadable text the default (on).
    for (const U32Case c : std::vector<U32Case>{{"0", 0}, {"1", 1}, {"7", 7}, {"true", 1}}) {
        // "true" has no digits, so it reads as the default 1 passed here, not as a parsed 1.
        with(s::kUpdateNotice, c.text);
        EXPECT_EQ(lib.setting_or(s::kUpdateNotice, 1u), c.expected) << '"' << c.text << '"';
    }

    struct F32Case {
        const char* text;
        float expected;
    };
    // A sign, a bare leading or trailing point, and an exponent are accepted. Spaces, "inf",
    // "nan", hex floats, a comma, and values beyond float range such as 1e99 give the default 1.0.
    for (const F32Case c : std::vector<F32Case>{{"0.25", 0.25f},
                                                {"1.5", 1.5f},
                                                {"+0.5", 0.5f},
                                                {"-0.5", -0.5f},
                                                {".5", 0.5f},
                                                {"5.", 5.0f},
                                                {"1e-1", 0.1f},
                                                {"2E+1", 20.0f},
                                                {"abc", 1.0f},
                                                {"", 1.0f},
                                                {" 0.5", 1.0f},
                                                {"0.5 ", 1.0f},
                                                {"+-1", 1.0f},
                                                {"inf", 1.0f},
                                                {"nan", 1.0f},
                                                {"NaN", 1.0f},
                                                {"1e99", 1.0f},
                                                {"0x1p3", 1.0f},
                                                {"0,5", 1.0f}}) {
        with(s::kVolume, c.text);
        EXPECT_EQ(lib.setting_or(s::kVolume, 1.0f), c.expected) << '"' << c.text << '"';
    }
    with(s::kLoudnessTarget, "-23.5");
    EXPECT_EQ(lib.setting_or(s::kLoudnessTarget, -14.0), -23.5);
    // The same text that fails as a float succeeds as a double, so the range check follows the
    // type being read.
    with(s::kLoudnessTarget, "1e99");  // fits a double
    EXPECT_EQ(lib.setting_or(s::kLoudnessTarget, -14.0), 1e99);
    with(s::kLoudnessTarget, "loud");
    EXPECT_EQ(lib.setting_or(s::kLoudnessTarget, -14.0), -14.0);
}

TEST(Settings, TypedReadsNeverFail) {
    auto lib = memory_library();
    ASSERT_TRUE(lib.set_setting(s::kVolume, "0.5"));
    // With the table gone, setting reports the error, setting_or hides it behind the default, and
    // set_setting fails.
    ASSERT_TRUE(test::connection(lib).execute_batch("DROP TABLE settings"));
    EXPECT_FALSE(lib.setting(s::kVolume).has_value());  // the failure shows here
    EXPECT_EQ(lib.setting_or(s::kVolume, 1.0f), 1.0f);  // and not here
    EXPECT_FALSE(lib.set_setting(s::kVolume, "0.5").has_value());
}

TEST(Settings, TextForms) {
    // flag_text writes words, while number_flag_text writes digits for keys stored as numbers.
    EXPECT_EQ(s::flag_text(true), "true");
    EXPECT_EQ(s::flag_text(false), "false");
    EXPECT_EQ(s::number_flag_text(true), "1");
    EXPECT_EQ(s::number_flag_text(false), "0");
    struct FloatCase {
        float value;
        const char* text;
    };
    // Text is plain decimal with no exponent: 1e-7f prints as "0.0000001" and 3e10f as
    // "30000000000", while 0.63f prints as "0.63".
    for (const FloatCase c : std::vector<FloatCase>{{0.63f, "0.63"},
                                                    {1.0f, "1"},
                                                    {-0.5f, "-0.5"},
                                                    {0.0f, "0"},
                                                    {0.1f, "0.1"},
                                                    {0.4f, "0.4"},
                                                    {1e-7f, "0.0000001"},
                                                    {3e10f, "30000000000"},
                                                    {-1.0f, "-1"}}) {
        EXPECT_EQ(s::float_text(c.value), c.text);
    }
    // Only exactly "all", "one" and "off" pass through; anything else, including other case or a
    // leading space, becomes "off".
    for (const char* mode : {"all", "one", "off"}) EXPECT_EQ(s::repeat_mode_text(mode), mode);
    for (const char* mode : {"ALL", "One", "", "shuffle", " all"}) {
        EXPECT_EQ(s::repeat_mode_text(mode), "off") << mode;
    }

    auto lib = memory_library();
    // The gain written through float_text reads back as the same float.
    ASSERT_TRUE(lib.set_setting(s::kMasterGain, s::float_text(0.63f)));
    EXPECT_EQ(**lib.setting(s::kMasterGain), "0.63");
    EXPECT_EQ(lib.setting_or(s::kMasterGain, 0.0f), 0.63f);
}

TEST(Settings, FloatTextReadsBackExactly) {
    // A spread of bit patterns over every exponent: the text is free of exponents and reads
    // back as the same float.
    for (std::uint32_t bits = 0; bits < 0x7f800000u; bits += 0x00012345u) {
        for (std::uint32_t sign : {0u, 0x80000000u}) {
            const float f = std::bit_cast<float>(bits | sign);
            const std::string text = s::float_text(f);
            ASSERT_EQ(text.find_first_of("eE"), std::string::npos) << text;
            const auto back = s::parse_f32(text);
            ASSERT_TRUE(back.has_value()) << text;
            // Comparing bits instead of floats tells -0.0 from +0.0, which compare equal as
            // floats.
            ASSERT_EQ(std::bit_cast<std::uint32_t>(*back), bits | sign) << text;
        }
    }
}

TEST(Settings, IntegerParsers) {
    // A leading "+" is allowed and the whole uint64 range is read, but "-0" is refused even though
    // its value is zero.
    EXPECT_EQ(s::parse_u64("+18446744073709551615"), std::numeric_limits<std::uint64_t>::max());
    EXPECT_FALSE(s::parse_u64("18446744073709551616").has_value());
    EXPECT_FALSE(s::parse_u64("-0").has_value());
    EXPECT_EQ(s::parse_i64("42"), 42);
    EXPECT_EQ(s::parse_i64("+42"), 42);
    EXPECT_EQ(s::parse_i64("-42"), -42);
    EXPECT_EQ(s::parse_i64("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(s::parse_i64("9223372036854775807"), std::numeric_limits<std::int64_t>::max());
    // Each limit is exact: one past either int64 bound fails, as do a lone sign, a trailing space,
    // a double sign and a decimal point.
    for (const char* bad :
         {"9223372036854775808", "-9223372036854775809", "x", "", "-", "1 ", "--1", "1.0"}) {
        EXPECT_FALSE(s::parse_i64(bad).has_value()) << bad;
    }
}

}  // namespace
}  // namespace sonterra::library
