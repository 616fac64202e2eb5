#pragma once

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "core/instrument.h"
#include "support/sink_recording.h"

// A mix that can be checked by ear: stems of three tones (write_tone_stems), recorded from
// the sink while they play.
namespace sonterra::test {

// Vocals at 220 Hz, drums at 440 Hz, bass at 660 Hz; the other three silent.
inline constexpr std::array<double, core::kInstrumentCount> kThreeTones = {220, 440, 660, 0, 0, 0};

// What was heard of the three tones played with the drums muted: the vocals and the bass
// sound, the drums do not.
inline void expect_muted_drums_unheard(const std::vector<float>& heard) {
    ASSERT_GT(heard.size(), 48000u) << "too little was recorded";
    const double vocals = power_at(heard, 220.0), drums = power_at(heard, 440.0),
                 bass = power_at(heard, 660.0);
    EXPECT_GT(vocals, 1e-4);
    EXPECT_GT(bass, 1e-4);
    EXPECT_LT(drums, vocals * 1e-3) << "the muted drums sound";
}

}  // namespace sonterra::test
