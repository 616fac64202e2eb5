#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/shell.h"

// The command surface: the table of named commands the page invokes, how their arguments are
// read, and on which thread each runs.
namespace sonterra::app {

struct App;
class TaskPool;

// Ordered: the key order of a result record is part of its answer.
using Json = nlohmann::ordered_json;
// A command's outcome: its JSON result, or the error text the page receives.
using Outcome = Result<Json, std::string>;

// Arguments are only ever looked up by key, so they live in a map: the ordered record finds
// and inserts a key by walking all the others, which makes an object of many keys quadratic.
using ArgsJson = nlohmann::json;

// How deep an argument object may nest, itself included. Copying, printing and comparing a
// value recurse once per level, so a deeper one is refused before anything walks it.
inline constexpr int kMaxArgsDepth = 64;

// The argument object of an invocation's text: anything other than an object reads as the
// empty object, which every reader then finds without its key. Refused with the text of a bad
// argument when it nests deeper than kMaxArgsDepth. Linear in the text, and never recursive.
[[nodiscard]] Result<ArgsJson, std::string> read_args(std::string_view command,
                                                      std::string_view text);

// The argument object of one invocation. Each reader names the key it wants; a missing or
// mistyped argument gives the text the page receives for a bad argument.
class Args {
  public:
    Args(std::string_view command, ArgsJson object);

    [[nodiscard]] Result<std::int64_t, std::string> integer(std::string_view key) const;
    [[nodiscard]] Result<std::uint64_t, std::string> non_negative(std::string_view key) const;
    [[nodiscard]] Result<std::uint32_t, std::string> non_negative32(std::string_view key) const;
    [[nodiscard]] Result<float, std::string> number32(std::string_view key) const;
    [[nodiscard]] Result<double, std::string> number64(std::string_view key) const;
    [[nodiscard]] Result<bool, std::string> boolean(std::string_view key) const;
    // A boolean that may be left out, which reads as `absent`.
    [[nodiscard]] Result<bool, std::string> boolean_or(std::string_view key, bool absent) const;
    [[nodiscard]] Result<std::string, std::string> string(std::string_view key) const;
    // A string or an explicit null; a missing key is refused like any other.
    [[nodiscard]] Result<std::optional<std::string>, std::string> optional_string(
        std::string_view key) const;
    [[nodiscard]] Result<std::vector<std::string>, std::string> strings(std::string_view key) const;

  private:
    std::string invalid(std::string_view key, std::string_view detail) const;
    Result<const ArgsJson*, std::string> find(std::string_view key) const;

    std::string command_;
    ArgsJson object_;
};

enum class Kind {
    Inline,  // runs inside the dispatcher on the main thread
    Sync,    // its own function, called on the main thread; replies before returning
    Async,   // a task on the worker pool; replies from there
};

// What a command's body gets: the application state, its arguments, and the shell through
// which it reaches the window (dialogs, events, the browser).
struct Call {
    App& app;
    const Args& args;
    platform::Shell& shell;
};

struct Command {
    std::string_view name;
    Kind kind;
    std::function<Outcome(const Call&)> run;
};

// Text of the answer to an invocation that arrives before the application state exists.
inline constexpr std::string_view kNoStateText = "state not managed: the application is starting";

// Routes invocations to the table's commands by exact name.
class Dispatcher {
  public:
    // `state` gives the application state once it exists (null before).
    Dispatcher(std::vector<Command> table, TaskPool& pool, platform::Shell& shell,
               std::function<std::shared_ptr<App>()> state);

    // Main thread. False when no command has the name: the shell answers for itself.
    bool dispatch(platform::Invocation invocation);

    const std::vector<Command>& table() const { return table_; }

  private:
    std::vector<Command> table_;
    TaskPool& pool_;
    platform::Shell& shell_;
    std::function<std::shared_ptr<App>()> state_;
};

// The reply of an outcome: a JSON result, or the error text.
void reply(const platform::Invocation& invocation, const Outcome& outcome);

}  // namespace sonterra::app
