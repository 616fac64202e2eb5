#include "platform/background.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <fstream>
#include <string>
#include <thread>

namespace sonterra::platform {
namespace {

// Runs `f` on a thread of its own limited to `set`, so that the test's thread keeps its mask.
template <class F>
void on_processors(const cpu_set_t& set, F f) {
    std::thread([&] {
        ASSERT_EQ(sched_setaffinity(0, sizeof set, &set), 0);
        f();
    }).join();
}

std::string siblings_of(int cpu) {
    std::ifstream in("/sys/devices/system/cpu/cpu" + std::to_string(cpu) +
                     "/topology/thread_siblings_list");
    std::string line;
    std::getline(in, line);
    return line;
}

TEST(CoresToUse, CountsTheCoresOfTheThreadsMaskOnce) {
    cpu_set_t all;
    CPU_ZERO(&all);
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    const int processors = CPU_COUNT(&all);
    const unsigned cores = cores_to_use();
    EXPECT_GE(cores, 1u);
    EXPECT_LE(cores, static_cast<unsigned>(processors));

    int first = -1, second = -1;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &all)) continue;
        if (first < 0) {
            first = cpu;
        } else if (second < 0) {
            second = cpu;
        }
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    on_processors(one, [] { EXPECT_EQ(cores_to_use(), 1u); });

    if (second < 0) GTEST_SKIP() << "one processor: no second core to count";
    cpu_set_t two = one;
    CPU_SET(second, &two);
    // Two hyper-threads of one core are one core; two cores are two.
    const bool same_core = !siblings_of(first).empty() && siblings_of(first) == siblings_of(second);
    on_processors(two, [&] { EXPECT_EQ(cores_to_use(), same_core ? 1u : 2u); });
}

}  // namespace
}  // namespace sonterra::platform
