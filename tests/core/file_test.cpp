/*
 * Exercises the file helpers on real paths made in a fresh temporary folder for each test:
 * is_regular_file and is_folder, bounded whole-file reading with read_regular_file, and
 * replace_file writing a short playlist. Each test first builds its fixtures and then walks a
 * table of cases, so one failing case still lets the others report. The expectations show that
 * symlinks are followed to their targets. They also show that a FIFO is refused without the test
 * hanging on it, and that a path with an embedded NUL names nothing.
 */
#include "core/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/folder_contents.h"
#include "support/temp_dir.h"

namespace sonterra::core {
namespace {

namespace fs = std::filesystem;

TEST(FileKind, RegularFilesAndFoldersAsAnOutsidePathNamesThem) {
    const test::TempDir dir("file_kind");
    const fs::path root = dir.path();
    std::ofstream(root / "song.mp3") << "x";
    fs::create_directory(root / "folder");
    // A named pipe with no writer. ASSERT stops the test if it cannot be made, since later cases
    // depend on it.
    ASSERT_EQ(::mkfifo((root / "pipe.mp3").c_str(), 0600), 0);
    fs::create_symlink(root / "song.mp3", root / "link.mp3");
    fs::create_symlink(root / "folder", root / "link_folder");
    // gone.mp3 is never created, so this link dangles and both kind checks must report false for
    // it.
    fs::create_symlink(root / "gone.mp3", root / "dangling.mp3");

    struct Case {
        fs::path path;
        bool regular_file;
        bool folder;
    };
    // The name before the NUL is an existing file or folder: the path still names nothing.
    const std::string song = (root / "song.mp3").native();
    const std::string folder = (root / "folder").native();
    // The NUL cases pass explicit lengths (6 and 1) so that the NUL stays inside the string. The
    // last case puts a component below a regular file, which cannot exist.
    const Case cases[] = {
        {root / "song.mp3", true, false},
        {root / "folder", false, true},
        {root / "pipe.mp3", false, false},
        {root / "link.mp3", true, false},
        {root / "link_folder", false, true},
        {root / "dangling.mp3", false, false},
        {root / "absent.mp3", false, false},
        {fs::path(song + std::string("\0.flac", 6)), false, false},
        {fs::path(folder + std::string("\0", 1)), false, false},
        {root / "song.mp3" / "below", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(core::is_regular_file(c.path), c.regular_file) << c.path;
        EXPECT_EQ(core::is_folder(c.path), c.folder) << c.path;
    }
}

TEST(ReadRegularFile, GivesTheWholeFileUpToItsLimitAndNeverWaitsOnAFifo) {
    const test::TempDir dir("read_regular_file");
    const fs::path root = dir.path();
    // Longer than one read, so that the pieces must be put together in order.
    std::string big;
    // Appends 0, 1, 2, ..., each followed by a comma, until the text reaches 200000 characters.
    for (int i = 0; big.size() < 200000; ++i) big += std::to_string(i) + ",";
    std::ofstream(root / "big.m3u") << big;
    std::ofstream(root / "empty.m3u");
    fs::create_directory(root / "folder");
    ASSERT_EQ(::mkfifo((root / "pipe.m3u").c_str(), 0600), 0);

    struct Case {
        fs::path path;
        std::size_t limit;
        std::string content;  // when read
        std::errc error;      // otherwise
    };
    // The limit is inclusive: a limit equal to the size reads the file, one byte less gives
    // file_too_large, and an empty file reads as empty under a limit of 0.
    const Case cases[] = {
        {root / "big.m3u", SIZE_MAX, big, {}},
        {root / "big.m3u", big.size(), big, {}},
        {root / "big.m3u", big.size() - 1, {}, std::errc::file_too_large},
        {root / "empty.m3u", 0, "", {}},
        {root / "folder", SIZE_MAX, {}, std::errc::is_a_directory},
        {root / "pipe.m3u", SIZE_MAX, {}, std::errc::invalid_argument},
        {root / "absent.m3u", SIZE_MAX, {}, std::errc::no_such_file_or_directory},
    };
    for (const Case& c : cases) {
        const auto got = read_regular_file(c.path, c.limit);
        // A value-initialised errc (zero) marks a case that must succeed.
        if (c.error == std::errc{}) {
            // The streamed message is evaluated only when the assertion fails, so error() is
            // called only when got holds an error.
            ASSERT_TRUE(got) << c.path << ": " << got.error().message();
            EXPECT_EQ(*got, c.content) << c.path;
        } else {
            ASSERT_FALSE(got) << c.path;
            EXPECT_EQ(got.error(), c.error) << c.path << ": " << got.error().message();
        }
    }
}

TEST(ReplaceFile, ReplacesWholeKeepsLinksAndPermissionsAndLeavesNothingBeside) {
    const test::TempDir dir("replace_file");
    const fs::path root = dir.path();
    // 10000 bytes are replaced by eight, so any old content left behind would show in the result.
    std::ofstream(root / "old.m3u") << std::string(10000, '#');
    ASSERT_EQ(::chmod((root / "old.m3u").c_str(), 0640), 0);
    fs::create_directory(root / "lists");
    std::ofstream(root / "lists/target.m3u") << "old";
    // Relative link targets resolve against root. lists/later.m3u does not exist yet, so the
    // dangling case must create it through the link.
    fs::create_symlink("lists/target.m3u", root / "link.m3u");
    fs::create_symlink("lists/later.m3u", root / "dangling.m3u");
    fs::create_directory(root / "folder.m3u");
    ASSERT_EQ(::mkfifo((root / "pipe.m3u").c_str(), 0600), 0);

    struct Case {
        fs::path given;
        fs::path written;  // empty: nothing may be written
        std::error_code error;
    };
    const std::string nul = (root / "new.m3u").native() + std::string("\0.x", 3);
    // The pipe case expects the project's own not_a_regular_file() code rather than an errc value.
    // Every failing case leaves written empty.
    const Case cases[] = {
        {root / "new.m3u", root / "new.m3u", {}},
        {root / "old.m3u", root / "old.m3u", {}},
        {root / "link.m3u", root / "lists/target.m3u", {}},
        {root / "dangling.m3u", root / "lists/later.m3u", {}},
        {root / "folder.m3u", {}, std::make_error_code(std::errc::is_a_directory)},
        {root / "pipe.m3u", {}, not_a_regular_file()},
        {root / "missing/new.m3u", {}, std::make_error_code(std::errc::no_such_file_or_directory)},
        {fs::path(nul), {}, std::make_error_code(std::errc::invalid_argument)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        auto r = replace_file(c.given, "#EXTM3U\n");
        if (c.written.empty()) {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error(), c.error);
        } else {
            ASSERT_TRUE(r.has_value()) << r.error().message();
            EXPECT_EQ(test::file_bytes(c.written), "#EXTM3U\n");
        }
    }
    // Masking with 07777 drops the file-type bits, leaving the permission bits, which must still
    // read 0640 after old.m3u was replaced.
    struct stat st {};
    ASSERT_EQ(::stat((root / "old.m3u").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // Both links are still links, so the writes went through them to their targets instead of
    // replacing them.
    EXPECT_TRUE(fs::is_symlink(root / "link.m3u"));
    EXPECT_TRUE(fs::is_symlink(root / "dangling.m3u"));
    EXPECT_TRUE(fs::is_empty(root / "folder.m3u"));
    // Nothing but what was there and what was written.
    EXPECT_EQ(test::names_in(root),
              (std::vector<std::string>{"dangling.m3u", "folder.m3u", "link.m3u", "lists",
                                        "new.m3u", "old.m3u", "pipe.m3u"}));
    // later.m3u is here only because the dangling link was written through.
    EXPECT_EQ(test::names_in(root / "lists"),
              (std::vector<std::string>{"later.m3u", "target.m3u"}));
}

}  // namespace
}  // namespace sonterra::core
