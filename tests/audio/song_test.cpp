/*
 * Tests the stem file names built from instrument keys, and Song::locate, which decides whether a
 * folder holds a complete stem set. Each locate case builds a full set in its own subfolder of one
 * temporary directory, spoils it one way and compares locate's verdict with the expected one. A
 * folder that does not exist must also be rejected.
 */
#include "audio/song.h"

#include <gtest/gtest.h>

#include "fixtures.h"

namespace sonterra::audio {
namespace {

namespace fs = std::filesystem;
using core::Instrument;

void make_set(const fs::path& folder) {
    fs::create_directories(folder);
    // Writes one single-byte file per instrument, so every case starts from a complete set of
    // nonempty files.
    for (Instrument i : Instrument::ALL) testing::write_bytes(folder / stem_file_name(i), {1});
}

TEST(StemSet, FileNamesFollowTheInstrumentKeys) {
    EXPECT_EQ(stem_file_name(Instrument::Vocals), "vocals.opus");
    EXPECT_EQ(stem_file_name(Instrument::Other), "other.opus");
}

TEST(StemSet, LocateNeedsSixRegularFiles) {
    testing::TempDir dir;
    struct Case {
        const char* name;
        void (*change)(const fs::path&);
        bool complete;
    } cases[] = {
        {"complete", [](const fs::path&) {}, true},
        {"no piano", [](const fs::path& f) { fs::remove(f / "piano.opus"); }, false},
        {"vocals is a folder",
         [](const fs::path& f) {
             fs::remove(f / "vocals.opus");
             fs::create_directory(f / "vocals.opus");
         },
         false},
        {"bass is a link to a file",
         [](const fs::path& f) {
             // The data stays at the link's target, so a symbolic link that resolves to a regular
             // file still counts as present.
             fs::rename(f / "bass.opus", f / "elsewhere");
             fs::create_symlink(f / "elsewhere", f / "bass.opus");
         },
         true},
        {"other is a dangling link",
         [](const fs::path& f) {
             fs::remove(f / "other.opus");
             fs::create_symlink(f / "gone", f / "other.opus");
         },
         false},
        {"keys in capitals",
         [](const fs::path& f) { fs::rename(f / "drums.opus", f / "Drums.opus"); }, false},
    };
    for (const auto& c : cases) {
        const fs::path folder = dir / c.name;
        make_set(folder);
        c.change(folder);
        EXPECT_EQ(Song::locate(folder), c.complete) << c.name;
    }
    EXPECT_FALSE(Song::locate(dir / "no such folder"));
}

}  // namespace
}  // namespace sonterra::audio
