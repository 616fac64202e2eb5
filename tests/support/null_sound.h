#pragma once

#include <gtest/gtest.h>

#include "support/alsa_test_env.h"

// For a test program whose tests open the sound output: ALSA's "default" is the null device
// before its first test, on machines without a sound card. Including this header is enough; a
// test that routes ALSA elsewhere puts it back with use_null_alsa().
namespace sonterra::test {

class NullSound : public ::testing::Environment {
  public:
    void SetUp() override { use_null_alsa(); }
};

// Registered once per program, however many of its files include this header.
inline ::testing::Environment* const kNullSound =
    ::testing::AddGlobalTestEnvironment(new NullSound);

}  // namespace sonterra::test
