/*
 * Guesses an artist and title from file and folder names, and turns song names into folder names.
 * Each public function decodes UTF-8 lossily into code points, works on them with trims,
 * whitespace collapsing and separator scans, then encodes the result again. parse runs a fixed
 * pipeline: extension, leading track number, bracketed noise, noise tails, then a split at an
 * artist-title separator. from_path feeds file or folder names to parse and may take the artist
 * from the folder just under a root. sanitize only replaces, trims and cuts.
 */
#include "library/naming.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/text.h"
#include "core/utf8.h"

namespace sonterra::library::naming {
namespace {

namespace fs = std::filesystem;
using Text = std::u32string;
using TextView = std::u32string_view;

// Counted in code points, not bytes; sanitize also caps bytes at kMaxFolderBytes, and whichever
// limit is reached first decides the cut.
constexpr std::size_t kMaxFolderChars = 120;

// ---- UTF-8

std::size_t utf8_length(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

std::string encode(TextView text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text) core::append_utf8(out, c);
    return out;
}

// ---- Character classes

struct Range {
    char32_t first;
    char32_t last;
};

constexpr Range kAlphabetic[] = {
#include "library/naming_alphabetic.inc"
};

// The Unicode Alphabetic property.
bool is_alphabetic(char32_t c) {
    // upper_bound finds the first range starting after c, so only the range before it can hold c;
    // this needs the table sorted by first with no overlapping ranges.
    const auto* it = std::upper_bound(std::begin(kAlphabetic), std::end(kAlphabetic), c,
                                      [](char32_t v, const Range& r) { return v < r.first; });
    return it != std::begin(kAlphabetic) && c <= std::prev(it)->last;
}

// ---- Trimming

TextView trim_start(TextView text) {
    std::size_t b = 0;
    while (b < text.size() && core::is_white_space(text[b])) ++b;
    return text.substr(b);
}

TextView trim_end(TextView text) {
    std::size_t e = text.size();
    while (e > 0 && core::is_white_space(text[e - 1])) --e;
    return text.substr(0, e);
}

TextView trim(TextView text) { return trim_end(trim_start(text)); }

template <class Pred>
TextView strip_both(TextView text, Pred pred) {
    // Only runs touching the ends are removed; e stops at b, so a text made wholly of pred
    // characters gives an empty view.
    std::size_t b = 0;
    while (b < text.size() && pred(text[b])) ++b;
    std::size_t e = text.size();
    while (e > b && pred(text[e - 1])) --e;
    return text.substr(b, e - b);
}

// Words are maximal runs of non-white-space, so "  a \t b " gives "a b", and an empty or all-space
// text gives an empty string.
Text collapse(TextView text) {
    Text out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && core::is_white_space(text[i])) ++i;
        const std::size_t start = i;
        while (i < text.size() && !core::is_white_space(text[i])) ++i;
        if (i > start) {
            if (!out.empty()) out.push_back(U' ');
            out.append(text.substr(start, i - start));
        }
    }
    return out;
}

Text trim_dangling(TextView text) {
    const auto separator = [](char32_t c) {
        return c == U'-' || c == U'_' || c == U'|' || c == 0x2013 || c == 0x2014;
    };
    // Only one layer is removed across spaces: "- Song -" gives "Song", but "- - Song" stops at
    // the inner space and gives "- Song".
    return Text(trim(strip_both(trim(text), separator)));
}

bool noise(TextView text) {
    text = trim(text);
    if (text.empty()) return false;
    const auto dash = [](char32_t c) { return c == U'-' || c == 0x2013 || c == 0x2014; };
    std::size_t start = 0;
    while (true) {
        std::size_t end = start;
        while (end < text.size() && text[end] != U',' && text[end] != U'/' && text[end] != U'|') {
            ++end;
        }
        // Each piece between ',', '/' and '|' must be a listed word, and an empty piece fails, so
        // "Official Video / HD" is noise but "HD," and "HD,,4K" are not.
        const TextView piece = trim(strip_both(trim(text.substr(start, end - start)), dash));
        const bool known =
            !piece.empty() &&
            std::any_of(NOISE_WORDS.begin(), NOISE_WORDS.end(), [&](std::string_view w) {
                return core::equals_ignoring_ascii_case(piece, w);
            });
        if (!known) return false;
        if (end == text.size()) return true;
        start = end + 1;
    }
}

