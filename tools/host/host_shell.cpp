/*
 * Serves a page, its command bridge and an event stream over loopback HTTP, and answers the
 * platform shell's window, dialog and URL calls from values that tests set or read over /test
 * routes. Connection threads call Impl::handle. A command or drop is posted to the main loop as a
 * task, and the connection thread blocks in wait on a shared ReplyState until the task answers or
 * stop cancels it. ReplySlot makes sure a reply that is never sent still answers. stop first marks
 * stopping and cancels waits, then closes the event hub, the server and finally the loop.
 */
#include "host/host_shell.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "host/event_hub.h"
#include "host/http_server.h"
#include "host/main_loop.h"

namespace sonterra::host {

namespace {

using Json = nlohmann::json;
using platform::DropEvent;

// The command is the rest of the path, e.g. "/invoke/save" gives "save".
constexpr std::string_view kInvokePrefix = "/invoke/";

// Paths and texts from the system may hold bytes that are not UTF-8; the page still gets JSON.
std::string dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// result_json is inserted verbatim, so it must already be JSON text; "null" gives {"ok":null}.
std::string ok_envelope(std::string_view result_json) {
    return std::string("{\"ok\":").append(result_json).append("}");
}

// The text is encoded as a JSON string, so quotes and control characters in it are escaped.
std::string err_envelope(std::string_view text) {
    return std::string("{\"err\":").append(dump(Json(std::string(text)))).append("}");
}

Response json_response(int status, std::string body) {
    Response r = Response::json(status, std::move(body));
    r.headers.emplace_back("Cache-Control", "no-store");
    return r;
}

Response method_not_allowed(std::string_view allow) {
    Response r = json_response(405, err_envelope("method not allowed"));
    r.headers.emplace_back("Allow", std::string(allow));
    return r;
}

Json path_or_null(const std::optional<std::filesystem::path>& p) {
    return p ? Json(p->string()) : Json(nullptr);
}

Json filter_json(const platform::FileFilter& filter) {
    return Json{{"label", filter.label}, {"extensions", filter.extensions}};
}

// The one outcome of a call that a connection thread waits for.
struct ReplyState {
    std::mutex mutex;
    std::condition_variable wake;
    bool done = false;
    bool cancelled = false;  // the host is stopping
    bool ok = false;
    std::string result;

    // Only the first answer counts; any later one, including the fallback from ReplySlot's
    // destructor, returns early because done is set.
    void answer(bool is_ok, std::string text) {
        {
            std::lock_guard lock(mutex);
            if (done) return;
            done = true;
            ok = is_ok;
            result = std::move(text);
        }
        // Notified after the lock is released, so the woken thread can take the mutex at once.
        wake.notify_all();
    }
};

// Held by every copy of an invocation's reply. When the last copy goes away unanswered (a
// command that lost its reply slot, or work dropped at shut-down), the caller still gets an
// answer instead of waiting forever.
class ReplySlot {
  public:
    explicit ReplySlot(std::shared_ptr<ReplyState> state) : state_(std::move(state)) {}
    // Because answer ignores every answer after the first, this fallback only takes effect when
    // nothing answered before.
    ~ReplySlot() { state_->answer(false, "the command gave no reply"); }
    ReplySlot(const ReplySlot&) = delete;
    ReplySlot& operator=(const ReplySlot&) = delete;

    void answer(bool ok, std::string text) { state_->answer(ok, std::move(text)); }

  private:
    std::shared_ptr<ReplyState> state_;
};

// Each field is the answer the matching dialog gives; an empty optional or list is a cancelled
// dialog.
struct DialogAnswers {
    std::optional<std::filesystem::path> folder;
    std::vector<std::filesystem::path> files;
    std::optional<std::filesystem::path> file;
    std::optional<std::filesystem::path> save;

