#pragma once

#include <cstdint>

// Counts the heap allocations this test program makes while a CountAllocations is alive on
// the calling thread.
namespace sonterra::test {

std::uint64_t allocations();

class CountAllocations {
  public:
    CountAllocations();
    ~CountAllocations();
    CountAllocations(const CountAllocations&) = delete;
    CountAllocations& operator=(const CountAllocations&) = delete;
};

}  // namespace sonterra::test