// Drops bracket groups whose text is noise, and a group still open at the end.
Text drop_noise_groups(TextView text) {
    Text out;
    Text group;
    char32_t open = 0;
    char32_t close = 0;
    // Only the bracket kind that opened the group counts for nesting, and the other kind is plain
    // text inside it. Inner brackets stay in the group text, so "(Live (HD))" is tested as "Live
    // (HD)", which is not noise and is kept.
    int depth = 0;
    for (char32_t c : text) {
        if (depth == 0) {
            if (c == U'(' || c == U'[') {
                open = c;
                close = c == U'(' ? U')' : U']';
                depth = 1;
                group.clear();
            } else {
                out.push_back(c);
            }
            continue;
        }
        if (c == open) {
            ++depth;
        } else if (c == close && --depth == 0) {
            if (!noise(group)) {
                out.push_back(open);
                out.append(group);
                out.push_back(close);
            }
            continue;
        }
        group.push_back(c);
    }
    return out;
}

// The text after a leading track number of one to three digits, or the text itself.
TextView skip_track_number(TextView text) {
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= U'0' && text[digits] <= U'9') ++digits;
    // Four or more digits, as in "1984 Song", are taken as part of the name.
    if (digits == 0 || digits > 3) return text;
    const TextView rest = text.substr(digits);
    // Separators are tried in order, and one that leaves only white space is passed over. "05)
    // Song" matches ") " and gives "Song"; "7." leaves nothing after ".", so the number stays.
    for (std::string_view separator : kTrackSeparators) {
        const Text sep = core::decode_utf8_lossy(separator);
        if (!rest.starts_with(sep)) continue;
        const TextView remainder = rest.substr(sep.size());
        if (!trim_start(remainder).empty()) return remainder;
    }
    return text;
}

// Cuts trailing " | Lyrics"-style noise, last separator first, until none is left.
Text drop_noise_tails(Text text) {
    bool cut = true;
    // Only the last occurrence of each separator is tested. "A - Song | Lyrics - HD" cuts " - HD",
    // then restarts and cuts " | Lyrics", giving "A - Song"; the next pass finds " - Song", which
    // is not noise, and stops.
    while (cut) {
        cut = false;
        for (std::string_view separator : kTailSeparators) {
            const Text sep = core::decode_utf8_lossy(separator);
            const std::size_t at = text.rfind(sep);
            if (at == Text::npos) continue;
            if (noise(TextView(text).substr(at + sep.size()))) {
                text = Text(trim_end(TextView(text).substr(0, at)));
                cut = true;
                break;
            }
        }
    }
    return text;
}

// The components of a path, without empty and "." ones, for lexical prefix tests.
std::vector<fs::path> components(const fs::path& path) {
    std::vector<fs::path> out;
    // Iteration yields the root name and root directory as parts, and a trailing separator gives
    // an empty part, so "/music/./" and "/music" both give "/", "music"; ".." and links are not
    // resolved.
    for (const fs::path& part : path) {
        if (part.empty() || part == ".") continue;
        out.push_back(part);
    }
    return out;
}

std::string path_text(const fs::path& path) {
    // The round trip turns bytes that are not valid UTF-8 into U+FFFD before any parsing.
    return encode(core::decode_utf8_lossy(path.native()));
}

// "original", "Original (2)", "ORIGINAL_01": the file holding a song folder's original.
bool is_original_stem(std::string_view stem) {
    const Text text = core::decode_utf8_lossy(stem);
    constexpr std::string_view kOriginal = "original";
    if (text.size() < kOriginal.size() ||
        !core::equals_ignoring_ascii_case(TextView(text).substr(0, kOriginal.size()), kOriginal)) {
        return false;
    }
    // "originals" and "Original Mix" fail on their letters, and a stem shorter than "original"
    // fails on the length test.
    return std::none_of(text.begin() + kOriginal.size(), text.end(), is_alphabetic);
}

}  // namespace

std::string collapse_spaces(std::string_view text) {
    return encode(collapse(core::decode_utf8_lossy(text)));
}

std::string strip_extension(std::string_view name) {
    for (std::string_view ext : kExtensions) {
        // A name no longer than the extension is skipped, so at least one character must precede
        // it; list order decides which extension is cut.
        if (ext.size() >= name.size()) continue;
        const std::string_view tail = name.substr(name.size() - ext.size());
        if (core::equals_ignoring_ascii_case(tail, ext))
            return std::string(name.substr(0, name.size() - ext.size()));
    }
    return std::string(name);
}

std::string trim_dangling_separator(std::string_view text) {
    return encode(trim_dangling(core::decode_utf8_lossy(text)));
}

bool is_noise(std::string_view text) { return noise(core::decode_utf8_lossy(text)); }