    Json to_json() const {
        Json files_json = Json::array();
        for (const auto& f : files) files_json.push_back(f.string());
        return Json{{"pick_folder", path_or_null(folder)},
                    {"pick_files", files_json},
                    {"pick_file", path_or_null(file)},
                    {"pick_save", path_or_null(save)}};
    }
};

// Starts from empty answers, so a key that is missing from the body leaves that dialog cancelled.
// Any unknown key or wrongly typed value fails the whole body. For example {"pick_file": null}
// leaves file empty.
Result<DialogAnswers, std::string> parse_dialog_answers(const Json& body) {
    if (!body.is_object()) return fail(std::string("expected a JSON object"));
    DialogAnswers answers;
    for (const auto& [key, value] : body.items()) {
        if (key == "pick_files") {
            if (!value.is_array()) return fail(key + ": expected a list of strings");
            for (const auto& item : value) {
                if (!item.is_string()) return fail(key + ": expected a list of strings");
                answers.files.emplace_back(item.get<std::string>());
            }
            continue;
        }
        std::optional<std::filesystem::path>* slot = nullptr;
        if (key == "pick_folder") slot = &answers.folder;
        if (key == "pick_file") slot = &answers.file;
        if (key == "pick_save") slot = &answers.save;
        if (slot == nullptr) return fail("unknown dialog: " + key);
        if (value.is_string()) {
            *slot = std::filesystem::path(value.get<std::string>());
        } else if (!value.is_null()) {
            return fail(key + ": expected a string or null");
        }
    }
    return answers;
}

// kind is required, while paths is optional and stays empty when it is absent, e.g. {"kind":
// "left"}.
Result<DropEvent, std::string> parse_drop(const Json& body) {
    if (!body.is_object()) return fail(std::string("expected a JSON object"));
    static const std::map<std::string, DropEvent::Kind, std::less<>> kinds = {
        {"entered", DropEvent::Kind::Entered},
        {"moved", DropEvent::Kind::Moved},
        {"dropped", DropEvent::Kind::Dropped},
        {"left", DropEvent::Kind::Left},
    };
    const auto kind = body.find("kind");
    if (kind == body.end() || !kind->is_string()) {
        return fail(std::string("kind: expected one of entered, moved, dropped, left"));
    }
    const auto k = kinds.find(kind->get<std::string>());
    if (k == kinds.end()) return fail("kind: expected one of entered, moved, dropped, left");
    DropEvent event;
    event.kind = k->second;
    if (const auto paths = body.find("paths"); paths != body.end()) {
        if (!paths->is_array()) return fail(std::string("paths: expected a list of strings"));
        for (const auto& p : *paths) {
            if (!p.is_string()) return fail(std::string("paths: expected a list of strings"));
            event.paths.emplace_back(p.get<std::string>());
        }
    }
    return event;
}

// An empty string is blank too, so an empty body counts as "{}".
bool blank(std::string_view s) { return s.find_first_not_of(" \t\r\n") == std::string_view::npos; }

}  // namespace

std::string unknown_command_text(std::string_view command) {
    return std::string("command ").append(command).append(" not found");
}

std::string bad_arguments_text(std::string_view command) {
    return std::string("invalid args for command `")
        .append(command)
        .append("`: the arguments must be one JSON object");
}

struct HostShell::Impl {
    // Every HTML asset gets the bridge tag. When two assets share a path, the later one wins.
    explicit Impl(std::vector<Asset> list) {
        for (Asset& a : list) {
            if (a.mime.starts_with("text/html")) a.bytes = inject_bridge(a.bytes);
            // The key is copied before a is moved, so the path is never read from a moved-from
            // asset.
            std::string path = a.path;
            assets.insert_or_assign(std::move(path), std::move(a));
        }
        // Inserted last, so the bridge replaces any asset listed at kBridgePath.
        assets.insert_or_assign(std::string(kBridgePath),
                                Asset{std::string(kBridgePath), "text/javascript; charset=utf-8",
                                      std::string(bridge_script())});
    }

    Response handle(const Request& request);
    Response invoke(const Request& request);
    Response events(const Request& request);
    Response asset(const Request& request);
    Response test_route(const Request& request);
    Response wait(const std::shared_ptr<ReplyState>& state, int ok_status = 200);

