#pragma once

#include <cstdint>

// Counts the heap allocations of the calling thread (malloc and everything built on it).
namespace sonterra::test {

std::uint64_t thread_allocations();
// False in sanitizer builds, where the sanitizer owns malloc and nothing is counted.
bool allocations_counted();

}  // namespace sonterra::test
