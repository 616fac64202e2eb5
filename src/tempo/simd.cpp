/*
 * Chooses the vector level: processor support is probed once and cached, and the level in use is
 * the lower of that and a process-wide cap.
 */
#include "tempo/simd.h"

#include <algorithm>
#include <atomic>

namespace sonterra::tempo::simd {
namespace {

// Starts at the top level, so until cap() lowers it the supported level is used as it is.
std::atomic<Level> g_cap{Level::Avx512};

}  // namespace

Level supported() {
    static const Level level = [] {
        if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq")) {
            return Level::Avx512;
        }
        if (__builtin_cpu_supports("avx2")) return Level::Avx2;
        return Level::Baseline;
    }();
    return level;
}

Level active() { return std::min(supported(), g_cap.load(std::memory_order_relaxed)); }

void cap(Level level) { g_cap.store(level, std::memory_order_relaxed); }

}  // namespace sonterra::tempo::simd
