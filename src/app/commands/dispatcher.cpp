/*
 * Turns an invocation's JSON text into typed arguments and runs the matching command. dispatch
 * finds the command by name and wraps the reply so that only its first call reaches the page. It
 * then runs the body on the calling thread or hands it to the task pool. Either way the body
 * parses the arguments with read_args, fetches the application state and replies with the
 * command's outcome. The Args readers each look up one key and turn a missing or mistyped value
 * into the text the page receives.
 */
#include "app/commands/dispatcher.h"

#include <atomic>
#include <cmath>
#include <limits>

#include "app/commands/task_pool.h"
#include "core/diag.h"
#include "core/numeric.h"

namespace sonterra::app {

Result<ArgsJson, std::string> read_args(std::string_view command, std::string_view text) {
    // The parser keeps its own stack; the callback drops whatever lies deeper than the bound,
    // so that what comes out can be walked safely, and notes that it did.
    bool too_deep = false;
    // The top object opens at depth 0, so with a bound of 64 the 65th nested container opens at
    // depth 64 and sets too_deep. From then on every event returns false and the parser discards
    // the rest.
    const ArgsJson::parser_callback_t bound = [&too_deep](int depth, ArgsJson::parse_event_t event,
                                                          ArgsJson&) {
        const bool opens = event == ArgsJson::parse_event_t::object_start ||
                           event == ArgsJson::parse_event_t::array_start;
        // `depth` counts the values around the one that opens here.
        if (opens && depth >= kMaxArgsDepth) too_deep = true;
        return !too_deep;
    };
    // false turns off exceptions: text that is not JSON parses to a discarded value, which is not
    // an object and so becomes the empty object below.
    ArgsJson object = ArgsJson::parse(text, bound, false);
    if (too_deep) {
        return fail(std::string("invalid args for command `")
                        .append(command)
                        .append("`: nested deeper than ")
                        .append(std::to_string(kMaxArgsDepth))
                        .append(" levels"));
    }
    if (!object.is_object()) return ArgsJson::object();
    return object;
}

Args::Args(std::string_view command, ArgsJson object)
    : command_(command), object_(std::move(object)) {}

std::string Args::invalid(std::string_view key, std::string_view detail) const {
    std::string text = "invalid args `";
    text.append(key).append("` for command `").append(command_).append("`: ").append(detail);
    return text;
}

Result<const ArgsJson*, std::string> Args::find(std::string_view key) const {
    if (object_.is_object()) {
        const auto it = object_.find(key);
        if (it != object_.end()) return &*it;
    }
    return fail(invalid(key, std::string("missing required key ").append(key)));
}

Result<std::int64_t, std::string> Args::integer(std::string_view key) const {
    auto v = find(key);
    if (!v) return fail(v.error());
    // The parser stores non-negative integers as unsigned, so they pass through the second branch;
    // anything above INT64_MAX, such as 2^63, and any fractional number is refused.
    if ((*v)->is_number_integer() && !(*v)->is_number_unsigned()) return (*v)->get<std::int64_t>();
    if ((*v)->is_number_unsigned() &&
        (*v)->get<std::uint64_t>() <=
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<std::int64_t>((*v)->get<std::uint64_t>());
    }
    return fail(invalid(key, "expected an integer"));
}

Result<std::uint64_t, std::string> Args::non_negative(std::string_view key) const {
    auto v = find(key);
    if (!v) return fail(v.error());
    // Unsigned values pass whole; a signed value passes only when it is not negative.
    if ((*v)->is_number_unsigned()) return (*v)->get<std::uint64_t>();
    if ((*v)->is_number_integer() && (*v)->get<std::int64_t>() >= 0) {
        return static_cast<std::uint64_t>((*v)->get<std::int64_t>());
    }
    return fail(invalid(key, "expected a non-negative integer"));
}

Result<std::uint32_t, std::string> Args::non_negative32(std::string_view key) const {
    auto v = non_negative(key);
    if (!v) return fail(v.error());
    // For example 4294967296, one past the 32-bit maximum, is refused.
    if (*v > std::numeric_limits<std::uint32_t>::max()) {
        return fail(invalid(key, "expected a non-negative 32-bit integer"));
    }
    return static_cast<std::uint32_t>(*v);
}

Result<double, std::string> Args::number64(std::string_view key) const {
    auto v = find(key);
    if (!v) return fail(v.error());
    // Any JSON number, integer or not, is accepted and converted to double.
    if (!(*v)->is_number()) return fail(invalid(key, "expected a number"));
    return (*v)->get<double>();
}

Result<float, std::string> Args::number32(std::string_view key) const {
    auto v = number64(key);
    if (!v) return fail(v.error());
    return core::narrow_f32(*v);
}

Result<bool, std::string> Args::boolean(std::string_view key) const {
    auto v = find(key);
    if (!v) return fail(v.error());
    if (!(*v)->is_boolean()) return fail(invalid(key, "expected a boolean"));
    return (*v)->get<bool>();
}

Result<bool, std::string> Args::boolean_or(std::string_view key, bool absent) const {
    // Only a missing key gives `absent`; a present null or non-boolean still fails through
    // boolean.
    if (!object_.is_object() || object_.find(key) == object_.end()) return absent;
    return boolean(key);
}

Result<std::string, std::string> Args::string(std::string_view key) const {
    auto v = find(key);
    if (!v) return fail(v.error());
    if (!(*v)->is_string()) return fail(invalid(key, "expected a string"));
    return (*v)->get<std::string>();
}

Result<std::optional<std::string>, std::string> Args::optional_string(std::string_view key) const {
    auto v = find(key);
    if (!v) return fail(v.error());
    if ((*v)->is_null()) return std::optional<std::string>();
    if (!(*v)->is_string()) return fail(invalid(key, "expected a string or null"));
    return std::optional<std::string>((*v)->get<std::string>());
}

Result<std::vector<std::string>, std::string> Args::strings(std::string_view key) const {
    auto v = find(key);
    if (!v) return fail(v.error());
    if (!(*v)->is_array()) return fail(invalid(key, "expected a list of strings"));
    std::vector<std::string> out;
    // The first non-string element refuses the whole list; an empty array gives an empty vector.
    for (const ArgsJson& item : **v) {
        if (!item.is_string()) return fail(invalid(key, "expected a list of strings"));
        out.push_back(item.get<std::string>());
    }
    return out;
}

void reply(const platform::Invocation& invocation, const Outcome& outcome) {
    if (outcome) {
        // dump writes the ordered result as compact JSON, keeping its key order.
        invocation.reply(true, outcome->dump());
    } else {
        invocation.reply(false, outcome.error());
    }
}

Dispatcher::Dispatcher(std::vector<Command> table, TaskPool& pool, platform::Shell& shell,
                       std::function<std::shared_ptr<App>()> state)
    : table_(std::move(table)), pool_(pool), shell_(shell), state_(std::move(state)) {}

bool Dispatcher::dispatch(platform::Invocation invocation) {
    const Command* command = nullptr;
    for (const Command& c : table_) {
        if (c.name == invocation.command) {
            command = &c;
            break;
        }
    }
    if (command == nullptr) return false;

    // The reply slot takes exactly one outcome, whatever happens to the body.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    // Every copy of the wrapped reply shares the flag, so whichever reply comes first wins and
    // later ones are dropped silently.
    invocation.reply = [answered, inner = std::move(invocation.reply)](bool ok, std::string r) {
        if (!answered->exchange(true)) inner(ok, std::move(r));
    };

    // run keeps this and a pointer into table_, so the dispatcher and its table must outlive every
    // pool task.
    auto run = [this, command](const platform::Invocation& inv) {
        auto object = read_args(command->name, inv.args_json);
        if (!object) {
            inv.reply(false, object.error());
            return;
        }
        const Args args(command->name, std::move(*object));
        // The state is fetched when the body runs, so an async command checks it on the pool
        // thread, not at dispatch.
        std::shared_ptr<App> app = state_();
        if (!app) {
            inv.reply(false, std::string(kNoStateText));
            return;
        }
        reply(inv, command->run(Call{*app, args, shell_}));
    };

    // Inline and Sync commands both run here, on the calling thread.
    if (command->kind != Kind::Async) {
        run(invocation);
        return true;
    }
    pool_.spawn([run, invocation = std::move(invocation), name = command->name] {
        // A body that dies still answers, so the page never waits forever.
        if (!core::run_guarded([&] { run(invocation); })) {
            // When run_guarded reports false this sends "command <name> failed", unless the body
            // had already replied.
            invocation.reply(false, std::string("command ").append(name).append(" failed"));
        }
    });
    return true;
}

}  // namespace sonterra::app