InferredName parse(std::string_view name) {
    // Decoding and re-encoding first hands strip_extension valid UTF-8; stripped is kept as the
    // fallback title.
    const Text stripped =
        core::decode_utf8_lossy(strip_extension(encode(core::decode_utf8_lossy(name))));

    // For "03 - A - Song (Official Video).mp3": extension off, track number gives "A - Song
    // (Official Video)", the noise group goes, and collapse leaves "A - Song".
    Text text(skip_track_number(trim_start(stripped)));
    text = collapse(drop_noise_groups(text));
    text = collapse(drop_noise_tails(std::move(text)));

    InferredName result;
    // The first separator in list order that occurs anywhere wins, even if a later one appears
    // earlier in the text. The split is at its first occurrence, so "A - B - C" gives artist "A"
    // and title "B - C".
    for (std::string_view separator : kArtistTitleSeparators) {
        const Text sep = core::decode_utf8_lossy(separator);
        const std::size_t at = text.find(sep);
        if (at == Text::npos) continue;
        Text artist = trim_dangling(collapse(TextView(text).substr(0, at)));
        Text title = trim_dangling(collapse(TextView(text).substr(at + sep.size())));
        if (!artist.empty() && !title.empty()) {
            result.artist = encode(artist);
            result.title = encode(title);
        } else if (!title.empty()) {
            result.title = encode(title);
        } else if (!artist.empty()) {
            result.title = encode(artist);
        } else {
            // Nothing but separators: keep the name rather than give a song no title.
            result.title = encode(trim(stripped));
        }
        return result;
    }

    const Text title = trim_dangling(text);
    // If noise removal left nothing, as for "(Official Video).mp3", the trimmed extensionless name
    // is the title, noise and track number included.
    result.title = encode(title.empty() ? trim(stripped) : TextView(title));
    return result;
}

InferredName from_path(const fs::path& path, const std::optional<fs::path>& root) {
    const fs::path file = path.filename();
    const fs::path folder = path.parent_path();

    // A folder name that parses to an empty title, such as an empty one for a file with no parent,
    // falls through to the file's own name.
    if (is_original_stem(file.stem().native())) {
        InferredName from_folder = parse(path_text(folder.filename()));
        if (!from_folder.title.empty()) return from_folder;
    }

    InferredName result = parse(path_text(file));
    if (result.artist || !root) return result;

    const std::vector<fs::path> base = components(*root);
    const std::vector<fs::path> below = components(folder);
    // The folder must lie strictly below root by lexical, component-wise comparison. For root
    // "/music" and "/music/Queen/Live/Song.mp3", below[2] is "Queen"; a file directly in root gets
    // no artist.
    if (below.size() <= base.size() || !std::equal(base.begin(), base.end(), below.begin())) {
        return result;
    }
    const std::string artist_folder = collapse_spaces(path_text(below[base.size()]));
    if (!artist_folder.empty()) {
        InferredName parsed = parse(artist_folder);
        // A folder name holding an artist-title separator gives its parsed artist; otherwise the
        // whole collapsed folder name is the artist.
        result.artist = parsed.artist ? std::move(*parsed.artist) : artist_folder;
    }
    return result;
}

std::string sanitize(std::string_view name) {
    Text text = core::decode_utf8_lossy(name);
    for (char32_t& c : text) {
        // C0 controls, DEL and C1 controls become spaces that collapse then merges; the listed
        // punctuation becomes '-'.
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
            c = U' ';
        } else if (c == U'"' || c == U'*' || c == U'/' || c == U':' || c == U'<' || c == U'>' ||
                   c == U'?' || c == U'\\' || c == U'|') {
            c = U'-';
        }
    }
    text = collapse(text);

    // Trailing dots trouble Windows; a leading dot would make a hidden folder, which the
    // separator's clean-up of ".{}.partial" staging folders could take for its own.
    const auto dot_or_space = [](char32_t c) { return c == U'.' || core::is_white_space(c); };
    text = Text(strip_both(text, dot_or_space));

    std::size_t keep = std::min(text.size(), kMaxFolderChars);
    std::size_t bytes = 0;
    // Adds UTF-8 byte lengths up to the character limit. For 100 three-byte characters, 74 give
    // 222 bytes, and the 75th would reach 225, above 224, so keep is 74.
    for (std::size_t i = 0; i < keep; ++i) {
        bytes += utf8_length(text[i]);
        if (bytes > kMaxFolderBytes) {
            keep = i;
            break;
        }
    }
    // A cut can end just after a dot ("Vol."), and what is left can be a device name.
    if (keep < text.size()) text = Text(strip_both(TextView(text).substr(0, keep), dot_or_space));

    // Compared against the whole name, so "con" becomes "con_" while "CON Live" is left alone.
    if (std::any_of(kReservedNames.begin(), kReservedNames.end(), [&](std::string_view r) {
            return core::equals_ignoring_ascii_case(text, r);
        })) {
        text.push_back(U'_');
    }

    // Reached when only dots, white space or controls were given, as in "...".
    if (text.empty()) return "Sem nome";
    return encode(text);
}

}  // namespace sonterra::library::naming
