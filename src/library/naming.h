#pragma once

// Artist and title guessed from file and folder names, and song names made safe as folder
// names. Pure text processing: nothing here touches the disk.
//
// Texts are UTF-8; bytes that are not valid UTF-8 are read as U+FFFD.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace sonterra::library {

// The name proposed for a new song. Names guessed from paths are marked inferred so that the
// interface offers renaming.
struct InferredName {
    std::string title;
    std::optional<std::string> artist;
    bool inferred = true;

    friend bool operator==(const InferredName&, const InferredName&) = default;
};

namespace naming {

// Audio and video extensions, tried in this order.
inline constexpr std::array<std::string_view, 15> kExtensions = {
    ".opus", ".webm", ".m4a",  ".mp3", ".flac", ".wav", ".ogg", ".oga",
    ".aac",  ".alac", ".aiff", ".aif", ".mp4",  ".mkv", ".wma"};

// Labels that say nothing about the song: video labels, quality, "live" and the like.
inline constexpr std::array<std::string_view, 25> NOISE_WORDS = {"official video",
                                                                 "official music video",
                                                                 "official audio",
                                                                 "official lyric video",
                                                                 "official",
                                                                 "lyrics",
                                                                 "lyric video",
                                                                 "with lyrics",
                                                                 "letra",
                                                                 "legendado",
                                                                 "audio only",
                                                                 "audio",
                                                                 "hd",
                                                                 "hq",
                                                                 "4k",
                                                                 "1080p",
                                                                 "720p",
                                                                 "full album",
                                                                 "remastered",
                                                                 "visualizer",
                                                                 "clipe oficial",
                                                                 "video oficial",
                                                                 "ao vivo",
                                                                 "live",
                                                                 "lyrics video"};

// What may follow a leading track number, in the order tried.
inline constexpr std::array<std::string_view, 9> kTrackSeparators = {
    " - ", ". ", ") ", " \u2014 ", " \u2013 ", "- ", ")", ".", "_"};

// Separators before a trailing noise label ("Song | Lyrics").
inline constexpr std::array<std::string_view, 4> kTailSeparators = {" | ", " - ", " \u2014 ",
                                                                    " \u2013 "};

// Separators between artist and title, in order of preference.
inline constexpr std::array<std::string_view, 5> kArtistTitleSeparators = {
    " \u2014 ", " \u2013 ", " - ", " \u2012 ", " _ "};

// Device names that Windows file systems reserve.
inline constexpr std::array<std::string_view, 22> kReservedNames = {
    "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
    "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};

// The most bytes sanitize gives. Stem folders get " (n)" (n up to a song id) appended and are
// staged as ".{}.partial"; all of that stays within the 255 bytes of a file name.
inline constexpr std::size_t kMaxFolderBytes = 255 - 22 - 9;

// Splits at runs of white space and joins the pieces with one space.
std::string collapse_spaces(std::string_view text);

// Cuts the first known extension the name ends with (ignoring ASCII case), once. A name that is
// only an extension stays whole.
std::string strip_extension(std::string_view name);

// Trims, then removes "-", "_", "|", en and em dashes touching either end, then trims again.
std::string trim_dangling_separator(std::string_view text);

// True when every piece of the text between ",", "/" and "|" is one of NOISE_WORDS (ignoring
// ASCII case and dashes around the piece). An empty text is not noise.
bool is_noise(std::string_view text);

// Artist and title from a file or folder name: track number, noise in brackets and after
// separators dropped, then split at the first artist-title separator.
InferredName parse(std::string_view name);

// Artist and title from a file's path. A file called "original..." names its song by its folder;
// a file found under `root` may take its artist from the first folder below the root.
InferredName from_path(const std::filesystem::path& path,
                       const std::optional<std::filesystem::path>& root = std::nullopt);

// A folder name made from a song name that is safe on common file systems: no control or
// reserved characters, no reserved device name, no leading or trailing dots, at most 120
// characters and kMaxFolderBytes bytes, never empty ("Sem nome").
std::string sanitize(std::string_view name);

}  // namespace naming
}  // namespace sonterra::library
