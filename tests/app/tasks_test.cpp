#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "app/commands/task_pool.h"

namespace sonterra::app {
namespace {

// At exit the pool is stopped before the dispatcher and the shell go: what is queued behind a
// busy worker still runs, and stop returns only when it is done.
TEST(TaskPool, StopRunsWhatIsQueuedThenNothingMore) {
    TaskPool pool(1);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> ran{0};
    pool.spawn([&] {
        released.wait();
        ++ran;
    });
    pool.spawn([&] { ++ran; });  // queued behind the busy worker
    std::thread stopper([&] { pool.stop(); });
    release.set_value();
    stopper.join();
    EXPECT_EQ(ran.load(), 2);
    pool.spawn([&] { ++ran; });
    pool.stop();
    EXPECT_EQ(ran.load(), 2);
}

}  // namespace
}  // namespace sonterra::app
