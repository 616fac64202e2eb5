#include "audio/bound.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace sonterra::audio {
namespace {

TEST(Bound, TheTighterLimitHoldsAtEachRate) {
    const Bound both{1000, 0.5};
    EXPECT_EQ(both.frames_at(48000), 1000u);
    EXPECT_EQ(both.frames_at(1000), 500u);
    EXPECT_EQ(both.frames_at(0), 0u);  // a rate of 0 counts as 1
    EXPECT_EQ(Bound{}.frames_at(48000), std::numeric_limits<std::uint64_t>::max());
    EXPECT_GT(memory_bound(1).frames, 0u);
    EXPECT_LE(memory_bound(6).frames * 6, memory_bound(1).frames);
}

TEST(Bound, GrowingStopsDoublingAtTheBound) {
    const std::size_t kMax = std::numeric_limits<std::size_t>::max();
    const struct {
        std::size_t size, more, most;
        std::size_t at_least, at_most;  // the capacity after
    } cases[] = {
        {1000, 10, 1u << 20, 2000, 2000},  // far from the bound: doubled
        {1000, 10, 1500, 1510, 1510},      // near it: the bound and this buffer
        {1000, 800, 1500, 2000, 2000},     // a buffer past it: doubled is enough
        {1000, 10, kMax, 2000, 2000},      // no bound
        {1000, 5000, 1500, 6000, 6000},    // never less than is needed
    };
    for (const auto& c : cases) {
        std::vector<float> samples(c.size);
        samples.shrink_to_fit();
        ASSERT_EQ(samples.capacity(), c.size);
        grow_for(samples, c.more, c.most);
        EXPECT_GE(samples.capacity(), c.at_least) << c.size << " + " << c.more << " / " << c.most;
        EXPECT_LE(samples.capacity(), c.at_most) << c.size << " + " << c.more << " / " << c.most;
        EXPECT_EQ(samples.size(), c.size);
    }
    std::vector<float> roomy;
    roomy.reserve(64);
    grow_for(roomy, 64, 1);
    EXPECT_EQ(roomy.capacity(), 64u);  // room enough already: nothing changes
}

}  // namespace
}  // namespace sonterra::audio
