/*
 * Finds the songs under a folder and registers them. find_originals walks the tree depth first
 * with an explicit stack and reads each folder once through list_folder. From each listing it
 * takes one of three things: one recording, or the largest file beside a stems folder, or every
 * non-stem audio file. It descends further only in the last case, and sorts the result by path
 * component. scan_disk fingerprints and names each found file without touching the library, then
 * record_scan links each one to an existing or new song inside batched commits.
 */
#include "app/import/scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <set>
#include <utility>

#include "app/import/batched_commits.h"
#include "core/file.h"
#include "core/instrument.h"
#include "core/text.h"
#include "core/utf8.h"
#include "library/library.h"
#include "library/naming.h"

namespace sonterra::app {

namespace fs = std::filesystem;

namespace {

// True when text equals any of the names, ignoring ASCII case; N comes from the array, so the
// extension tables and the recording names of any length share it.
template <std::size_t N>
bool among(std::string_view text, const std::array<std::string_view, N>& names) {
    return std::any_of(names.begin(), names.end(), [&](std::string_view n) {
        return core::equals_ignoring_ascii_case(text, n);
    });
}

// vocals.wav and Drums.mp3 are stems; drummer.mp3 is a song.
bool is_stem_name(std::string_view stem) {
    // The whole stem is compared with every instrument key, so only an exact key in any case
    // matches, never a longer name that merely starts with one.
    return std::any_of(
        core::Instrument::ALL.begin(), core::Instrument::ALL.end(),
        [&](core::Instrument i) { return core::equals_ignoring_ascii_case(stem, i.key()); });
}

// Lets a unique_ptr close the directory stream, so each folder's stream is closed when the walk
// leaves that folder's iteration.
struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

// One audio entry of a listing: name is the entry's bytes as lossy UTF-8, compared
// case-insensitively with the recording names and instrument keys; size picks the largest file
// beside a stems folder.
struct AudioFile {
    fs::path path;
    std::string name;  // text
    std::uint64_t size = 0;
};

// What one folder holds, in listing order.
struct Listing {
    std::vector<AudioFile> audio;
    // Each subfolder with its device and inode, the identity find_originals uses to walk a folder
    // only once.
    std::vector<std::pair<fs::path, std::pair<dev_t, ino_t>>> folders;
    // Set when any subfolder is named kStemsFolder in any ASCII case; that folder is still listed
    // in folders.
    bool has_stems = false;
};

Listing list_folder(DIR* dir, const fs::path& folder) {
    Listing out;
    const int fd = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view raw(entry->d_name);
        // Hidden names, "." and "..", and the separator's staging folders.
        if (raw.empty() || raw.front() == '.') continue;
        fs::path path = folder / raw;
        struct stat st {};
        // Flags 0 make fstatat follow symbolic links, so a link to a folder is listed as a folder
        // and a link to a file reports its target's size; the name is resolved against the open
        // directory's descriptor.
        const bool known = ::fstatat(fd, entry->d_name, &st, 0) == 0;
        // An entry that cannot be stat'ed is never taken as a folder, but may still be listed as
        // audio by its name alone.
        if (known && S_ISDIR(st.st_mode)) {
            if (core::equals_ignoring_ascii_case(core::utf8_lossy(raw), kStemsFolder))
                out.has_stems = true;
            out.folders.push_back({std::move(path), {st.st_dev, st.st_ino}});
        } else if (is_audio(path)) {
            // A broken link counts too; its length, unknown, is 0.
            out.audio.push_back({std::move(path), core::utf8_lossy(raw),
                                 known ? static_cast<std::uint64_t>(st.st_size) : 0});
        }
    }
    return out;
}

// Component by component, each compared byte by byte; a prefix comes first.
std::vector<std::string> sort_key(const fs::path& path) {
    // Components compare as raw bytes, so "Zoo" sorts before "apple" because 'Z' is below 'a'.
    std::vector<std::string> key;
    for (const fs::path& part : path) key.push_back(part.native());
    return key;
}

}  // namespace

std::string path_text(const fs::path& path) { return core::utf8_lossy(path.native()); }

// Walks every '/'-separated piece, skipping empty pieces from doubled or trailing slashes and ".",
// and keeps the last: "music/album/./" gives "album", "/" gives none, "a/.." gives none.
std::optional<std::string> final_name(const fs::path& path) {
    const std::string& s = path.native();
    std::string_view last;
    std::size_t start = 0;
    // The <= lets the piece after the last slash be read even when it runs to the end of the
    // string.
    while (start <= s.size()) {
        std::size_t end = s.find('/', start);
        if (end == std::string::npos) end = s.size();
        const std::string_view part(s.data() + start, end - start);
        if (!part.empty() && part != ".") last = part;
        start = end + 1;
    }
    if (last.empty() || last == "..") return std::nullopt;
    return std::string(last);
}

// "song.Flac" gives "Flac", "a.tar.gz" gives "gz", and ".hidden" and "README" give none.
std::optional<std::string> extension(const fs::path& path) {
    const auto name = final_name(path);
    if (!name) return std::nullopt;
    const std::size_t dot = name->rfind('.');
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    std::string ext = name->substr(dot + 1);
    if (!core::is_valid_utf8(ext)) return std::nullopt;
    return ext;
}

// "take.final.wav" gives "take.final"; ".hidden" stays whole because a dot at position 0 is not
// taken as a separator.
std::string file_stem(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::string(name);
    return std::string(name.substr(0, dot));
}

std::optional<std::string> stem_text(const fs::path& path) {
    const auto name = final_name(path);
    if (!name) return std::nullopt;
    return core::utf8_lossy(file_stem(*name));
}

