#include "separation/resample.h"

#include <gtest/gtest.h>

#include <vector>

namespace sonterra::separation {
namespace {

TEST(ResampleStereo, InterpolatesAndRepeatsTheLastFrame) {
    struct Case {
        std::vector<float> in;
        std::uint32_t from, to;
        std::vector<float> out;
    };
    const Case cases[] = {
        {{}, 44100, 48000, {}},
        {{0.25f, -1, 3, 4}, 44100, 44100, {0.25f, -1, 3, 4}},
        // Doubling: every other frame halfway; past the end the last frame is repeated.
        {{0, 0, 1, 10, 2, 20, 3, 30},
         2,
         4,
         {0, 0, 0.5f, 5, 1, 10, 1.5f, 15, 2, 20, 2.5f, 25, 3, 30, 3, 30}},
        {{0, 0, 1, 10, 2, 20, 3, 30}, 4, 2, {0, 0, 2, 20}},
        // 3 frames × 1.5 = 4.5 rounds away from zero to 5.
        {{0, 0, 3, 3, 6, 6}, 2, 3, {0, 0, 2, 2, 4, 4, 6, 6, 6, 6}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(resample_stereo(c.in, c.from, c.to), c.out) << c.from << " -> " << c.to;
    }
}

TEST(ResampleStereo, LengthIsTheRoundedRatio) {
    const std::vector<float> in(2 * 100000, 0.5f);
    EXPECT_EQ(resample_stereo(in, 44100, 48000).size(), 2u * 108844);  // 108843.54 rounds up
    EXPECT_EQ(resample_stereo(in, 48000, 44100).size(), 2u * 91875);
}

}  // namespace
}  // namespace sonterra::separation
