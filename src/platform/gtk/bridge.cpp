// The page's side of the command bridge (an injected script) and the shell's side: each
// invocation becomes an `Invocation` whose reply travels back on the main thread.

#include <cstdio>
#include <memory>
#include <string>

#include "platform/gtk/shell_impl.h"

namespace sonterra::platform {

namespace gtk {

// Injected into each top-level document before its own scripts run. invoke checks the command name
// and that the arguments are a plain object, with undefined becoming {}. It sends the arguments as
// a JSON string, parses the JSON string the shell replies with, and rejects with text on every
// failure. listen wraps each handler in a fresh entry, so the same function added twice registers
// twice and each stop function removes only its own entry. deliver parses the payload once and
// calls a copy of the set, so a handler that stops listening during delivery does not disturb the
// loop.
const char* const kBridgeScript = R"JS((() => {
    "use strict";
    const channel = window.webkit.messageHandlers.sonterra;
    const handlers = new Map();
    const text = (e) => typeof e === "string" ? e
        : (e && typeof e.message === "string") ? e.message : String(e);

    function invoke(command, args) {
        return new Promise((resolve, reject) => {
            if (typeof command !== "string") {
                reject("invoke: the command name must be a string");
                return;
            }
            if (args === undefined) args = {};
            if (args === null || typeof args !== "object" || Array.isArray(args)) {
                reject("invoke: the arguments must be an object");
                return;
            }
            let body;
            try {
                body = JSON.stringify(args);
            } catch (e) {
                reject("invoke: " + text(e));
                return;
            }
            channel.postMessage({ command, args: body }).then((result) => {
                let value;
                try {
                    value = JSON.parse(result);
                } catch (e) {
                    reject("invoke: unreadable result of " + command);
                    return;
                }
                resolve(value);
            }, (e) => reject(text(e)));
        });
    }

    // Resolves to a function that stops listening, as the headless host's bridge does.
    function listen(event, handler) {
        if (typeof handler !== "function") {
            return Promise.reject("listen needs a handler function");
        }
        const name = String(event);
        if (!handlers.has(name)) handlers.set(name, new Set());
        const set = handlers.get(name);
        const entry = (payload) => handler(payload);
        set.add(entry);
        return Promise.resolve(() => {
            set.delete(entry);
        });
    }

    function deliver(event, payload) {
        const list = handlers.get(event);
        if (!list) return;
        let value;
        try {
            value = JSON.parse(payload);
        } catch (e) {
            console.error("event " + event + ": unreadable payload");
            return;
        }
        for (const handler of [...list]) {
            try {
                handler(value);
            } catch (e) {
                console.error(e);
            }
        }
    }

    Object.defineProperty(window, "sonterra", {
        value: Object.freeze({ invoke, listen }), enumerable: true });
    Object.defineProperty(window, "__sonterraDeliver", { value: deliver });
})();
)JS";

