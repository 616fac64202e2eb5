#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// The host's stand-in for the window's event loop: one thread that runs posted work in order.
// The dispatcher and the drop handler run here, as they run on the GTK main thread in the
// program.
namespace sonterra::host {

class MainLoop {
  public:
    MainLoop();  // starts the thread
    ~MainLoop();
    MainLoop(const MainLoop&) = delete;
    MainLoop& operator=(const MainLoop&) = delete;

    // Queues `work` behind everything posted before. Any thread. False once stopped: the work
    // is destroyed unrun.
    bool post(std::function<void()> work);

    bool on_loop_thread() const { return std::this_thread::get_id() == thread_.get_id(); }
    std::thread::id thread_id() const { return thread_.get_id(); }

    // Runs what is already queued, then ends the thread. Idempotent. Not from the loop thread.
    void stop();

  private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace sonterra::host
