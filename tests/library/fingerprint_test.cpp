/*
 * Pins down the file fingerprint. Its text is the size in hex, a dash and a 64-bit hash in hex.
 * Only the first 64 KiB, and in larger files the last 64 KiB, affect the hash. Failures come back
 * as system error codes. Paths with a NUL, and anything not a regular file, are refused with
 * invalid_argument without ever blocking on open.
 */
#include "library/fingerprint.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>

#include "files.h"

namespace sonterra::library {
namespace {

using testing::TempDir;
using testing::write_bytes;

// Byte i of the patterned test files.
std::string pattern(std::size_t n) {
    std::string s(n, '\0');
    // (i * 7 + 3) & 0xff gives 3, 10, 17, ..., so byte values vary with position and flipping any
    // byte changes the content.
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + 3) & 0xff);
    return s;
}

TEST(Fnv1a, PublishedVectors) {
    // Hashing no bytes leaves the offset basis as it is.
    EXPECT_EQ(fingerprint::fnv1a(fingerprint::kOffsetBasis, ""), 0xcbf29ce484222325ull);
    EXPECT_EQ(fingerprint::fnv1a(fingerprint::kOffsetBasis, "a"), 0xaf63dc4c8601ec8cull);
    EXPECT_EQ(fingerprint::fnv1a(fingerprint::kOffsetBasis, "foobar"), 0x85944171f73967e8ull);
}

TEST(Fingerprint, TextsOfKnownContents) {
    // Expected texts computed by an independent implementation of the rule.
    struct Case {
        const char* name;
        std::string bytes;
        const char* text;
    };
    // Sizes sit on either side of 64 and 128 KiB, where the hashed range changes. The part before
    // the dash is the size, e.g. 200000 is 30d40.
    const Case cases[] = {
        {"empty", "", "0-a8c7f832281a39c5"},
        {"abc", "abc", "3-c11ab6d2519bc2b2"},
        {"64 KiB - 1", pattern(65535), "ffff-266d9c2884ac99b5"},
        {"64 KiB", pattern(65536), "10000-63065eae7220738c"},
        {"64 KiB + 1", pattern(65537), "10001-ace2ab5b7636b5dd"},
        {"128 KiB - 1", pattern(131071), "1ffff-7b8f948b1211b0d2"},
        {"128 KiB", pattern(131072), "20000-7b06275d9d4ec637"},
        {"128 KiB + 1", pattern(131073), "20001-635208d209f67c16"},
        {"200000", pattern(200000), "30d40-4ae27aa2987946ad"},
        {"1,000,000 zeros", std::string(1000000, '\0'), "f4240-87641d89fd6b9948"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        const auto path = dir / "song.bin";
        write_bytes(path, c.bytes);
        auto fp = fingerprint::of_file(path);
        ASSERT_TRUE(fp.has_value()) << c.name << ": " << fp.error().message();
        EXPECT_EQ(fp->size, c.bytes.size()) << c.name;
        EXPECT_EQ(fp->text(), c.text) << c.name;
    }
}

TEST(Fingerprint, OnlyTheEndsCount) {
    TempDir dir;
    const std::string base = pattern(200000);
    auto fp_of = [&](const std::string& bytes) {
        write_bytes(dir / "f.bin", bytes);
        return *fingerprint::of_file(dir / "f.bin");
    };
    const Fingerprint original = fp_of(base);

    std::string middle = base;
    // 200000 - 65536 = 134464, so bytes 65536 to 134463 lie between the first and the last 64 KiB,
    // and all of them are inverted.
    for (std::size_t i = 65536; i < 134464; ++i) middle[i] = static_cast<char>(~middle[i]);
    EXPECT_EQ(fp_of(middle), original);

    for (std::size_t at :
         {std::size_t{0}, std::size_t{65535}, std::size_t{134464}, std::size_t{199999}}) {
        std::string changed = base;
        changed[at] = static_cast<char>(changed[at] ^ 1);
        EXPECT_NE(fp_of(changed), original) << at;
    }
    // A file between 64 and 128 KiB is known by its first 64 KiB only.
    std::string tail_changed = pattern(100000);
    const Fingerprint mid_size = fp_of(tail_changed);
    tail_changed[99999] = static_cast<char>(tail_changed[99999] ^ 1);
    EXPECT_EQ(fp_of(tail_changed), mid_size);
}

TEST(Fingerprint, UnreadableFilesGiveTheSystemError) {
    TempDir dir;
    auto missing = fingerprint::of_file(dir / "missing.mp3");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);

    auto folder = fingerprint::of_file(dir.path());
    ASSERT_FALSE(folder.has_value());
    EXPECT_EQ(folder.error(), std::errc::is_a_directory);

    std::filesystem::create_symlink(dir / "nowhere", dir / "broken.mp3");
    // A dangling link fails like a missing file; only the failure is checked.
    EXPECT_FALSE(fingerprint::of_file(dir / "broken.mp3").has_value());

    // Opened by the system only up to the NUL, it would read real.bin.
    write_bytes(dir / "real.bin", "abc");
    // The 13-byte path keeps its NUL, and it must be refused rather than cut short.
    auto cut = fingerprint::of_file(dir / std::string("real.bin\0.mp3", 13));
    ASSERT_FALSE(cut.has_value());
    EXPECT_EQ(cut.error(), std::errc::invalid_argument);
}

TEST(Fingerprint, OnlyRegularFilesAreReadAndOpeningNeverBlocks) {
    TempDir dir;
    // A FIFO with no writer would block a plain open for reading.
    ASSERT_EQ(::mkfifo((dir / "fifo.mp3").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", dir / "zero.mp3");
    std::filesystem::create_symlink(dir / "fifo.mp3", dir / "to-fifo.mp3");
    // A FIFO, a link to it, a link to a character device and a character device itself.
    const std::filesystem::path cases[] = {dir / "fifo.mp3", dir / "to-fifo.mp3", dir / "zero.mp3",
                                           "/dev/null"};
    for (const auto& path : cases) {
        // Run on another thread, so a blocking open shows up as a timeout instead of hanging the
        // test.
        auto pending = std::async(std::launch::async, [&] { return fingerprint::of_file(path); });
        if (pending.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            // Blocked on a FIFO without a writer: a writer lets it go so the test can end.
            const int writer = ::open((dir / "fifo.mp3").c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) ::close(writer);
            ADD_FAILURE() << path << " blocked";
        }
        auto fp = pending.get();
        ASSERT_FALSE(fp.has_value()) << path;
        EXPECT_EQ(fp.error(), std::errc::invalid_argument) << path;
        EXPECT_EQ(fp.error().message(), "not a regular file") << path;
    }

    // A link to a regular file is followed.
    write_bytes(dir / "real.bin", "abc");
    std::filesystem::create_symlink(dir / "real.bin", dir / "link.mp3");
    auto linked = fingerprint::of_file(dir / "link.mp3");
    ASSERT_TRUE(linked.has_value());
    // The link gives the same text as the plain 3-byte "abc" file above.
    EXPECT_EQ(linked->text(), "3-c11ab6d2519bc2b2");
}

}  // namespace
}  // namespace sonterra::library
