#include "core/text.h"

#include <gtest/gtest.h>

namespace sonterra::core {
namespace {

TEST(Text, TrimsUnicodeWhiteSpace) {
    EXPECT_EQ(trim_white_space("  a b  "), "a b");
    EXPECT_EQ(trim_white_space("\u00a0\u2003Ação\u3000\n"), "Ação");
    EXPECT_EQ(trim_white_space("\u0085\u1680x\u205f\u202f"), "x");
    EXPECT_EQ(trim_white_space("\xff "), "\xff");           // invalid bytes are not white space
    EXPECT_EQ(trim_white_space(" \xc2"), "\xc2");           // nor a cut sequence
    EXPECT_EQ(trim_white_space("\xc0\xa0x"), "\xc0\xa0x");  // nor an overlong space
    EXPECT_EQ(trim_white_space("x\u200b"), "x\u200b");      // a zero-width space is not white space
    EXPECT_EQ(trim_white_space("\u3000"), "");
    EXPECT_TRUE(is_blank(""));
    EXPECT_TRUE(is_blank("\t\u2028 "));
    EXPECT_FALSE(is_blank(" . "));
}

TEST(Text, FoldsAsciiLettersOnly) {
    struct Case {
        std::string_view a, b;
        bool equal;
    };
    const Case cases[] = {
        {"Content-Length", "content-length", true},
        {".MP3", ".mp3", true},
        {"pt-BR", "PT-br", true},
        {"", "", true},
        {"abc", "abcd", false},
        {"[", "{", false},                // 0x5B and 0x7B differ by 0x20 but are not letters
        {"\xC3\x89", "\xC3\xA9", false},  // É and é: only ASCII folds
    };
    for (const Case& c : cases) {
        EXPECT_EQ(equals_ignoring_ascii_case(c.a, c.b), c.equal) << c.a << " / " << c.b;
        std::u32string wide;
        for (char ch : c.a) wide.push_back(static_cast<unsigned char>(ch));
        EXPECT_EQ(equals_ignoring_ascii_case(wide, c.b), c.equal) << c.a;
    }
    EXPECT_EQ(ascii_lower(U'Z'), U'z');
    EXPECT_EQ(ascii_lower(U'\u00C9'), U'\u00C9');
}

}  // namespace
}  // namespace sonterra::core
