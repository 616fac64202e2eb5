#pragma once

// Small pieces the shell's files share: GObject ownership and work posted to the main loop.

#include <glib-object.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace sonterra::platform::gtk {

struct GObjectUnref {
    void operator()(gpointer object) const {
        if (object != nullptr) g_object_unref(object);
    }
};

// One owned reference; floating references are sunk on adoption.
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

template <class T>
GObjectPtr<T> adopt_sunk(T* object) {
    if (object != nullptr) g_object_ref_sink(object);
    return GObjectPtr<T>(object);
}

// Runs `task` on the main loop; at once when the caller is already on it. The task is freed
// there too, so what it captures is released on the main thread.
void post_to_main(std::function<void()> task);

// Records the calling thread as the one that runs the main loop.
void mark_main_thread();

// True on the thread that runs (or will run) the main loop.
bool on_main_thread();

// The way to the main loop for one shell. It closes when the shell's loop has ended: work
// posted after that is refused rather than left waiting for a loop that never runs again.
class MainGate {
  public:
    // Runs `task` on the main loop (at once on the main thread); false when closed.
    bool post(std::function<void()> task);
    // Refuses further work, then runs what was already posted.
    void close();

  private:
    std::mutex mutex_;
    bool closed_ = false;  // written on the main thread under the mutex
};

// Runs `task` on the main loop and blocks until it has produced its answer through the
// `answer` callback it is given (which it may call later, from a signal handler). From the
// main thread itself, it iterates the loop while waiting instead of blocking it. Gives
// `refused` when the gate is closed.
template <class T>
T call_on_main(MainGate& gate, T refused, std::function<void(std::function<void(T)> answer)> task) {
    struct Slot {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<T> value;
    };
    auto slot = std::make_shared<Slot>();
    auto answer = [slot](T value) {
        std::lock_guard lock(slot->mutex);
        if (slot->value) return;
        slot->value = std::move(value);
        slot->done.notify_all();
    };
    const bool main = on_main_thread();
    if (!gate.post([task = std::move(task), answer] { task(answer); })) return refused;
    if (main) {
        for (;;) {
            {
                std::lock_guard lock(slot->mutex);
                if (slot->value) break;
            }
            g_main_context_iteration(nullptr, TRUE);
        }
    } else {
        std::unique_lock lock(slot->mutex);
        slot->done.wait(lock, [&] { return slot->value.has_value(); });
    }
    std::lock_guard lock(slot->mutex);
    return std::move(*slot->value);
}

}  // namespace sonterra::platform::gtk
