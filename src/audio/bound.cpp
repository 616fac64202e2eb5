/*
 * Sets how much decoded stereo f32 audio one song may hold, and helps its sample buffer grow
 * toward that limit. memory_bound turns a quarter of physical memory into a frame count shared
 * across parts. Bound::frames_at also caps it by duration at a given rate, and exceeded names the
 * cap that was crossed.
 */
#include "audio/bound.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "core/numeric.h"

namespace sonterra::audio {

namespace {

// One frame is a left and a right float.
constexpr std::uint64_t kBytesPerFrame = 2 * sizeof(float);

// Whole minutes, or whole seconds under one.
std::string duration(double seconds) {
    const bool minutes = seconds >= 60;
    // For example, 150 s gives "2 minutes" and 45.7 s gives "45 seconds".
    const double n = std::floor(minutes ? seconds / 60 : seconds);
    char text[48];
    std::snprintf(text, sizeof text, "%.0f %s%s", n, minutes ? "minute" : "second",
                  n == 1 ? "" : "s");
    return text;
}

}  // namespace

std::uint64_t Bound::frames_at(std::uint32_t rate) const {
    // A zero rate counts as 1. For example, 600 s at 48000 Hz allows 28,800,000 frames unless
    // `frames` is smaller.
    return std::min(frames, core::saturate_u64(seconds * std::max<std::uint32_t>(rate, 1)));
}

std::string Bound::exceeded(std::uint32_t rate) const {
    const std::uint32_t r = std::max<std::uint32_t>(rate, 1);
    // The duration message is used only when the duration limit is strictly tighter.
    if (core::saturate_u64(seconds * r) < frames) return "longer than " + duration(seconds);
    return "more than " + duration(static_cast<double>(frames) / r) + " at " + std::to_string(r) +
           " Hz do not fit in the memory set aside for one song, a quarter of this machine's";
}

std::uint64_t song_memory() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page = ::sysconf(_SC_PAGESIZE);
    // A system that does not say is taken to have 4 GiB.
    if (pages <= 0 || page <= 0) return std::uint64_t{1} << 30;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page) / 4;
}

Bound memory_bound(unsigned parts) {
    // A zero `parts` counts as one.
    return Bound{song_memory() / kBytesPerFrame / std::max(parts, 1u)};
}

void grow_for(std::vector<float>& samples, std::size_t more, std::size_t most) {
    const std::size_t need = samples.size() + more;
    if (need <= samples.capacity()) return;
    // The bound may be passed by this one buffer, after which decoding stops.
    const std::size_t doubled = std::max(need, 2 * samples.capacity());
    // `most + more`, held at SIZE_MAX if the sum would overflow.
    const std::size_t limit = most > SIZE_MAX - more ? SIZE_MAX : most + more;
    // For example, capacity 1000, need 1100, most 1500, more 100: doubled is 2000 and the limit is
    // 1600, so 1600 is reserved.
    samples.reserve(std::max(need, std::min(doubled, limit)));
}

void advise_huge_pages(std::vector<float>& samples) {
    constexpr std::uintptr_t kHuge = 2 * 1024 * 1024;
    const auto begin = reinterpret_cast<std::uintptr_t>(samples.data());
    const auto end = begin + samples.capacity() * sizeof(float);
    // Rounds inward to 2 MiB boundaries, so only whole huge pages inside the buffer are advised.
    const std::uintptr_t from = (begin + kHuge - 1) & ~(kHuge - 1);
    const std::uintptr_t to = end & ~(kHuge - 1);
    if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

}  // namespace sonterra::audio
