#include "app/wiring.h"

#include "app/commands/table.h"

namespace sonterra::app {

Wiring::~Wiring() { stop(); }

void Wiring::connect(platform::Shell& shell) {
    dispatcher_ = std::make_unique<Dispatcher>(command_table(), tasks_, shell,
                                               [this] { return registry_.get(); });
}

bool Wiring::dispatch(platform::Invocation invocation) {
    return dispatcher_ && dispatcher_->dispatch(std::move(invocation));
}

void Wiring::stop() { tasks_.stop(); }

}  // namespace sonterra::app
