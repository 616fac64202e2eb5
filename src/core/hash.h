#pragma once

#include <cstdint>
#include <string_view>

namespace sonterra::core {

inline constexpr std::uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ull;
inline constexpr std::uint64_t kFnvPrime = 0x100000001b3ull;

// Feeds bytes into an FNV-1a 64-bit hash.
constexpr std::uint64_t fnv1a(std::uint64_t hash, std::string_view bytes) {
    for (unsigned char b : bytes) hash = (hash ^ b) * kFnvPrime;
    return hash;
}

}  // namespace sonterra::core
