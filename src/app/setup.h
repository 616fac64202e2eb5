#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/startup.h"
#include "platform/shell.h"

namespace sonterra::app {

// Holds the application state from the end of the setup step on, for commands and
// callbacks that find it by type.
class StateRegistry {
  public:
    void manage(std::shared_ptr<App> app) { std::atomic_store(&app_, std::move(app)); }
    std::shared_ptr<App> get() const { return std::atomic_load(&app_); }

  private:
    std::shared_ptr<App> app_;
};

// The setup step, on the main thread once the shell's loop starts: builds App from what
// start-up prepared, queues again what an earlier run left half separated, wakes the
// background work, and hands App to the registry. `argv` is the program's command line: its
// song and list files open into a new open list; when it places none and the open list is
// empty, the folder SONTERRA_LIBRARY names is scanned into it.
std::shared_ptr<App> setup(platform::Shell& shell, Prepared prepared,
                           const std::vector<std::string>& argv, StateRegistry& registry);

// A second launch handed over its command line: raise the window and open the song and list
// files it names (relative ones taken from `cwd`, the second launch's working folder) into a
// new open list, under the library lock.
void ao_abrir_de_novo(platform::Shell& shell, const StateRegistry& registry,
                      const std::vector<std::string>& argv, const std::filesystem::path& cwd);

// Shows the window after five seconds, for a page that never finishes starting.
void mostrar_janela_depois(platform::Shell& shell);

}  // namespace sonterra::app
