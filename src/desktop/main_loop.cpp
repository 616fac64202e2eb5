#include "desktop/main_loop.h"

#include <atomic>
#include <thread>

namespace sonterra::platform::gtk {

namespace {

std::atomic<std::thread::id> main_thread_id{};

gboolean run_task(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

void free_task(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void mark_main_thread() { main_thread_id.store(std::this_thread::get_id()); }

bool on_main_thread() {
    return std::this_thread::get_id() == main_thread_id.load() ||
           g_main_context_is_owner(g_main_context_default());
}

void post_to_main(std::function<void()> task) {
    if (on_main_thread()) {
        task();
        return;
    }
    // Not g_main_context_invoke: from a worker it would run the task right there whenever the
    // loop happens not to hold the context.
    g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new std::function<void()>(std::move(task)),
                    free_task);
}

bool MainGate::post(std::function<void()> task) {
    if (on_main_thread()) {
        if (closed_) return false;
        task();
        return true;
    }
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    post_to_main(std::move(task));
    return true;
}

void MainGate::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    // Bounded: the web view may keep timers of its own going.
    for (int i = 0; i < 1000 && g_main_context_pending(nullptr); ++i) {
        g_main_context_iteration(nullptr, FALSE);
    }
}

}  // namespace sonterra::platform::gtk
