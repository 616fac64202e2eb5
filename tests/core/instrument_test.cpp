/*
 * Pins Instrument::ALL to six entries whose index is their position and whose key maps back
 * through from_key. It also checks that from_key accepts only the exact lowercase key, rejecting
 * other casing, spaces, a plural and unknown words.
 */
#include "core/instrument.h"

#include <gtest/gtest.h>

namespace sonterra::core {
namespace {

TEST(Instrument, OrderAndKeysAreFixed) {
    const char* keys[] = {"vocals", "drums", "bass", "guitar", "piano", "other"};
    ASSERT_EQ(Instrument::ALL.size(), 6u);
    for (std::size_t i = 0; i < Instrument::ALL.size(); ++i) {
        EXPECT_EQ(Instrument::ALL[i].index(), i);
        EXPECT_EQ(Instrument::ALL[i].key(), keys[i]);
        EXPECT_EQ(Instrument::from_key(keys[i]), Instrument::ALL[i]);
    }
}

TEST(Instrument, FromKeyIsExact) {
    EXPECT_EQ(Instrument::from_key("guitar")->index(), 3u);
    for (const char* text :
         {"Guitar", "", "guitars", " guitar", "guitar ", "metronome", "GUITAR"}) {
        EXPECT_FALSE(Instrument::from_key(text).has_value()) << '"' << text << '"';
    }
}

}  // namespace
}  // namespace sonterra::core
