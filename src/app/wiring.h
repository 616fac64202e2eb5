#pragma once

#include <memory>

#include "app/commands/dispatcher.h"
#include "app/commands/task_pool.h"
#include "app/setup.h"
#include "platform/shell.h"

// What the desktop program and the test host both put behind their shell: the application
// state, the workers of the asynchronous commands and the dispatcher of the command table.
namespace sonterra::app {

class Wiring {
  public:
    Wiring() = default;
    ~Wiring();  // stop()
    Wiring(const Wiring&) = delete;
    Wiring& operator=(const Wiring&) = delete;

    // The application state, handed over by the setup step.
    StateRegistry& registry() { return registry_; }

    // Builds the dispatcher of the command table, answering through `shell`. Main thread, once,
    // before the first dispatch.
    void connect(platform::Shell& shell);

    // Main thread. False when nothing is connected yet or no command has the name: the shell
    // then answers for itself.
    bool dispatch(platform::Invocation invocation);

    // Keeps the main window's size and place in the library, on a worker: the main thread
    // never waits for the library's lock.
    void remember_window(const platform::WindowGeometry& place);

    // Lets every command already under way finish and joins the workers; commands sent later
    // never run. Called while the shell they answer through still exists. Idempotent.
    void stop();

  private:
    StateRegistry registry_;
    TaskPool tasks_;
    std::unique_ptr<Dispatcher> dispatcher_;
};

}  // namespace sonterra::app
