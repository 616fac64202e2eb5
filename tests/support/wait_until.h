#pragma once

// Waiting in a test for something another thread or process does.

#include <chrono>
#include <thread>

namespace sonterra::test {

// Polls `done` every 5 ms until it holds (true) or `limit` has passed (false).
template <class Predicate>
bool wait_until(Predicate done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace sonterra::test