    void cancel_waits();

    std::map<std::string, Asset, std::less<>> assets;
    EventHub hub;
    // Read without a lock by tasks on the loop and by wait; set once by stop.
    std::atomic<bool> stopping{false};
    // Copied here by start so that handle can check Origin without taking server_mutex.
    std::atomic<std::uint16_t> port{0};

    std::mutex waits_mutex;
    // The reply states of connection threads blocked in wait, so cancel_waits can release them.
    std::set<std::shared_ptr<ReplyState>> waits;

    mutable std::mutex test_mutex;  // guards what follows
    WindowRequests window;
    std::vector<std::string> urls;
    std::optional<std::string> url_failure;
    DialogAnswers dialogs;
    // One entry per dialog call, in call order.
    Json asked = Json::array();

    // Touched on the main loop only.
    Dispatcher dispatcher;
    DropHandler drop_handler;

    std::mutex server_mutex;
    std::unique_ptr<HttpServer> server;
    // Set once by stop; it makes stop idempotent and makes a later start fail.
    bool stopped = false;

    // Last: its thread ends before anything it may touch is destroyed.
    MainLoop loop;
};

Response HostShell::Impl::handle(const Request& request) {
    // Browsers name the page that makes a request; a page of another site must not drive
    // the back end through the user's browser.
    if (const std::string* origin = request.header("origin"); origin != nullptr) {
        const std::string port_text = std::to_string(port.load());
        if (*origin != "http://127.0.0.1:" + port_text &&
            *origin != "http://localhost:" + port_text) {
            return json_response(403, err_envelope("cross-origin request refused"));
        }
    }
    const std::string_view path = request.path;
    if (path.starts_with(kInvokePrefix)) return invoke(request);
    if (path == "/events") return events(request);
    if (path.starts_with("/test/")) return test_route(request);
    return asset(request);
}

Response HostShell::Impl::wait(const std::shared_ptr<ReplyState>& state, int ok_status) {
    {
        std::lock_guard lock(waits_mutex);
        if (stopping.load()) {
            std::lock_guard state_lock(state->mutex);
            state->cancelled = true;
        } else {
            waits.insert(state);
        }
    }
    bool ok = false;
    std::string result;
    bool done = false;
    {
        std::unique_lock lock(state->mutex);
        // The predicate also covers an answer that came before this thread started to wait.
        state->wake.wait(lock, [&] { return state->done || state->cancelled; });
        done = state->done;
        ok = state->ok;
        // When an answer and a cancel both happened, done wins and the answer is returned.
        result = std::move(state->result);
    }
    {
        std::lock_guard lock(waits_mutex);
        waits.erase(state);
    }
    if (!done) return json_response(503, err_envelope("the host is stopping"));
    return json_response(ok_status, ok ? ok_envelope(result) : err_envelope(result));
}

// Sets cancelled but not done; a reply that arrives later is stored in the state but is never
// read.
void HostShell::Impl::cancel_waits() {
    std::lock_guard lock(waits_mutex);
    for (const auto& state : waits) {
        {
            std::lock_guard state_lock(state->mutex);
            state->cancelled = true;
        }
        state->wake.notify_all();
    }
}

Response HostShell::Impl::invoke(const Request& request) {
    if (request.method != "POST") return method_not_allowed("POST");
    std::string command = request.path.substr(kInvokePrefix.size());
    std::string args = blank(request.body) ? std::string("{}") : request.body;
    // A parse failure gives a discarded value, which is not an object. Bad arguments still get
    // status 200, like any command error.
    if (!Json::parse(args, nullptr, false).is_object()) {
        return json_response(200, err_envelope(bad_arguments_text(command)));
    }

    auto state = std::make_shared<ReplyState>();
    // The reply lambda copies this pointer, so every copy of the invocation shares one slot. When
    // the last copy goes away, the slot's destructor answers if nothing did, e.g. when the task
    // returns early because stopping is set.
    auto slot = std::make_shared<ReplySlot>(state);
    platform::Invocation invocation{
        std::move(command), std::move(args),
        [slot](bool ok, std::string result) { slot->answer(ok, std::move(result)); }};
    slot.reset();  // the invocation's reply now holds the only reference

    const bool posted = loop.post([this, invocation = std::move(invocation)] {
        if (stopping.load()) return;
        // A dispatcher that returns false may have kept no copy, so the host answers for it.
        const bool handled = dispatcher && dispatcher(invocation);
        if (!handled) invocation.reply(false, unknown_command_text(invocation.command));
    });
    // The loop refused the work, so the request is answered without waiting.
    if (!posted) return json_response(503, err_envelope("the host is stopping"));
    return wait(state);
}

Response HostShell::Impl::events(const Request& request) {
    if (request.method != "GET") return method_not_allowed("GET");
    // Subscribed before the headers go out: whoever has seen them gets every later event.
    // Ends with the response, whether or not its stream ever ran.
    class Subscription {
      public:
        explicit Subscription(EventHub& hub) : hub_(hub), subscriber(hub.subscribe()) {}
        ~Subscription() { hub_.unsubscribe(subscriber); }
        Subscription(const Subscription&) = delete;
        Subscription& operator=(const Subscription&) = delete;

      private:
        EventHub& hub_;

      public:
        const std::shared_ptr<EventHub::Subscriber> subscriber;
    };
    // Held by the stream lambda, which the response owns, so the subscriber is removed when the
    // response and every copy of it are gone.
    auto subscription = std::make_shared<Subscription>(hub);

    Response r;
    r.content_type = "text/event-stream";
    r.headers.emplace_back("Cache-Control", "no-store");
    r.stream = [subscription](StreamSink& sink) {
        EventHub::Subscriber& s = *subscription->subscriber;
        // A line that starts with a colon is a comment in the event-stream format, and readers
        // ignore it; it sends the response out before any event exists.
        if (!sink.write(": connected\n\n")) return;
        for (;;) {
            std::deque<std::string> frames;
            bool closed = false;
            {
                std::unique_lock lock(s.mutex);
                // The 250 ms limit makes the loop check sink.open() at least that often, even when
                // no events come.
                s.wake.wait_for(lock, std::chrono::milliseconds(250),
                                [&] { return s.closed || !s.frames.empty(); });
                // Takes every queued frame at once, and the writes below run without the queue
                // lock, so emit is not held up by a slow peer.
                frames.swap(s.frames);
                closed = s.closed;
            }
            for (const std::string& f : frames) {
                if (!sink.write(f)) return;
            }
            // The peer's hang-up shows only here, between events.
            if (closed || !sink.open()) return;
        }
    };
    return r;
}

Response HostShell::Impl::asset(const Request& request) {
    if (request.method != "GET" && request.method != "HEAD") return method_not_allowed("GET, HEAD");
    const std::string_view path =
        request.path == "/" ? std::string_view("/index.html") : std::string_view(request.path);
    const auto it = assets.find(path);
    if (it == assets.end()) return Response::text(404, "not found\n");
    Response r;
    r.content_type = it->second.mime;
    r.body = it->second.bytes;
    r.headers.emplace_back("Content-Security-Policy", std::string(kContentSecurityPolicy));
    r.headers.emplace_back("Cache-Control", "no-store");
    r.headers.emplace_back("X-Content-Type-Options", "nosniff");
    return r;
}

Response HostShell::Impl::test_route(const Request& request) {
    const std::string_view path = request.path;
    const bool get = request.method == "GET";
    const bool post = request.method == "POST";
    Json body;
    // Only POST bodies are parsed. Invalid JSON gives a discarded value, which each parser below
    // rejects with 400.
    if (post) {
        body = Json::parse(blank(request.body) ? std::string_view("{}") : request.body, nullptr,
                           false);
    }
    auto bad = [](std::string_view text) { return json_response(400, err_envelope(text)); };

    if (path == "/test/window") {
        if (!get) return method_not_allowed("GET");
        std::lock_guard lock(test_mutex);
        return json_response(200, dump(Json{{"show", window.show},
                                            {"focus", window.focus},
                                            {"unminimize", window.unminimize}}));
    }
    if (path == "/test/urls") {
        if (get) {
            std::lock_guard lock(test_mutex);
            return json_response(200, dump(Json(urls)));
        }
        if (!post) return method_not_allowed("GET, POST");
        if (!body.is_object()) return bad("expected a JSON object");
        std::optional<std::string> failure;
        if (const auto f = body.find("fail"); f != body.end()) {
            if (f->is_string()) {
                failure = f->get<std::string>();
            } else if (!f->is_null()) {
                return bad("fail: expected a string or null");
            }
        }
        std::lock_guard lock(test_mutex);
        // {"fail": null} or a body without "fail" clears an earlier failure.
        url_failure = std::move(failure);
        return json_response(200, ok_envelope("null"));
    }
    if (path == "/test/dialogs") {
        if (get) {
            std::lock_guard lock(test_mutex);
            return json_response(200, dump(Json{{"answers", dialogs.to_json()}, {"asked", asked}}));
        }
        if (!post) return method_not_allowed("GET, POST");
        auto answers = parse_dialog_answers(body);
        if (!answers) return bad(answers.error());
        std::lock_guard lock(test_mutex);
        // Replaces every earlier answer, so a key left out of this body cancels that dialog from
        // now on.
        dialogs = std::move(*answers);
        return json_response(200, ok_envelope("null"));
    }
    if (path == "/test/drop") {
        if (!post) return method_not_allowed("POST");
        auto event = parse_drop(body);
        if (!event) return bad(event.error());
        auto state = std::make_shared<ReplyState>();
        auto slot = std::make_shared<ReplySlot>(state);
        // Uses the same reply slot scheme as invoke, so the HTTP answer comes only after the
        // handler has run on the main loop.
        loop.post([this, slot, event = std::move(*event)] {
            if (stopping.load()) return;
            if (!drop_handler) {
                slot->answer(false, "no drop handler is installed");
                return;
            }
            drop_handler(event);
            // The answer is JSON text, so the response body is {"ok":null}.
            slot->answer(true, "null");
        });
        // Leaves the task's copy as the only owner of the slot.
        slot.reset();
        return wait(state);
    }
    // An unknown /test/ path gets a plain-text 404 and is never looked up as an asset.
    return Response::text(404, "not found\n");
}

HostShell::HostShell(std::vector<Asset> assets)
    : impl_(std::make_unique<Impl>(std::move(assets))) {}

// stop ends the server and the loop before impl_ is destroyed, so the raw impl pointers captured
// by posted tasks and the handler are not used after it is gone.
HostShell::~HostShell() { stop(); }

void HostShell::set_dispatcher(Dispatcher dispatcher) {
    // Posted, not assigned, so the dispatcher is only touched on the main loop and takes effect in
    // order with invocations already queued.
    impl_->loop.post([impl = impl_.get(), d = std::move(dispatcher)]() mutable {
        impl->dispatcher = std::move(d);
    });
}

void HostShell::set_drop_handler(DropHandler handler) {
    impl_->loop.post([impl = impl_.get(), h = std::move(handler)]() mutable {
        impl->drop_handler = std::move(h);
    });
}

// Holding server_mutex keeps start and stop from racing. Port 0 lets the server pick a port, and
// that chosen port is returned and stored for the Origin check.
Result<std::uint16_t, std::string> HostShell::start(std::uint16_t port) {
    std::lock_guard lock(impl_->server_mutex);
    if (impl_->stopped) return fail(std::string("the host has stopped"));
    if (impl_->server) return fail(std::string("the host is already listening"));
    ServerOptions options;
    options.port = port;
    auto server = HttpServer::start(
        options, [impl = impl_.get()](const Request& r) { return impl->handle(r); });
    if (!server) return fail(std::move(server.error()));
    impl_->server = std::move(*server);
    impl_->port.store(impl_->server->port());
    return impl_->server->port();
}

std::uint16_t HostShell::port() const {
    std::lock_guard lock(impl_->server_mutex);
    return impl_->server ? impl_->server->port() : 0;
}

void HostShell::stop() {
    // The server is moved out under the lock but stopped outside it; meanwhile port() already
    // returns 0.
    std::unique_ptr<HttpServer> server;
    {
        std::lock_guard lock(impl_->server_mutex);
        if (impl_->stopped) return;
        impl_->stopped = true;
        server = std::move(impl_->server);
    }
    // Set before cancel_waits, so every wait that begins after this sees it and returns 503 at
    // once, and every queued task that runs returns without work.
    impl_->stopping.store(true);
    impl_->cancel_waits();
    // Closing the hub ends every event stream after it drains, so streaming responses do not keep
    // connections open while the server stops.
    impl_->hub.close_all();
    if (server) server->stop();
    impl_->loop.stop();
}

bool HostShell::post(std::function<void()> work) { return impl_->loop.post(std::move(work)); }

bool HostShell::on_main_thread() const { return impl_->loop.on_loop_thread(); }

void HostShell::emit(const std::string& event, const std::string& payload_json) {
    impl_->hub.emit(event, payload_json);
}

void HostShell::show_window() {
    std::lock_guard lock(impl_->test_mutex);
    // A request is only counted; the counts are read over /test/window or window_requests().
    ++impl_->window.show;
}

void HostShell::focus_window() {
    std::lock_guard lock(impl_->test_mutex);
    ++impl_->window.focus;
}

void HostShell::unminimize_window() {
    std::lock_guard lock(impl_->test_mutex);
    ++impl_->window.unminimize;
}

std::optional<std::filesystem::path> HostShell::pick_folder(
    const std::optional<std::filesystem::path>& start) {
    std::lock_guard lock(impl_->test_mutex);
    // Records the call in asked, then returns the answer set over /test/dialogs; an empty answer
    // means a cancelled dialog.
    impl_->asked.push_back(Json{{"dialog", "pick_folder"}, {"start", path_or_null(start)}});
    return impl_->dialogs.folder;
}

std::vector<std::filesystem::path> HostShell::pick_files(
    const std::optional<std::filesystem::path>& start, const platform::FileFilter& filter) {
    std::lock_guard lock(impl_->test_mutex);
    impl_->asked.push_back(Json{
        {"dialog", "pick_files"}, {"start", path_or_null(start)}, {"filter", filter_json(filter)}});
    return impl_->dialogs.files;
}

std::optional<std::filesystem::path> HostShell::pick_file(const platform::FileFilter& filter) {
    std::lock_guard lock(impl_->test_mutex);
    impl_->asked.push_back(Json{{"dialog", "pick_file"}, {"filter", filter_json(filter)}});
    return impl_->dialogs.file;
}

std::optional<std::filesystem::path> HostShell::pick_save(const std::string& suggested_name,
                                                          const platform::FileFilter& filter) {
    std::lock_guard lock(impl_->test_mutex);
    impl_->asked.push_back(Json{{"dialog", "pick_save"},
                                {"suggested_name", suggested_name},
                                {"filter", filter_json(filter)}});
    return impl_->dialogs.save;
}

bool HostShell::open_url(const std::string& url, std::string* reason) {
    std::lock_guard lock(impl_->test_mutex);
    // The URL is recorded even when the call is made to fail.
    impl_->urls.push_back(url);
    if (impl_->url_failure) {
        // reason may be null; the failure is then only reported by the return value.
        if (reason != nullptr) *reason = *impl_->url_failure;
        return false;
    }
    return true;
}

HostShell::WindowRequests HostShell::window_requests() const {
    std::lock_guard lock(impl_->test_mutex);
    return impl_->window;
}

std::vector<std::string> HostShell::opened_urls() const {
    std::lock_guard lock(impl_->test_mutex);
    return impl_->urls;
}

std::size_t HostShell::event_listeners() const { return impl_->hub.size(); }

}  // namespace sonterra::host
