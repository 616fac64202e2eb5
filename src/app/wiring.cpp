/*
 * Sits between the shell and the app. connect builds the dispatcher, which asks the registry for
 * the App on each use, and remember_window saves the window's place on the task pool. The
 * destructor stops the pool, so the workers, whose tasks capture this, are joined before the
 * members go.
 */
#include "app/wiring.h"

#include "app/commands/errors.h"
#include "app/commands/table.h"
#include "app/window_place.h"

namespace sonterra::app {

Wiring::~Wiring() { stop(); }

void Wiring::connect(platform::Shell& shell) {
    dispatcher_ = std::make_unique<Dispatcher>(command_table(), tasks_, shell,
                                               [this] { return registry_.get(); });
}

bool Wiring::dispatch(platform::Invocation invocation) {
    return dispatcher_ && dispatcher_->dispatch(std::move(invocation));
}

void Wiring::remember_window(const platform::WindowGeometry& place) {
    tasks_.spawn([this, place] {
        const std::shared_ptr<App> app = registry_.get();
        // Before setup hands App to the registry, the place is dropped.
        if (!app) return;
        auto library = app->library.lock();
        if (!library) return;
        if (auto saved = save_window(**library, place); !saved) {
            (void)code::db_failed(saved.error());
        }
    });
}

void Wiring::stop() { tasks_.stop(); }

}  // namespace sonterra::app
