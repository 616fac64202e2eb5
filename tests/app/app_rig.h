#pragma once

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/commands/dispatcher.h"
#include "app/commands/table.h"
#include "app/commands/task_pool.h"
#include "fake_shell.h"

namespace sonterra::test {

struct Answer {
    bool ok = false;
    std::string result;
    app::Json json() const { return app::Json::parse(result, nullptr, false); }
};

// An App on an in-memory library, with a player channel nobody serves.
inline std::shared_ptr<app::App> make_app() {
    auto library = library::Library::open(":memory:");
    if (!library) throw std::runtime_error(library.error().text());
    auto [tx, rx] = core::channel<player::PlayerCommand>();
    return std::make_shared<app::App>("/tmp/instruments", player::Controls::create(), tx,
                                      std::move(*library), app::Prefs{}, "en");
}

// The dispatcher over a command table, on a fake shell.
struct AppRig {
    explicit AppRig(std::vector<app::Command> table = app::command_table(),
                    std::shared_ptr<app::App> state = make_app())
        : app(std::move(state)),
          dispatcher(std::move(table), pool, shell, [this] { return app; }) {}

    // Dispatches and waits for the answer; none when the dispatcher declined.
    std::optional<Answer> invoke(const std::string& name, const std::string& args = "{}") {
        auto promise = std::make_shared<std::promise<Answer>>();
        auto future = promise->get_future();
        platform::Invocation inv{name, args, [promise](bool ok, std::string r) {
                                     promise->set_value({ok, std::move(r)});
                                 }};
        if (!dispatcher.dispatch(std::move(inv))) return std::nullopt;
        return future.get();
    }
    // The result of a successful invocation, parsed.
    app::Json ok(const std::string& name, const std::string& args = "{}") {
        auto a = invoke(name, args);
        if (!a || !a->ok)
            throw std::runtime_error(name + " failed: " + (a ? a->result : "declined"));
        return app::Json::parse(a->result);
    }

    app::TaskPool pool{2};
    FakeShell shell;
    std::shared_ptr<app::App> app;
    app::Dispatcher dispatcher;
};

}  // namespace sonterra::test