// The extension is compared ignoring ASCII case, so "Song.MP3" counts as audio.
bool is_audio(const fs::path& path) {
    const auto ext = extension(path);
    return ext && among(*ext, AUDIO_EXTENSIONS);
}

bool e_playlist(const fs::path& path) {
    const auto ext = extension(path);
    return ext && among(*ext, kListExtensions);
}

std::vector<fs::path> find_originals(const fs::path& folder) {
    std::vector<fs::path> found;
    // A path holding a NUL byte yields nothing, since it is passed below to C calls as a
    // NUL-terminated string.
    if (core::holds_nul(folder)) return found;
    // Folders already walked, by device and inode: links may point back up the tree.
    std::set<std::pair<dev_t, ino_t>> walked;
    struct stat root {};
    // The root is marked walked so that a link back to it from below is not followed; if stat
    // fails it stays unmarked and opendir decides.
    if (::stat(folder.c_str(), &root) == 0) walked.insert({root.st_dev, root.st_ino});

    std::vector<fs::path> stack{folder};
    while (!stack.empty()) {
        const fs::path current = std::move(stack.back());
        stack.pop_back();
        const Dir dir(::opendir(current.c_str()));
        // A folder that cannot be opened is skipped without error.
        if (!dir) continue;
        Listing listing = list_folder(dir.get(), current);

        const AudioFile* original = nullptr;
        // The outer loop runs over names, which gives the precedence: with both original.mp3 and
        // original.webm present, webm wins whatever the listing order.
        for (std::string_view name : kRecordingNames) {
            for (const AudioFile& file : listing.audio) {
                if (core::equals_ignoring_ascii_case(file.name, name)) {
                    original = &file;
                    break;
                }
            }
            if (original) break;
        }
        // A recording ends the folder: its subfolders are not walked.
        if (original) {
            found.push_back(original->path);
            continue;
        }
        // Beside a stems folder the largest audio file is taken; >= lets the last of equal sizes
        // in listing order win. Neither the stems folder nor any other subfolder is walked, and a
        // folder with no audio yields nothing.
        if (listing.has_stems) {
            for (const AudioFile& file : listing.audio) {
                if (!original || file.size >= original->size) original = &file;
            }
            if (original) found.push_back(original->path);
            continue;
        }
        // A file whose stem is "original" but whose name is not among kRecordingNames, such as
        // "original.ogg", makes this folder and everything below it skipped.
        const bool unusable =
            std::any_of(listing.audio.begin(), listing.audio.end(), [](const AudioFile& f) {
                return core::equals_ignoring_ascii_case(file_stem(f.name), "original");
            });
        if (unusable) continue;

        // Otherwise every audio file whose stem is not an instrument key counts, and only here are
        // subfolders pushed. insert(...).second is false for a device and inode already seen, so
        // link cycles end.
        for (const AudioFile& file : listing.audio) {
            if (!is_stem_name(file_stem(file.name))) found.push_back(file.path);
        }
        for (auto& [path, id] : listing.folders) {
            if (walked.insert(id).second) stack.push_back(std::move(path));
        }
    }

    std::vector<std::pair<std::vector<std::string>, fs::path>> keyed;
    keyed.reserve(found.size());
    for (fs::path& path : found) keyed.emplace_back(sort_key(path), std::move(path));
    // Sorting by component keys makes the result independent of readdir order and of the stack's
    // depth-first order.
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<fs::path> sorted;
    sorted.reserve(keyed.size());
    for (auto& [key, path] : keyed) sorted.push_back(std::move(path));
    return sorted;
}

Scan scan_disk(const fs::path& folder) {
    // Names of new songs are taken below the root as stored text, like the paths.
    const fs::path root_text(path_text(folder));
    Scan scan;
    for (const fs::path& path : find_originals(folder)) {
        // Files that cannot be fingerprinted are dropped, so the scan may be shorter than
        // find_originals' list.
        auto fingerprint = library::fingerprint::of_file(path);
        if (!fingerprint) continue;
        std::string text = path_text(path);
        library::InferredName name = library::naming::from_path(fs::path(text), root_text);
        scan.push_back({std::move(text), *fingerprint, std::move(name)});
    }
    return scan;
}

Result<std::vector<std::int64_t>, library::db::Error> record_scan(library::Library& library,
                                                                  const Scan& scan) {
    // All work runs inside in_batches; the first failure returned from the lambda stops the loop
    // at that file.
    return in_batches(
        library,
        [&](BatchedCommits& commits) -> Result<std::vector<std::int64_t>, library::db::Error> {
            std::vector<std::int64_t> ids;
            ids.reserve(scan.size());
            for (const ScannedFile& file : scan) {
                auto known = library.song_by_fingerprint(file.fingerprint);
                if (!known) return fail(known.error());
                if (*known) {
                    const library::Song& song = **known;
                    // A known fingerprint found at a different path is re-pointed there; the same
                    // path writes nothing.
                    if (song.original_path != file.path) {
                        auto moved = library.set_original_path(song.id, file.path);
                        if (!moved) return fail(moved.error());
                    }
                    ids.push_back(song.id);
                } else {
                    auto added = library.add_song_from_file(file.path, file.fingerprint, file.name);
                    if (!added) return fail(added.error());
                    ids.push_back(*added);
                }
                // Reported after every file, known or new, so each file of the scan passes through
                // song_done.
                if (auto r = commits.song_done(); !r) return fail(r.error());
            }
            return ids;
        });
}

}  // namespace sonterra::app
