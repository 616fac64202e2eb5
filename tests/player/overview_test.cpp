/*
 * Tests the overview a player keeps on disk. `stamps_of` records the measured files,
 * `write_overview` and `read_overview` store an `Overview` and load it back for given stamps, and
 * `encode_overview` and `decode_overview` turn it into bytes and back. A read yields nothing when
 * the stamps differ in order or content, when a file is gone, or when the bytes are damaged, cut
 * or padded.
 */
#include "player/overview.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_dir.h"

namespace sonterra::player {
namespace {

namespace fs = std::filesystem;

// Fills every field with an uneven value (a frame count 17 past a whole number, a ramp waveform, a
// loudness with many decimals), so a read-back equal to it shows each bit survived.
Overview sample(const std::vector<FileStamp>& files) {
    Overview o;
    o.frames = 48000ull * 240 + 17;
    o.rate = 48000;
    o.measured.waveform.resize(kWaveformPoints);
    for (std::size_t i = 0; i < kWaveformPoints; ++i) o.measured.waveform[i] = 0.001f * i;
    o.measured.loudness = core::Loudness{-13.52718291, 0.98765f};
    o.files = files;
    return o;
}

// The temporary stream replaces any old content and closes, flushing the bytes, at the end of the
// statement.
void write_bytes(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// What is kept reads back to the bit, and only for the files it was measured on as they are.
TEST(Overview, KeptAndReadBackForTheSameFilesOnly) {
    const test::TempDir dir("overview");
    const fs::path a = dir / "a.opus";
    const fs::path b = dir / "b.opus";
    write_bytes(a, "stem a");
    write_bytes(b, "stem b");
    const fs::path both[] = {a, b};
    const auto stamps = stamps_of(both);
    ASSERT_TRUE(stamps);
    const Overview kept = sample(*stamps);
    // For id 12 with the flag true the name is `12.stems` under the given folder, as the next line
    // checks.
    const fs::path file = overview_file(dir / "overviews", 12, true);
    EXPECT_EQ(file, dir / "overviews" / "12.stems");
    ASSERT_TRUE(write_overview(file, kept));

    const auto read = read_overview(file, *stamps);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, kept);
    // Overwriting the same file with the loudness cleared checks that an empty optional
    // round-trips too.
    Overview silent = kept;
    silent.measured.loudness.reset();
    ASSERT_TRUE(write_overview(file, silent));
    EXPECT_EQ(read_overview(file, *stamps), silent);

    // Another file, or the same file changed, is not what was measured.
    const fs::path other[] = {b, a};
    // The same two files in swapped order make different stamps, so their order is part of what
    // must match.
    EXPECT_FALSE(read_overview(file, *stamps_of(other)));
    write_bytes(b, "stem b, made again");
    EXPECT_FALSE(read_overview(file, *stamps_of(both)));
    fs::remove(a);
    // With a file removed `stamps_of` itself fails, so its result must be checked before it is
    // dereferenced.
    EXPECT_FALSE(stamps_of(both));
    EXPECT_FALSE(read_overview(dir / "none", *stamps));
}

// A damaged or cut overview reads as none, never as other facts.
TEST(Overview, DamagedBytesReadAsNone) {
    // The stamp's path need not exist: encoding and decoding work on the bytes alone.
    const std::string bytes = encode_overview(sample({FileStamp{"/x/drums.opus", 1, 2, 3, 4}}));
    ASSERT_TRUE(decode_overview(bytes));
    struct Case {
        const char* what;
        std::string bytes;
    };
    std::string flipped = bytes;
    // Flips one bit of the middle byte; the decoder must notice this and reject the bytes.
    flipped[bytes.size() / 2] ^= 0x10;
    std::string other_layout = bytes;
    other_layout[18] = '2';
    const Case cases[] = {{"empty", ""},
                          {"cut in the middle", bytes.substr(0, bytes.size() / 2)},
                          {"cut by one byte", bytes.substr(0, bytes.size() - 1)},
                          {"one bit flipped", flipped},
                          {"another layout", other_layout},
                          {"a byte more", bytes + "x"}};
    for (const Case& c : cases) EXPECT_FALSE(decode_overview(c.bytes)) << c.what;
}

}  // namespace
}  // namespace sonterra::player
