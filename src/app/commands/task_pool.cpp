/*
 * A fixed set of worker threads takes tasks from one first-in, first-out queue under one mutex and
 * condition variable. spawn queues a task and wakes one worker, and stop sets the flag, wakes them
 * all and joins them.
 */
#include "app/commands/task_pool.h"

#include "core/diag.h"

namespace sonterra::app {

TaskPool::TaskPool(std::size_t workers) {
    for (std::size_t i = 0; i < workers; ++i) {
        workers_.emplace_back([this] {
            core::set_thread_name("sonterra-tarefa");
            work();
        });
    }
}

TaskPool::~TaskPool() { stop(); }

void TaskPool::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    ready_.notify_all();
    // The join returns once each worker has seen an empty queue, so every task queued before stop
    // has run.
    for (auto& w : workers_) w.join();
    workers_.clear();
}

void TaskPool::spawn(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(task));
    }
    ready_.notify_one();
}

void TaskPool::work() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            // Only an empty queue ends a worker, so with stopping_ set the workers keep draining
            // what is left.
            if (queue_.empty()) return;
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        core::run_guarded(task);
    }
}

}  // namespace sonterra::app
