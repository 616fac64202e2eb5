#include "host/main_loop.h"

#include "core/diag.h"

namespace sonterra::host {

MainLoop::MainLoop() : thread_([this] { run(); }) {}

MainLoop::~MainLoop() { stop(); }

bool MainLoop::post(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return false;
        queue_.push_back(std::move(work));
    }
    wake_.notify_one();
    return true;
}

void MainLoop::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
}

void MainLoop::run() {
    // Named as the program's event-loop thread is, so fatal reports read the same.
    core::set_thread_name("main");
    for (;;) {
        std::function<void()> work;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;
            work = std::move(queue_.front());
            queue_.pop_front();
        }
        // One failing piece of work must not end the loop that every command goes through.
        core::run_guarded(work);
    }
}

}  // namespace sonterra::host
