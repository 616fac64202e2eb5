/*
 * Tests TempoGrid validation: bpm must lie in 20 to 400 inclusive and be finite, beats_per_bar
 * must be nonzero, and first_beat must be finite and not negative, with -0.0 accepted. usable()
 * must agree with validate() returning no error, and name() spells each error as its enumerator.
 */
#include "core/tempo_grid.h"

#include <gtest/gtest.h>

#include <limits>

namespace sonterra::core {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct GridCase {
    double bpm;
    double first_beat;
    std::uint32_t beats_per_bar;
    std::optional<TempoError> expected;
};

TEST(TempoGrid, ValidationFollowsRuleOrder) {
    // When several rules fail, only the first in the order Bpm, BeatsPerBar, FirstBeat is
    // reported: bpm 10 with zero beats per bar gives Bpm, and a NaN first beat with zero beats per
    // bar gives BeatsPerBar.
    const GridCase cases[] = {
        {20.0, 0.0, 4, std::nullopt},
        {400.0, 0.0, 4, std::nullopt},
        {120.0, -0.0, 4, std::nullopt},
        {120.0, 12.5, 3, std::nullopt},
        {19.99, 0.0, 4, TempoError::Bpm},
        {400.01, 0.0, 4, TempoError::Bpm},
        {kNaN, 0.0, 4, TempoError::Bpm},
        {kInf, 0.0, 4, TempoError::Bpm},
        {120.0, 0.0, 0, TempoError::BeatsPerBar},
        {10.0, 0.0, 0, TempoError::Bpm},
        {120.0, -0.001, 4, TempoError::FirstBeat},
        {120.0, kInf, 4, TempoError::FirstBeat},
        {120.0, kNaN, 4, TempoError::FirstBeat},
        {120.0, kNaN, 0, TempoError::BeatsPerBar},
    };
    for (const GridCase& c : cases) {
        TempoGrid grid{c.bpm, c.first_beat, c.beats_per_bar};
        EXPECT_EQ(grid.validate(), c.expected)
            << "bpm " << c.bpm << " first " << c.first_beat << " bpb " << c.beats_per_bar;
        EXPECT_EQ(grid.usable(), !c.expected.has_value());
    }
}

TEST(TempoGrid, ErrorNames) {
    EXPECT_EQ(name(TempoError::Bpm), "Bpm");
    EXPECT_EQ(name(TempoError::BeatsPerBar), "BeatsPerBar");
    EXPECT_EQ(name(TempoError::FirstBeat), "FirstBeat");
}

}  // namespace
}  // namespace sonterra::core
