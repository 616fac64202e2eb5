/*
 * Builds a test App over an in-memory library and a Dispatcher over the full command table, then
 * drives commands the way the shell would. invoke dispatches one call and blocks until its reply
 * callback fires, and ok and err check the outcome on top of that. The App must exist before the
 * dispatcher, which reaches it through a lambda capturing the rig.
 */
#pragma once

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>

#include "app/app.h"
#include "app/commands/dispatcher.h"
#include "app/commands/table.h"
#include "app/commands/task_pool.h"
#include "app_rig.h"
#include "player/thread.h"

namespace sonterra::test {

// The whole command table over an App on an in-memory library. The player's request
// channel is handed to whoever serves it: the real player thread, a test's own stand-in,
// or nobody.
struct PlaybackRig {
    // With no sender given, a new channel is made and its receiving end kept in requests, so a
    // test can answer the player's requests itself.
    explicit PlaybackRig(player::Controls controls = player::Controls::create(),
                         std::string instruments = "/nonexistent/instruments",
                         core::Sender<player::PlayerCommand> player = {}) {
        auto library = library::Library::open(":memory:");
        EXPECT_TRUE(library.has_value());
        core::Sender<player::PlayerCommand> tx = std::move(player);
        if (!tx) std::tie(tx, requests) = core::channel<player::PlayerCommand>();
        app = std::make_shared<app::App>(std::move(instruments), std::move(controls), tx,
                                         std::move(*library), app::Prefs{}, "en");
        // Emplaced last, once app is set, because the lambda reads app through this on each call.
        dispatcher.emplace(app::command_table(), pool, shell, [this] { return app; });
    }

    Answer invoke(const std::string& name, const app::Json& args = app::Json::object()) {
        // Held by a shared_ptr so the callback can be copied and run on whatever thread answers,
        // and still reach the promise.
        auto promise = std::make_shared<std::promise<Answer>>();
        auto future = promise->get_future();
        platform::Invocation inv{name, args.dump(), [promise](bool ok, std::string r) {
                                     promise->set_value({ok, std::move(r)});
                                 }};
        EXPECT_TRUE(dispatcher->dispatch(std::move(inv))) << name;
        // Blocks until the command replies, so a command that never calls back hangs the test.
        return future.get();
    }
    // The JSON result of a command that must succeed.
    app::Json ok(const std::string& name, const app::Json& args = app::Json::object()) {
        Answer a = invoke(name, args);
        EXPECT_TRUE(a.ok) << name << ": " << a.result;
        return a.json();
    }
    // The error text of a command that must fail.
    std::string err(const std::string& name, const app::Json& args = app::Json::object()) {
        Answer a = invoke(name, args);
        EXPECT_FALSE(a.ok) << name << " answered " << a.result;
        return a.result;
    }

    library::Library& lib() { return *app->library.lock_anyway(); }
    player::Shared& shared() { return *app->controls; }

    std::int64_t add_song(const std::string& path, const std::string& title,
                          std::optional<std::string> artist = std::nullopt) {
        // The path length and an ever-growing counter make each song's fingerprint distinct
        // without a real file.
        auto id = lib().add_song_from_file(path, library::Fingerprint{path.size(), next_hash++},
                                           library::InferredName{title, artist, false});
        EXPECT_TRUE(id.has_value());
        return id ? *id : 0;
    }
    std::optional<std::string> setting(std::string_view key) {
        auto v = lib().setting(key);
        EXPECT_TRUE(v.has_value());
        // Gives nullopt both when the key has no value and when the read fails, and only the
        // latter trips the expectation.
        return v ? *v : std::nullopt;
    }

    std::uint64_t next_hash = 1;
    app::TaskPool pool{4};
    FakeShell shell;
    std::shared_ptr<app::App> app;
    core::Receiver<player::PlayerCommand> requests;
    std::optional<app::Dispatcher> dispatcher;
};

// Poisons a lock the way a holder that dies does.
template <class G>
void poison(G& guarded) {
    // The exception leaves the scope while the guard is still held, as a dying holder would. It is
    // caught at once so only the lock's state changes.
    try {
        auto held = guarded.lock_anyway();
        throw std::runtime_error("holder died");
    } catch (const std::runtime_error&) {
    }
}

}  // namespace sonterra::test
