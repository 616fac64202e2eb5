/*
 * Checks that write emits a "#EXTM3U" header and then, for each entry, an "#EXTINF:" line only
 * when it has a title, with -1 for an unknown length, followed by its path.
 */
#include "library/m3u.h"

#include <gtest/gtest.h>

namespace sonterra::library::m3u {
namespace {

TEST(M3uWrite, ExtendedListLines) {
    const Entry entries[] = {
        {10, "/music/Band - Song.mp3", "Band - Song"},
        {std::nullopt, "/music/unknown length.flac", "Just a title"},
        {7, "/music/no title.wav", std::nullopt},
    };
    EXPECT_EQ(write(entries),
              "#EXTM3U\n"
              "#EXTINF:10,Band - Song\n"
              "/music/Band - Song.mp3\n"
              "#EXTINF:-1,Just a title\n"
              "/music/unknown length.flac\n"
              "/music/no title.wav\n");
    EXPECT_EQ(write({}), "#EXTM3U\n");
}

TEST(M3uWrite, LineBreaksInsideAnEntryNeverSplitIt) {
    // Each CR or LF becomes one space, so "A\r\nB" turns into "A  B" with two spaces and the entry
    // stays on two lines.
    const Entry entries[] = {{3, "/music/two\nlines\r.mp3", "A\r\nB"}};
    EXPECT_EQ(write(entries),
              "#EXTM3U\n"
              "#EXTINF:3,A  B\n"
              "/music/two lines .mp3\n");
}

}  // namespace
}  // namespace sonterra::library::m3u
