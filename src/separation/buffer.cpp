/*
 * Returns `count` zeros, reserving the space first so that a buffer of at least 8 MiB can be
 * advised onto huge pages before any zero touches it.
 */
#include "separation/buffer.h"

#include <sys/mman.h>

#include <cstdint>

namespace sonterra::separation {

namespace {
constexpr std::uintptr_t kHugePage = 2 * 1024 * 1024;
}

std::vector<float> zeroed_buffer(std::size_t count) {
    std::vector<float> buffer;
    buffer.reserve(count);
    const std::size_t bytes = count * sizeof(float);
    if (bytes >= 4 * kHugePage) {
        // Only a hint: the memory is untouched so far, and the kernel may refuse.
        const auto begin = reinterpret_cast<std::uintptr_t>(buffer.data());
        // Rounds the start up and the end down to 2 MiB boundaries, so only whole huge pages are
        // advised: begin 0x1F0000 gives first 0x200000.
        const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
        const std::uintptr_t last = (begin + bytes) & ~(kHugePage - 1);
        if (last > first) {
            (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
        }
    }
    buffer.resize(count, 0.0f);
    return buffer;
}

}  // namespace sonterra::separation
