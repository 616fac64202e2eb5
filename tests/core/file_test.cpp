#include "core/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_dir.h"

namespace sonterra::core {
namespace {

namespace fs = std::filesystem;

TEST(FileKind, RegularFilesAndFoldersAsAnOutsidePathNamesThem) {
    const test::TempDir dir("file_kind");
    const fs::path root = dir.path();
    std::ofstream(root / "song.mp3") << "x";
    fs::create_directory(root / "folder");
    ASSERT_EQ(::mkfifo((root / "pipe.mp3").c_str(), 0600), 0);
    fs::create_symlink(root / "song.mp3", root / "link.mp3");
    fs::create_symlink(root / "folder", root / "link_folder");
    fs::create_symlink(root / "gone.mp3", root / "dangling.mp3");

    struct Case {
        fs::path path;
        bool regular_file;
        bool folder;
    };
    // The name before the NUL is an existing file or folder: the path still names nothing.
    const std::string song = (root / "song.mp3").native();
    const std::string folder = (root / "folder").native();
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

}  // namespace
}  // namespace sonterra::core
