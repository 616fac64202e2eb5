/*
 * Runs table-driven checks on the naming helpers: whitespace collapsing, extension stripping,
 * separator trimming and noise detection, then parse, which turns a file name into a title and an
 * optional artist. from_path adds what the folders say, and sanitize turns a name back into a
 * folder name bounded by kMaxFolderBytes. Each row streams its input, or describe's rendering of
 * the result, into the failure message so a failing row can be found among the others.
 */
#include "library/naming.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace sonterra::library::naming {
namespace {

namespace fs = std::filesystem;

// Builds the long inputs for the length cases; a times of zero or less gives an empty string.
std::string repeat(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// Prints "none" for a missing artist so it cannot be confused with an artist that is an empty
// string.
std::string describe(const InferredName& n) {
    return "{title \"" + n.title + "\", artist " + (n.artist ? "\"" + *n.artist + "\"" : "none") +
           ", inferred " + (n.inferred ? "true" : "false") + "}";
}

// Every expected result is built with inferred set to true, so each Parse and FromPath row also
// checks that the output is marked as inferred.
InferredName named(std::string title, std::optional<std::string> artist = std::nullopt) {
    return InferredName{std::move(title), std::move(artist), true};
}

// U+3000, U+00A0, U+2003, U+0085 and line breaks all count as white space: each run becomes one
// ASCII space and the ends are trimmed, while U+200B is kept as an ordinary character.
TEST(Naming, CollapseSpaces) {
    const std::pair<std::string, std::string> cases[] = {
        {"  a \t b\u3000c  ", "a b c"},
        {"Band\u00A0\u00A0-\u2003Song", "Band - Song"},
        {"line\nbreak\r\n", "line break"},
        {"", ""},
        {" \u00A0\u0085 ", ""},
        {"a\u200Bb", "a\u200Bb"},  // zero width space is not white space
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(collapse_spaces(in), out) << in;
}

// Only the last extension is removed, only when it is a known audio or video one, and without
// regard to case; ".txt", a name that is only an extension, and a trailing space all leave the
// input unchanged.
TEST(Naming, StripExtension) {
    const std::pair<std::string, std::string> cases[] = {
        {"Song.mp3", "Song"},
        {"Song.MP3", "Song"},
        {"a.mp3.flac", "a.mp3"},
        {".mp3", ".mp3"},
        {"mp3", "mp3"},
        {"x.aiff", "x"},
        {"x.aif", "x"},
        {"clip.WebM", "clip"},
        {"notes.txt", "notes.txt"},
        {"Song.mp3 ", "Song.mp3 "},
        {"a.wma", "a"},
        {"Canção.opus", "Canção"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(strip_extension(in), out) << in;
}

// At each end only the spaces and one unbroken run of separators go. For "- - Song" the first "-"
// and the space after it are removed, the second run is left, and "- Song" remains; "---" is all
// one run and becomes empty.
TEST(Naming, TrimDanglingSeparator) {
    const std::pair<std::string, std::string> cases[] = {
        {" - Song - ", "Song"},
        {"\u2014Song\u2013", "Song"},
        {"_|Song|_", "Song"},
        {"- - Song", "- Song"},        // the space stops the removal
        {"\u2012Song", "\u2012Song"},  // a figure dash is not one of them
        {"---", ""},
        {"A - B", "A - B"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(trim_dangling_separator(in), out) << in;
}

// Text is noise only when every piece between "/", "," or "|" is a noise word after ASCII case
// folding and removal of surrounding dashes; an empty piece ("hd,,lyrics", "") or any other word
// makes the whole text not noise.
TEST(Naming, IsNoise) {
    const std::pair<std::string, bool> cases[] = {
        {"Official Video", true},
        {"HD / Lyrics", true},
        {"\u2013 Live \u2013", true},
        {"4K,remastered", true},
        {"Live at the Arena", false},
        {"official video 2", false},
        {"hd,", false},
        {"", false},
        {"   ", false},
        {"LYRICS|hd|-720p-", true},
        {"ao vivo / clipe oficial", true},
        {"hd,,lyrics", false},
        {"hd_", false},            // only dashes are taken off a piece
        {"Off\u0130cial", false},  // case is ignored for ASCII letters only
        {"-", false},
    };
    for (const auto& [in, noise] : cases) EXPECT_EQ(is_noise(in), noise) << in;
    // Each NOISE_WORDS entry must be noise on its own, so any word added to that list is covered
    // here too.
    for (std::string_view word : NOISE_WORDS) EXPECT_TRUE(is_noise(word)) << word;
}

// Pairs a file name with the whole InferredName that parse must give for it.
struct ParseCase {
    std::string name;
    InferredName expected;
};

TEST(Naming, Parse) {
    const ParseCase cases[] = {
        {"03 - Band - Song (Official Video).mp3", named("Song", "Band")},
        {"Band \u2013 Song [HD] (Live at the Arena).flac",
         named("Song (Live at the Arena)", "Band")},
        {"Band - Song - Official Audio.m4a", named("Song", "Band")},
        {"Band - Song | Lyrics | HD.mp3", named("Song", "Band")},
        {"Band \u2014 A - B.mp3", named("A - B", "Band")},
        {"Song (feat. Someone", named("Song")},
        {"Song ) x.mp3", named("Song ) x")},
        {"(Official Video).mp3", named("(Official Video)")},
        {"12.mp3", named("12")},
        {"123. Song", named("Song")},
        {"1234. Song", named("1234. Song")},
        {"a.mp3.flac", named("a.mp3")},
        {".mp3", named(".mp3")},
        // track numbers and their separators
        {"07_Song.ogg", named("Song")},
        {"7) Band - Song.wav", named("Song", "Band")},
        {"01- Song.opus", named("Song")},
        {"2 \u2013 Band \u2013 Song", named("Song", "Band")},
        {"01 \u2014 Band - Song", named("Song", "Band")},
        {"  01 - Song", named("Song")},
        {"05 - .mp3", named("05")},  // nothing after the separator: the digits stay
        {"1.5 Song", named("5 Song")},
        {"1999 - Band - Song", named("Band - Song", "1999")},  // a year is no track number
        // bracket groups
        {"Song (Live (HD))", named("Song (Live (HD))")},
        {"Song [HD (Official)]", named("Song [HD (Official)]")},
        {"Song (HD) [Lyrics] - Live", named("Song")},
        {"Song [a (b] c)", named("Song [a (b] c)")},
        {"Song ] [HD]", named("Song ]")},
        // tails and the split
        {"Band - Live - Song", named("Live - Song", "Band")},
        {"Band - Song | Official Video", named("Song", "Band")},
        {"A - B \u2014 C", named("C", "A - B")},
        {"Band \u2012 Song", named("Song", "Band")},
        {"Band _ Song", named("Song", "Band")},
        {"Band \u2013 \u2013", named("Band")},
        {"- Song", named("Song")},
        {"Band\u00A0-\u00A0Song.MP3", named("Song", "Band")},
        {"- - -.mp3", named("- - -")},  // only separators: the name itself
        // bytes that are not UTF-8
        {"Band - Caf\xE9.mp3", named("Caf\uFFFD", "Band")},
        {"", named("")},
    };
    for (const auto& c : cases) {
        // For "1999 - Band - Song" four digits are not taken as a track number, so the first
        // separator splits off "1999" as the artist and "Band - Song" is the title.
        const InferredName got = parse(c.name);
        EXPECT_EQ(got, c.expected) << c.name << " gave " << describe(got);
    }
}

// With no root, the folders above the file never supply an artist; only its own name or a song
// folder does.
struct FromPathCase {
    std::string path;
    std::optional<std::string> root;
    InferredName expected;
};

// A file called original, in any case and optionally followed by a separator and a number, takes
// its folder's name, which is then parsed like a file name. With a root, the first folder below it
// names the artist, cut at its own separator, unless the file's name already gives one. The root
// matches whole path components, so "/musicians" is not below "/music".
TEST(Naming, FromPath) {
    const FromPathCase cases[] = {
        {"/songs/Band - Song/original.webm", std::nullopt, named("Song", "Band")},
        {"/songs/My Song/original (2).mp3", "/songs", named("My Song")},
        {"/music/Band/Album/05 Song.mp3", "/music", named("05 Song", "Band")},
        {"/music/05 Song.mp3", "/music", named("05 Song")},
        // what counts as the original of a song folder
        {"/x/Folder/Original_01.FLAC", std::nullopt, named("Folder")},
        {"/x/Band - Song/ORIGINAL", std::nullopt, named("Song", "Band")},
        {"/x/Folder/original take.mp3", std::nullopt, named("original take")},
        {"/x/Folder/originals.mp3", std::nullopt, named("originals")},
        {"/x/Folder/original 2b.mp3", std::nullopt, named("original 2b")},
        {"/x/Folder/original-\u00E9.mp3", std::nullopt, named("original-\u00E9")},
        {"original.mp3", std::nullopt, named("original")},  // no folder to name it
        // the artist from the first folder below the scan root
        {"/music/Band - Extra/Song.mp3", "/music", named("Song", "Band")},
        {"/music/  The   Band /CD1/Song.mp3", "/music", named("Song", "The Band")},
        {"/music/Band/Song.mp3", "/music/", named("Song", "Band")},
        {"/music/./Band/Song.mp3", "/music", named("Song", "Band")},
        {"/other/Band/Song.mp3", "/music", named("Song")},
        {"/musicians/Band/Song.mp3", "/music", named("Song")},
        {"/music/Other/Band - Song.mp3", "/music", named("Song", "Band")},
        {"/music/Caf\xE9/Song.mp3", "/music", named("Song", "Caf\uFFFD")},
        {"/music/Band/Song.mp3", std::nullopt, named("Song")},
    };
    for (const auto& c : cases) {
        // An absent string root becomes std::nullopt rather than an empty path, so from_path sees
        // no root at all.
        const std::optional<fs::path> root =
            c.root ? std::optional<fs::path>(*c.root) : std::nullopt;
        const InferredName got = from_path(c.path, root);
        EXPECT_EQ(got, c.expected) << c.path << " gave " << describe(got);
    }
}

// Forbidden characters become "-", control characters become spaces, and reserved device names get
// "_". Leading and trailing dots and spaces go, and an empty result takes the fallback name. "CON"
// + 117 dots + "x" is cut to 120 characters, losing the "x"; the trailing dots are then dropped,
// leaving "CON", which is reserved and so becomes "CON_".
TEST(Naming, Sanitize) {
    const std::pair<std::string, std::string> cases[] = {
        {"A/B: C?", "A-B- C-"},
        {"...", "Sem nome"},
        {"nul.", "nul_"},
        {"LPT1", "LPT1_"},
        {repeat("a", 130), repeat("a", 120)},
        {"", "Sem nome"},
        {"con", "con_"},
        {"COM0", "COM0"},
        {"CONSOLE", "CONSOLE"},
        {"a\tb\nc\x7f", "a b c"},
        {"a\u0085b\u009Fc", "a b c"},
        {"Band - Song <Live> *|\"\\", "Band - Song -Live- ----"},
        {"name . . .", "name"},
        {repeat("a", 119) + " bcd", repeat("a", 119)},
        {"Caf\xE9", "Caf\uFFFD"},
        // never a hidden folder, which could pass for a staging ".{}.partial" one
        {".partial", "partial"},
        {". hidden", "hidden"},
        {"..name.", "name"},
        // at most kMaxFolderBytes bytes, cut between characters
        {repeat("\u00E9", 120), repeat("\u00E9", 112)},
        {repeat("\u65E5", 100), repeat("\u65E5", 74)},
        {repeat("\U0001F3B8", 120), repeat("\U0001F3B8", 56)},
        {repeat("\u00E9", 111) + " " + repeat("\u00E9", 10), repeat("\u00E9", 111)},
        // a cut that ends just after a dot leaves no trailing dot, nor a reserved name
        {repeat("a", 115) + " Vol. 2", repeat("a", 115) + " Vol"},
        {repeat("a", 117) + ". . x", repeat("a", 117)},
        {repeat("\u00E9", 110) + "Vol." + repeat("b", 20), repeat("\u00E9", 110) + "Vol"},
        {"CON" + repeat(".", 117) + "x", "CON_"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(sanitize(in), out) << in;
}

// A worst-case staged name, a dot, the folder, the largest signed 64-bit counter in parentheses
// and ".partial", must still fit within 255 bytes, a common file-name limit.
TEST(Naming, SanitizedFolderFitsWithSuffixAndStagingName) {
    for (const std::string& name : {repeat("\u00E9", 300), repeat("\U0001F3B8", 300),
                                    repeat("x", 500), repeat("\u65E5 ", 200)}) {
        const std::string folder = sanitize(name);
        const std::string staged = "." + folder + " (9223372036854775807).partial";
        EXPECT_LE(staged.size(), 255u) << name;
        EXPECT_LE(folder.size(), kMaxFolderBytes);
    }
}

}  // namespace
}  // namespace sonterra::library::naming
