/*
 * Checks that capping the vectorized code to each instruction level the processor supports leaves
 * the resampler and the log magnitudes bit-identical to the uncapped run. The uncapped results are
 * taken first. Each level is then capped, confirmed as active, and rerun.
 */
#include "tempo/simd.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "tempo/log_spectrum.h"
#include "tempo/resample.h"

namespace sonterra::tempo {
namespace {

// Restores the widest level when a test ends, whatever it capped.
struct Uncap {
    ~Uncap() { simd::cap(simd::Level::Avx512); }
};

TEST(Simd, EveryLevelGivesTheSameBits) {
    const Uncap uncap;
    std::mt19937 gen(21);
    std::vector<float> stereo(2 * 20000);
    for (float& v : stereo) v = static_cast<float>(gen() / 4294967296.0 - 0.5);
    std::vector<float> bins(2 * 513 * 20);
    for (float& v : bins) {
        // Each bin is scaled by a power of ten from 1e-6 up to 1e5, because gen() % 12 - 6 ranges
        // over -6..5.
        v = static_cast<float>((gen() / 4294967296.0 - 0.5) * std::pow(10.0, gen() % 12 - 6.0));
    }

    struct Outcome {
        std::vector<float> at48000, at44101, logs;
    };
    auto run = [&] {
        // 48000 reduces to 320/22050·147 positions, repeating after 147 outputs. 44101 is 2·22050
        // + 1, so its gcd with 22050 is 1 and its positions never repeat. Both phase patterns are
        // covered.
        Outcome o{to_detector_input(stereo, 48000), to_detector_input(stereo, 44101),
                  std::vector<float>(bins.size() / 2)};
        log_magnitudes(bins, o.logs);
        return o;
    };
    // The reference runs before any cap is set, so it uses the widest level the process currently
    // allows.
    const Outcome widest = run();
    for (simd::Level level : {simd::Level::Baseline, simd::Level::Avx2, simd::Level::Avx512}) {
        // Levels are compared by their order, so any level above what the processor supports is
        // skipped rather than capped.
        if (level > simd::supported()) continue;
        simd::cap(level);
        EXPECT_EQ(simd::active(), level);
        const Outcome o = run();
        // Bit for bit, not merely close.
        EXPECT_EQ(o.at48000, widest.at48000) << static_cast<int>(level);
        EXPECT_EQ(o.at44101, widest.at44101) << static_cast<int>(level);
        EXPECT_EQ(o.logs, widest.logs) << static_cast<int>(level);
    }
}

}  // namespace
}  // namespace sonterra::tempo
