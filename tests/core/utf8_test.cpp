/*
 * Checks the UTF-8 helpers on short byte strings: validity, lossy repair that swaps each maximal
 * invalid part for U+FFFD, and decoding to code points. The decode test ties the helpers together
 * by re-encoding each expected result with append_utf8 and requiring it to equal utf8_lossy of the
 * same bytes, so decode_utf8_lossy and utf8_lossy must agree on where every replacement goes.
 * decode_utf8_at is checked at an offset, on a complete and on a truncated sequence.
 */
#include "core/utf8.h"

#include <gtest/gtest.h>

namespace sonterra::core {
namespace {

TEST(Utf8, Validity) {
    struct Case {
        std::string_view bytes;
        bool valid;
    };
    const Case cases[] = {
        {"", true},
        {"plain ascii", true},
        {"m\xC3\xBAsica", true},      // ú
        {"\xE2\x82\xAC", true},       // €
        {"\xF0\x9F\x8E\xB8", true},   // 🎸
        {"\xC3", false},              // cut short
        {"\xC0\xAF", false},          // overlong
        {"\xED\xA0\x80", false},      // surrogate
        {"\xF4\x90\x80\x80", false},  // beyond U+10FFFF
        {"\xFF", false},
        {"caf\xE9", false},  // Latin-1
    };
    // Streaming c.bytes into the failure message names the offending input.
    for (const Case& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
}

TEST(Utf8, LossyReplacesEachMaximalInvalidPart) {
    EXPECT_EQ(utf8_lossy("caf\xE9.mp3"), "caf\xEF\xBF\xBD.mp3");
    EXPECT_EQ(utf8_lossy("m\xC3\xBAsica"), "m\xC3\xBAsica");
    // A truncated three-byte sequence is one replacement; a stray continuation byte another.
    EXPECT_EQ(utf8_lossy("a\xE2\x82"
                         "b\x80"),
              "a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD");
    // The first three bytes of the four-byte guitar sequence form one maximal part, so they give a
    // single replacement.
    EXPECT_EQ(utf8_lossy("\xF0\x9F\x8E"), "\xEF\xBF\xBD");
    // An overlong pair is not one part: each byte is replaced on its own, giving two replacements.
    EXPECT_EQ(utf8_lossy("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Utf8, DecodesCodePointsAndReplacesWhatUtf8LossyReplaces) {
    struct Case {
        std::string_view bytes;
        std::u32string_view code_points;
    };
    // The surrogate and beyond-range inputs give one U+FFFD per byte, three and four, while the
    // truncated sequence before "b" gives only one.
    const Case cases[] = {
        {"", U""},
        {"m\xC3\xBAsica", U"m\u00FAsica"},
        {"\xE2\x82\xAC\xF0\x9F\x8E\xB8", U"\u20AC\U0001F3B8"},
        {"caf\xE9.mp3", U"caf\uFFFD.mp3"},
        {"a\xE2\x82"
         "b\x80",
         U"a\uFFFDb\uFFFD"},
        {"\xC0\xAF", U"\uFFFD\uFFFD"},
        {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},
        {"\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decode_utf8_lossy(c.bytes), c.code_points) << c.bytes;
        std::string back;
        for (char32_t cp : c.code_points) append_utf8(back, cp);
        EXPECT_EQ(back, utf8_lossy(c.bytes)) << c.bytes;
    }
    const Utf8Char euro = decode_utf8_at("x\xE2\x82\xAC", 1);
    EXPECT_TRUE(euro.valid);
    EXPECT_EQ(euro.code_point, U'\u20AC');
    EXPECT_EQ(euro.length, 3u);
    // A truncated sequence is invalid, yet its length still covers both bytes present, so a caller
    // advancing by length skips the whole broken part, as the single replacement above requires.
    const Utf8Char cut = decode_utf8_at("\xE2\x82", 0);
    EXPECT_FALSE(cut.valid);
    EXPECT_EQ(cut.length, 2u);
}

}  // namespace
}  // namespace sonterra::core