// Quotes `text` as a JavaScript string literal for the scripts that emit builds. For example, the
// bytes a"b become "a\"b", surrounding quotes included. Bytes at or above 0x80 pass through
// unchanged apart from the two line separators, so valid UTF-8 stays valid.
std::string js_string(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else if (c == 0xe2 && i + 2 < text.size() &&
                           static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                           (static_cast<unsigned char>(text[i + 2]) & 0xfe) == 0xa8) {
                    // U+2028 and U+2029 end a line inside older script parsers' strings.
                    out +=
                        (static_cast<unsigned char>(text[i + 2]) == 0xa8) ? "\\u2028" : "\\u2029";
                    // Skips the two continuation bytes that were just written as one escape; the
                    // mask 0xfe lets both 0xa8 and 0xa9 match.
                    i += 2;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

namespace {

// The page's pending promise. Main thread only.
struct ReplyTarget {
    // Both references are taken in the constructor and dropped in the destructor, so the reply
    // outlives the signal handler that received it.
    WebKitScriptMessageReply* reply;
    JSCContext* context;  // the reply values are made in the message's own context

    ReplyTarget(WebKitScriptMessageReply* r, JSCContext* c)
        : reply(webkit_script_message_reply_ref(r)),
          context(static_cast<JSCContext*>(g_object_ref(c))) {}
    ~ReplyTarget() {
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
    }
    // A copy would drop each reference a second time.
    ReplyTarget(const ReplyTarget&) = delete;
    ReplyTarget& operator=(const ReplyTarget&) = delete;

    // On success the page's promise resolves with `result` as a JavaScript string, which the
    // bridge script then parses as JSON. On failure the promise rejects with `result` as the
    // message.
    void send(bool ok, const std::string& result) {
        if (ok) {
            JSCValue* value = jsc_value_new_string(context, result.c_str());
            webkit_script_message_reply_return_value(reply, value);
            g_object_unref(value);
        } else {
            webkit_script_message_reply_return_error_message(reply, result.c_str());
        }
    }
};

// Shared by every copy of an invocation's reply callable: the first answer wins, and the last
// copy to go answers for a command that never did.
class ReplySlot {
  public:
    explicit ReplySlot(std::unique_ptr<ReplyTarget> target) : target_(std::move(target)) {}
    ReplySlot(const ReplySlot&) = delete;
    ReplySlot& operator=(const ReplySlot&) = delete;
    // A slot destroyed without an answer still settles the page's promise, as when the dispatcher
    // drops every copy of the callable.
    ~ReplySlot() { answer(false, "the command ended without an answer"); }

    void answer(bool ok, std::string result) {
        // exchange makes the first caller, on whatever thread, the only one that sends; every
        // later answer, the destructor's included, returns here.
        if (answered_.exchange(true)) return;
        // Ownership of the target moves into the posted closure, so the reply is sent and
        // unreferenced on the main thread even after the slot is gone.
        ReplyTarget* target = target_.release();
        post_to_main([target, ok, result = std::move(result)] {
            std::unique_ptr<ReplyTarget> owned(target);
            owned->send(ok, result);
        });
    }

  private:
    std::atomic<bool> answered_{false};
    std::unique_ptr<ReplyTarget> target_;
};

// Reads one string property of a JavaScript object. `*present` is false both when the property is
// missing and when it is not a string, and the result is then empty.
std::string string_property(JSCValue* object, const char* name, bool* present) {
    JSCValue* value = jsc_value_object_get_property(object, name);
    std::string out;
    *present = value != nullptr && jsc_value_is_string(value);
    if (*present) {
        char* text = jsc_value_to_string(value);
        out = text;
        g_free(text);
    }
    if (value != nullptr) g_object_unref(value);
    return out;
}

// Handles one message on the bridge channel. Returning TRUE on every path tells WebKit that this
// handler has taken the reply and settles it, either now or later.
gboolean on_invoke(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                   gpointer data) {
    auto* impl = static_cast<GtkShell::Impl*>(data);
    // Only our own page may call commands, never a document the view was led to.
    const char* uri =
        impl->view ? webkit_web_view_get_uri(WEBKIT_WEB_VIEW(impl->view.get())) : nullptr;
    // The check is a prefix match of the current URI against the page origin; a shell with no
    // view, or a view with no URI, is refused as well.
    if (uri == nullptr || !std::string_view(uri).starts_with(impl->page_origin())) {
        webkit_script_message_reply_return_error_message(reply, "not our page");
        return TRUE;
    }
    bool has_command = false;
    bool has_args = false;
    std::string command;
    std::string args;
    // The bridge script sends an object whose `args` is already a JSON string; anything else,
    // including arguments sent as an object, counts as malformed.
    if (jsc_value_is_object(message)) {
        command = string_property(message, "command", &has_command);
        args = string_property(message, "args", &has_args);
    }
    if (!has_command || !has_args) {
        webkit_script_message_reply_return_error_message(reply, "malformed invocation");
        return TRUE;
    }

    // The target is made here, on the main thread, while the message's context is still at hand.
    auto slot = std::make_shared<ReplySlot>(
        std::make_unique<ReplyTarget>(reply, jsc_value_get_context(message)));
    // Every copy of the reply callable shares this slot, so the dispatcher may copy it, move it to
    // another thread, and answer from there.
    Invocation invocation{command, std::move(args), [slot](bool ok, std::string result) {
                              slot->answer(ok, std::move(result));
                          }};
    // With no dispatcher configured, every command counts as unhandled.
    const bool handled = impl->config.dispatch && impl->config.dispatch(std::move(invocation));
    // If the dispatcher has already answered before returning false, the slot ignores this answer.
    if (!handled) slot->answer(false, "unknown command: " + command);
    return TRUE;
}

}  // namespace

}  // namespace gtk

// Must run before the page loads: the script is injected at document start, in the top frame only,
// so window.sonterra exists before the page's own scripts run.
void GtkShell::Impl::install_bridge() {
    WebKitUserScript* script =
        webkit_user_script_new(gtk::kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content.get(), script);
    webkit_user_script_unref(script);

    // A null world name registers the handler in the default script world, the same world the
    // injected script runs in.
    webkit_user_content_manager_register_script_message_handler_with_reply(
        content.get(), gtk::kBridgeChannel, nullptr);
    // The channel name is the signal's detail, so on_invoke sees messages on that channel only.
    connect(app_connections, content.get(),
            (std::string("script-message-with-reply-received::") + gtk::kBridgeChannel).c_str(),
            G_CALLBACK(gtk::on_invoke));
}

// Callable from any thread and never waits for the page: the script is built here and evaluated
// later through the gate. The event name and the payload both go in as string literals, and the
// bridge script's deliver parses the payload as JSON.
void GtkShell::emit(const std::string& event, const std::string& payload_json) {
    // The guard turns the call into nothing in a document where the bridge script is absent.
    std::string script = "window.__sonterraDeliver && window.__sonterraDeliver(" +
                         gtk::js_string(event) + ", " + gtk::js_string(payload_json) + ");";
    // The closure holds only a weak reference, so a closure that runs after the shell's state is
    // gone does nothing.
    std::weak_ptr<Impl> weak = impl_;
    impl_->gate.post([weak, script = std::move(script)] {
        auto impl = weak.lock();
        if (!impl || !impl->view) return;
        // No callback is given, so the script's result and any error it raises are discarded.
        webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(impl->view.get()), script.c_str(),
                                            static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
    });
}

}  // namespace sonterra::platform
