#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "app/app.h"
#include "app/commands/dispatcher.h"
#include "app/commands/table.h"
#include "app/commands/task_pool.h"
#include "library/library.h"
#include "player/thread.h"
#include "support/fake_shell.h"
#include "support/temp_dir.h"

// The application state behind the real dispatcher, on a fake shell: what the page reaches
// through its commands, without a window.
namespace sonterra::test {

// What an invocation answered: its JSON result, or its error text.
struct Answer {
    bool ok = false;
    std::string result;
    app::Json json() const { return app::Json::parse(result, nullptr, false); }
};

struct RigOptions {
    // Where the stem folders are looked for; empty: "instruments" in the rig's own folder
    // (not created).
    std::filesystem::path instruments{};
    player::Controls controls = player::Controls::create();
    // The player thread's channel; empty: one that nobody serves, its receiver in `requests`.
    core::Sender<player::PlayerCommand> player{};
    // The library in "library.db" of the rig's folder, where other connections can reach it,
    // instead of in memory.
    bool library_file = false;
    std::size_t workers = 4;
    // The commands the dispatcher routes; the program's own table unless the test brings one.
    std::optional<std::vector<app::Command>> table{};
};

class AppRig {
  public:
    explicit AppRig(RigOptions options = {}) {
        auto library = library::Library::open(options.library_file ? library_path() : ":memory:");
        if (!library) throw std::runtime_error(library.error().text());
        core::Sender<player::PlayerCommand> player = std::move(options.player);
        if (!player) std::tie(player, requests) = core::channel<player::PlayerCommand>();
        app = std::make_shared<app::App>(
            options.instruments.empty() ? dir / "instruments" : options.instruments,
            std::move(options.controls), std::move(player), std::move(*library), app::Prefs{},
            "en");
        pool_.emplace(options.workers);
        dispatcher_.emplace(options.table ? std::move(*options.table) : app::command_table(),
                            *pool_, shell, [this] { return app; });
    }
    // The tasks still running may use the dispatcher and the shell: they end first.
    ~AppRig() { pool_->stop(); }
    AppRig(const AppRig&) = delete;
    AppRig& operator=(const AppRig&) = delete;

    // Dispatches the argument text as it stands and waits for the answer; none when the
    // dispatcher declined the name.
    std::optional<Answer> dispatch(const std::string& name, const std::string& text = "{}") {
        auto promise = std::make_shared<std::promise<Answer>>();
        auto future = promise->get_future();
        platform::Invocation invocation{name, text, [promise](bool ok, std::string result) {
                                            promise->set_value({ok, std::move(result)});
                                        }};
        if (!dispatcher_->dispatch(std::move(invocation))) return std::nullopt;
        return future.get();
    }

    // An invocation the dispatcher must route. The arguments are a JSON value, or JSON text
    // sent unparsed.
    Answer invoke(const std::string& name, const app::Json& args = app::Json::object()) {
        return routed(name, args.dump());
    }
    Answer invoke(const std::string& name, const char* text) { return routed(name, text); }

    // The parsed result of a command that must succeed.
    app::Json ok(const std::string& name, const app::Json& args = app::Json::object()) {
        return succeeded(name, invoke(name, args));
    }
    app::Json ok(const std::string& name, const char* text) {
        return succeeded(name, invoke(name, text));
    }

    // The error text of a command that must fail.
    std::string err(const std::string& name, const app::Json& args = app::Json::object()) {
        return failed(name, invoke(name, args));
    }
    std::string err(const std::string& name, const char* text) {
        return failed(name, invoke(name, text));
    }

    // Runs `body` on the library under its lock (taken past a poisoning) and gives its result.
    template <class F>
    auto with_library(F&& body) {
        auto held = app->library.lock_anyway();
        return body(*held);
    }
    app::Dispatcher& dispatcher() { return *dispatcher_; }

    // The library, taken past a poisoned lock; the lock is not held once this returns.
    library::Library& lib() { return *app->library.lock_anyway(); }
    player::Shared& shared() { return *app->controls; }
    std::filesystem::path library_path() const { return dir / "library.db"; }

    // A song record with a fingerprint no other song of the rig has.
    std::int64_t add_song(const std::string& path, const std::string& title,
                          std::optional<std::string> artist = std::nullopt) {
        auto id = lib().add_song_from_file(path, library::Fingerprint{path.size(), next_hash_++},
                                           library::InferredName{title, artist, false});
        EXPECT_TRUE(id.has_value()) << path;
        return id ? *id : 0;
    }
    std::optional<std::string> setting(std::string_view key) {
        auto value = lib().setting(key);
        EXPECT_TRUE(value.has_value()) << key;
        return value ? *value : std::nullopt;
    }
    std::uint64_t generation() const { return app->playlist_generation.load(); }
    std::int64_t open_list() { return *lib().open_playlist(); }
    std::vector<std::int64_t> open_order() {
        auto held = app->library.lock_anyway();
        return *held->set_list_order(*held->open_playlist());
    }
    std::vector<library::Song> open_songs() {
        auto held = app->library.lock_anyway();
        return *held->set_list_songs(*held->open_playlist());
    }

    TempDir dir{"rig"};
    FakeShell shell;
    std::shared_ptr<app::App> app;
    // The player's requests, when the rig made the channel.
    core::Receiver<player::PlayerCommand> requests;

  private:
    Answer routed(const std::string& name, const std::string& text) {
        auto answer = dispatch(name, text);
        if (!answer) {
            ADD_FAILURE() << "no command " << name;
            return {false, "declined"};
        }
        return *answer;
    }
    static app::Json succeeded(const std::string& name, const Answer& answer) {
        EXPECT_TRUE(answer.ok) << name << " failed: " << answer.result;
        return answer.json();
    }
    static std::string failed(const std::string& name, const Answer& answer) {
        EXPECT_FALSE(answer.ok) << name << " answered " << answer.result;
        return answer.result;
    }

    std::uint64_t next_hash_ = 1;
    std::optional<app::TaskPool> pool_;
    std::optional<app::Dispatcher> dispatcher_;
};

// Poisons a lock the way a holder that dies does.
template <class G>
void poison(G& guarded) {
    try {
        auto held = guarded.lock_anyway();
        throw std::runtime_error("holder died");
    } catch (const std::runtime_error&) {
    }
}

}  // namespace sonterra::test
