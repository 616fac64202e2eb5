#include "core/numeric.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace sonterra::core {
namespace {

// Exact halves do occur (a radius of 0.01 s at 22,050 Hz is 220.5 frames; half speed turns odd
// frame counts into halves): they go away from zero, never to the even neighbour.
TEST(Numeric, FramesRoundHalvesAwayFromZero) {
    struct Case {
        double x;
        std::int64_t rounded;
    };
    const Case cases[] = {{0.5, 1},
                          {1.5, 2},
                          {2.5, 3},
                          {220.5, 221},
                          {-0.5, -1},
                          {-2.5, -3},
                          {2.49, 2},
                          {-2.51, -3},
                          {0.01 * 22050, 221},
                          {std::nan(""), 0},
                          {1e300, std::numeric_limits<std::int64_t>::max()}};
    for (const Case& c : cases) EXPECT_EQ(round_i64(c.x), c.rounded) << c.x;
    EXPECT_EQ(round_u64(2.5), 3u);
    EXPECT_EQ(round_u64(-0.5), 0u);
    EXPECT_EQ(round_u64(7.0 / 2.0), 4u);  // odd frames at half speed
}

// Positions and lengths published as microseconds: never negative, never undefined.
TEST(Numeric, SecondsBecomeWholeMicroseconds) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    struct Case {
        double seconds;
        std::int64_t us;
    };
    const Case cases[] = {{2.5, 2'500'000},
                          {1.0000004, 1'000'000},
                          {1.0000006, 1'000'001},  // rounded, not cut
                          {0.0, 0},
                          {-1.0, 0},
                          {std::nan(""), 0},
                          {kInf, 0},
                          {-kInf, 0},
                          {1e300, std::numeric_limits<std::int64_t>::max()}};
    for (const Case& c : cases) EXPECT_EQ(whole_microseconds(c.seconds), c.us) << c.seconds;
}

}  // namespace
}  // namespace sonterra::core
