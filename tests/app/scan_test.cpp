/*
 * Tests of the disk scan, going from file names to library ids. First come the name checks: which
 * extensions count as audio or as playlists, and how stems and path text are made from raw bytes.
 * Next, find_originals picks each folder's original and handles links, cycles and unreadable
 * folders. Then scan_disk fingerprints regular files only and turns non-UTF-8 names into
 * replacement characters. Last, record_scan registers a Scan into a library, matching moved files
 * and copies by fingerprint, stopping at the first failure and keeping the batches already
 * committed.
 */
#include "app/import/scan.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "app/import/batched_commits.h"
#include "import_fixtures.h"
#include "library/library.h"
#include "support/library_access.h"

namespace sonterra::app {
namespace {

namespace fs = std::filesystem;
using test::song_file;
using test::TempDir;

TEST(Names, AudioAndListExtensions) {
    struct Case {
        const char* path;
        bool audio;
        bool list;
    };
    // Extensions are matched without regard to case and need a stem before the dot, so ".mp3" is
    // not audio. A trailing "/" or "/." still takes the last named component, x.mp3. An extension
    // that is not valid UTF-8 is neither audio nor a list.
    const Case cases[] = {
        {"Song.MP3", true, false},
        {"a.b.flac", true, false},
        {"/music/x.AIFF", true, false},
        {"take.alac", true, false},
        {"mp3", false, false},
        {".mp3", false, false},
        {"song.mp3.part", false, false},
        {"song.", false, false},
        {"song.wma", false, false},
        {"", false, false},
        {"/", false, false},
        {".", false, false},
        {"music/..", false, false},
        {"music/x.mp3/", true, false},
        {"music/x.mp3/.", true, false},
        {"set.m3u", false, true},
        {"Set.M3U8", false, true},
        {"set.m3u8.bak", false, false},
        {"bad.\xff\xfe", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_audio(c.path), c.audio) << c.path;
        EXPECT_EQ(e_playlist(c.path), c.list) << c.path;
    }
}

TEST(Names, StemsAndFinalNames) {
    // A leading dot is not an extension, and only the last extension is removed. A folder path
    // with a trailing slash gives the folder's name, while the root gives none.
    EXPECT_EQ(file_stem(".hidden"), ".hidden");
    EXPECT_EQ(file_stem("a.b.c"), "a.b");
    EXPECT_EQ(file_stem("a."), "a");
    EXPECT_EQ(file_stem("plain"), "plain");
    EXPECT_EQ(stem_text("/lists/Rehearsal.m3u8"), "Rehearsal");
    EXPECT_EQ(stem_text("/music/rock/"), "rock");
    EXPECT_EQ(stem_text("/"), std::nullopt);
    EXPECT_EQ(final_name("/music/Caf\xe9"), "Caf\xe9");  // bytes; text is made by the caller
    // The invalid byte 0xE9 becomes U+FFFD, the three bytes EF BF BD, while the rest of the path
    // is kept.
    EXPECT_EQ(path_text("/music/Caf\xe9.mp3"), "/music/Caf\xEF\xBF\xBD.mp3");
}

// Paths are made relative to the root, so the expected lists do not depend on where TempDir was
// made.
std::vector<std::string> relative(const std::vector<fs::path>& paths, const fs::path& root) {
    std::vector<std::string> out;
    for (const fs::path& p : paths) out.push_back(p.lexically_relative(root).string());
    return out;
}

TEST(FindOriginals, FolderRulesAndOrder) {
    TempDir dir;
    const fs::path& root = dir.path();
    // Original by name: the earlier recording name wins; stems are not walked.
    song_file(root / "Band - Song/original.mp3");
    song_file(root / "Band - Song/original.wav");
    song_file(root / "Band - Song/stems/drums.opus");
    song_file(root / "Caps/ORIGINAL.FLAC");
    // Beside a stems folder: the largest file.
    song_file(root / "Takes/take1.mp3", 3000);
    song_file(root / "Takes/take2.mp3", 5000);
    // "Stems" matches in any case and is not walked, so inner.mp3 at 9000 bytes does not count. Of
    // the remaining takes, take2 at 5000 bytes beats take1 at 3000.
    song_file(root / "Takes/Stems/inner.mp3", 9000);
    // A stems folder and nothing else gives nothing.
    song_file(root / "OnlyStems/stems/vocals.mp3");
    song_file(root / "OnlyStems/stems/deep/deeper.mp3");
    // An original the player cannot use: the folder gives nothing.
    song_file(root / "Unusable/original.ogg");
    song_file(root / "Unusable/bonus.mp3");
    song_file(root / "Unusable/sub/below.mp3");
    // An ordinary folder: stem names left out, sub-folders walked.
    for (const char* name : {"vocals.wav", "drums.wav", "bass.wav", "Vocals.MP3"}) {
        song_file(root / "Mix" / name);
    }
    song_file(root / "Mix/mix.wav");
    song_file(root / "Mix/drummer.mp3");
    song_file(root / "Mix/notes.txt");
    song_file(root / "Mix/sub/deeper.flac");
    // Hidden names, at any depth.
    song_file(root / ".hidden/h.mp3");
    song_file(root / "Mix/.secret.mp3");
    song_file(root / "Mix/sub/.partial/p.mp3");
    // Sorted by component: a/b.mp3 before a-b.mp3.
    song_file(root / "a/b.mp3");
    song_file(root / "a-b.mp3");

    const std::vector<std::string> expected = {
        "Band - Song/original.mp3", "Caps/ORIGINAL.FLAC", "Mix/drummer.mp3", "Mix/mix.wav",
        "Mix/sub/deeper.flac",      "Takes/take2.mp3",    "a/b.mp3",         "a-b.mp3"};
    EXPECT_EQ(relative(find_originals(root), root), expected);
}

TEST(FindOriginals, LinksAreFollowedAndCyclesEnd) {
    TempDir dir;
    const fs::path root = dir / "library";
    const fs::path elsewhere = dir / "elsewhere";
    song_file(elsewhere / "linked.mp3");
    song_file(elsewhere / "folder/inside.mp3");
    song_file(root / "own.mp3");
    test::symlink_to(elsewhere / "linked.mp3", root / "as link.mp3");
    test::symlink_to(elsewhere / "folder", root / "folder link");
    // Links back up the tree, to the root and to the link's own folder.
    test::symlink_to(root, root / "sub/loop");
    test::symlink_to("..", root / "sub/up");
    test::symlink_to(dir / "nowhere.mp3", root / "broken.mp3");

    // The walk runs on another thread with a 20-second wait, so that a walk which never ends shows
    // up as a failed assertion.
    auto found = std::async(std::launch::async, [&] { return find_originals(root); });
    ASSERT_EQ(found.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    // Nothing under sub/loop or sub/up appears, so the cycles end. The broken link is still listed
    // here.
    const std::vector<std::string> expected = {"as link.mp3", "broken.mp3",
                                               "folder link/inside.mp3", "own.mp3"};
    EXPECT_EQ(relative(found.get(), root), expected);

    // The broken link cannot be fingerprinted, so it is no song.
    const Scan scan = scan_disk(root);
    // Three of the four paths found become songs; the first in order is the linked file.
    ASSERT_EQ(scan.size(), 3u);
    EXPECT_EQ(scan[0].path, path_text(root / "as link.mp3"));
}

TEST(FindOriginals, UnreadableOrMissingFolders) {
    TempDir dir;
    // A missing folder, or a file given as the root, yields nothing rather than an error.
    EXPECT_TRUE(find_originals(dir / "missing").empty());
    song_file(dir / "file.mp3");
    EXPECT_TRUE(find_originals(dir / "file.mp3").empty());
    EXPECT_TRUE(scan_disk(dir / "missing").empty());
    if (::geteuid() != 0) {  // root reads any folder
        song_file(dir / "locked/in.mp3");
        // The locked folder is skipped, and the rest of the walk still returns file.mp3.
        fs::permissions(dir / "locked", fs::perms::none);
        EXPECT_EQ(relative(find_originals(dir.path()), dir.path()),
                  std::vector<std::string>{"file.mp3"});
        // Permissions are given back so that TempDir can remove the folder afterwards.
        fs::permissions(dir / "locked", fs::perms::owner_all);
    }
}

// Opening a FIFO for reading blocks until a writer appears, so the scan must not open the fake
// songs at all. The link to /dev/zero would give endless bytes.
TEST(ScanDisk, OnlyRegularFilesAreOpened) {
    TempDir dir;
    const fs::path root = dir.path();
    song_file(root / "real.mp3");
    test::fifo(root / "song.mp3");
    test::fifo(root / "Fifo Song/original.mp3");
    test::symlink_to("/dev/zero", root / "zero.flac");

    auto scanned = std::async(std::launch::async, [&] { return scan_disk(root); });
    if (scanned.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        // Let the blocked reader go before failing.
        for (const char* f : {"song.mp3", "Fifo Song/original.mp3"}) {
            ::close(::open((root / f).c_str(), O_RDWR | O_NONBLOCK));
        }
        FAIL() << "the scan waited on a FIFO";
    }
    const Scan scan = scanned.get();
    ASSERT_EQ(scan.size(), 1u);
    EXPECT_EQ(scan[0].path, path_text(root / "real.mp3"));
    // The fingerprint refuses these files itself as well, not only the scan.
    EXPECT_FALSE(library::fingerprint::of_file(root / "song.mp3").has_value());
    EXPECT_FALSE(library::fingerprint::of_file("/dev/zero").has_value());
}

TEST(ScanDisk, NamesThatAreNotUtf8BecomeReplacementCharacters) {
    TempDir dir;
    const fs::path file = song_file(dir / "Caf\xe9 - Tune.mp3");
    const Scan scan = scan_disk(dir.path());
    ASSERT_EQ(scan.size(), 1u);
    // Only the bad byte in the name is replaced. The fingerprint still comes from the real file's
    // bytes.
    EXPECT_EQ(scan[0].path, path_text(dir.path()) + "/Caf\xEF\xBF\xBD - Tune.mp3");
    EXPECT_EQ(scan[0].fingerprint, *library::fingerprint::of_file(file));
}

// A failed open throws, so the failure surfaces in the test instead of as an empty library.
library::Library memory_library() {
    auto lib = library::Library::open(":memory:");
    if (!lib) throw std::runtime_error(lib.error().text());
    return std::move(*lib);
}

TEST(RecordScan, RegistersOnceAndFollowsMovedFiles) {
    TempDir dir;
    const fs::path root = dir / "music";
    song_file(root / "The Band/Tune.mp3", 100);
    song_file(root / "Loose.mp3", 200);
    library::Library lib = memory_library();

    const Scan first = scan_disk(root);
    // record_scan gives one id per scan entry, in scan order.
    auto ids = record_scan(lib, first);
    ASSERT_TRUE(ids.has_value());
    ASSERT_EQ(ids->size(), 2u);
    // A rescan of the same files returns the same ids and adds no rows.
    auto again = record_scan(lib, scan_disk(root));
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, *ids);
    EXPECT_EQ(lib.songs()->size(), 2u);

    // The artist comes from the first folder below the root.
    const auto tune = *lib.song((*ids)[1]);
    ASSERT_TRUE(tune.has_value());
    EXPECT_EQ(tune->artist, "The Band");
    EXPECT_EQ(tune->title, "Tune");

    // Moved and renamed: same song, new path, old name.
    fs::create_directories(root / "Elsewhere");
    fs::rename(root / "The Band/Tune.mp3", root / "Elsewhere/renamed.mp3");
    auto moved = record_scan(lib, scan_disk(root));
    ASSERT_TRUE(moved.has_value());
    EXPECT_EQ(moved->size(), 2u);
    // The moved file now comes first, since "Elsewhere/renamed.mp3" sorts before "Loose.mp3". It
    // keeps its id because its bytes did not change.
    EXPECT_EQ((*moved)[0], (*ids)[1]);
    const auto after = *lib.song((*ids)[1]);
    EXPECT_EQ(after->original_path, path_text(root / "Elsewhere/renamed.mp3"));
    EXPECT_EQ(after->title, "Tune");
}

TEST(RecordScan, TwoCopiesAreOneSong) {
    TempDir dir;
    const std::string bytes(5000, 'x');
    // Equal bytes give equal fingerprints, so both entries map to one id.
    test::write_file(dir / "a/copy.mp3", bytes);
    test::write_file(dir / "b/copy.mp3", bytes);
    library::Library lib = memory_library();
    auto ids = record_scan(lib, scan_disk(dir.path()));
    ASSERT_TRUE(ids.has_value());
    ASSERT_EQ(ids->size(), 2u);
    EXPECT_EQ((*ids)[0], (*ids)[1]);
    EXPECT_EQ(lib.songs()->size(), 1u);
    // The second copy in scan order re-linked the song to itself.
    EXPECT_EQ((*lib.song((*ids)[0]))->original_path, path_text(dir / "b/copy.mp3"));
}

TEST(RecordScan, StopsAtTheFirstLibraryFailure) {
    TempDir dir;
    song_file(dir / "1.mp3");
    song_file(dir / "2.mp3");
    library::Library lib = memory_library();
    // The trigger aborts only the insert of the song titled "2". Its message, "refused", must come
    // back in the error text.
    ASSERT_TRUE(test::execute(lib,
                              "CREATE TRIGGER refuse BEFORE INSERT ON songs WHEN NEW.title = '2' "
                              "BEGIN SELECT RAISE(ABORT, 'refused'); END")
                    .has_value());
    auto ids = record_scan(lib, scan_disk(dir.path()));
    ASSERT_FALSE(ids.has_value());
    EXPECT_NE(ids.error().text().find("refused"), std::string::npos);
    // What came before the failure stays.
    EXPECT_EQ(lib.songs()->size(), 1u);
}

// Songs whose long paths fill the database quickly, for a library capped in size.
Scan long_named_scan(std::size_t count) {
    Scan scan;
    for (std::size_t i = 0; i < count; ++i) {
        // The 200 x's make each path over 200 bytes, so a few hundred rows fill the capped
        // database.
        std::string path = "/music/" + std::string(200, 'x') + std::to_string(i) + ".mp3";
        library::InferredName name = library::naming::parse(std::to_string(i));
        // Fingerprint{i, i} differs for every entry, so each entry becomes its own song.
        scan.push_back({std::move(path), library::Fingerprint{i, i}, std::move(name)});
    }
    return scan;
}

std::int64_t page_count(library::Library& lib) {
    return **test::connection(lib).query_integer("PRAGMA page_count");
}

// A full disk makes SQLite roll back the whole open transaction, not only the statement.
TEST(RecordScan, AFullDiskKeepsTheBatchesCommittedBeforeIt) {
    TempDir dir;
    auto opened = library::Library::open(dir / "library.db");
    ASSERT_TRUE(opened.has_value());
    library::Library& lib = *opened;
    const Scan scan = long_named_scan(3000);
    // Only 200 pages are allowed beyond the current size, far too few for 3000 long rows.
    const std::int64_t room = page_count(lib) + 200;
    ASSERT_TRUE(test::execute(lib, "PRAGMA max_page_count = " + std::to_string(room)).has_value());

    auto ids = record_scan(lib, scan);
    ASSERT_FALSE(ids.has_value());
    const auto* database = ids.error().get_if<library::db::Error::Database>();
    ASSERT_NE(database, nullptr) << ids.error().text();
    // Masking with 0xff takes the primary result code out of an extended one.
    EXPECT_EQ(database->code & 0xff, 13) << ids.error().text();  // SQLITE_FULL
    // The failed batch's transaction is not left open.
    EXPECT_FALSE(test::connection(lib).in_transaction());

    // What stays is the start of the scan, at least the first batch.
    const auto kept = *test::songs_where(lib, "ORDER BY id");
    // Whole batches survive: at least kSongsPerCommit songs are kept, fewer than the whole scan,
    // and in scan order.
    ASSERT_GE(kept.size(), kSongsPerCommit);
    ASSERT_LT(kept.size(), scan.size());
    for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(kept[i].original_path, scan[i].path);

    // With room again, the same scan registers the rest and gives every id.
    ASSERT_TRUE(test::execute(lib, "PRAGMA max_page_count = 1073741823").has_value());
    auto again = record_scan(lib, scan);
    ASSERT_TRUE(again.has_value()) << again.error().text();
    ASSERT_EQ(again->size(), scan.size());
    // The songs kept from the failed run get their old ids back, not new rows.
    for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_EQ((*again)[i], kept[i].id);
    EXPECT_EQ(lib.songs()->size(), scan.size());
}

}  // namespace
}  // namespace sonterra::app
