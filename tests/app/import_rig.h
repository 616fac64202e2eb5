#pragma once

#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/app.h"
#include "app/commands/dispatcher.h"
#include "app/commands/table.h"
#include "app/commands/task_pool.h"
#include "import_fixtures.h"

// The real command table over an App whose library is in memory and whose instruments folder
// is a temporary one, on a shell whose dialogs answer what the test sets.
namespace sonterra::test {

inline std::shared_ptr<app::App> make_import_app(const fs::path& instruments) {
    auto library = library::Library::open(":memory:");
    if (!library) throw std::runtime_error(library.error().text());
    auto [tx, rx] = core::channel<player::PlayerCommand>();
    return std::make_shared<app::App>(instruments, player::Controls::create(), tx,
                                      std::move(*library), app::Prefs{}, "en");
}

struct ImportRig {
    ImportRig()
        : app(make_import_app(dir / "instruments")),
          dispatcher(app::command_table(), pool, shell, [this] { return app; }) {}

    struct Answer {
        bool ok = false;
        std::string result;
    };

    Answer invoke(const std::string& name, const app::Json& args = app::Json::object()) {
        auto promise = std::make_shared<std::promise<Answer>>();
        auto future = promise->get_future();
        platform::Invocation inv{name, args.dump(), [promise](bool ok, std::string r) {
                                     promise->set_value({ok, std::move(r)});
                                 }};
        if (!dispatcher.dispatch(std::move(inv))) throw std::runtime_error("no command " + name);
        return future.get();
    }
    // The parsed result of a command that must succeed.
    app::Json ok(const std::string& name, const app::Json& args = app::Json::object()) {
        Answer a = invoke(name, args);
        if (!a.ok) throw std::runtime_error(name + " failed: " + a.result);
        return app::Json::parse(a.result);
    }
    // The error text of a command that must fail.
    std::string error(const std::string& name, const app::Json& args = app::Json::object()) {
        Answer a = invoke(name, args);
        if (a.ok) throw std::runtime_error(name + " succeeded: " + a.result);
        return a.result;
    }

    template <class F>
    auto with_library(F&& body) {
        auto held = guarded();
        return body(*held);
    }
    std::uint64_t generation() const { return app->playlist_generation.load(); }
    std::int64_t open_list() { return *guarded()->open_playlist(); }
    std::vector<std::int64_t> open_order() {
        auto g = guarded();
        return *g->set_list_order(*g->open_playlist());
    }
    std::vector<library::Song> open_songs() {
        auto g = guarded();
        return *g->set_list_songs(*g->open_playlist());
    }
    std::optional<std::string> setting(std::string_view key) { return *guarded()->setting(key); }

    // Leaves the library lock poisoned, as a holder that died would.
    void poison_library() {
        try {
            auto held = app->library.lock();
            throw std::runtime_error("holder died");
        } catch (const std::runtime_error&) {
        }
    }

    TempDir dir;
    app::TaskPool pool{2};
    PickingShell shell;
    std::shared_ptr<app::App> app;
    app::Dispatcher dispatcher;

  private:
    core::Guarded<library::Library>::Guard guarded() { return app->library.lock_anyway(); }
};

}  // namespace sonterra::test
