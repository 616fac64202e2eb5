#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// The workers on which asynchronous commands run. A task that dies is reported as the fatal
// error of its worker thread and ends only itself.
namespace sonterra::app {

class TaskPool {
  public:
    // Enough workers that a native dialog or a slow disk never starves the quick commands.
    explicit TaskPool(std::size_t workers = 8);
    ~TaskPool();  // stop()
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    // Runs every task already queued to its end and joins the workers; tasks spawned later
    // are never run. Called while what the tasks use (the dispatcher, the shell) still
    // exists. Idempotent.
    void stop();
    void spawn(std::function<void()> task);

  private:
    void work();

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace sonterra::app
