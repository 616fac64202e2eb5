#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/shell.h"

// The window shell of the headless test host: the page's command bridge and events over
// loopback HTTP, the page's assets, and window, dialog and browser requests recorded or
// answered from options that tests set over HTTP.
//
// Routes:
//   POST /invoke/<command>   body: the JSON argument object (empty means {}); always 200 with
//                            {"ok": <result>} or {"err": "<text>"}
//   GET  /events             text/event-stream: "event: <name>\ndata: <json>\n\n"
//   GET  / and asset paths   the assets ("/" is "/index.html"), with the page's content
//                            security policy; HTML pages carry the bridge's script tag
//   GET  /__host/bridge.js   the bridge: the page's globals invoke(command, args) and
//                            listen(event, handler), handler(payload)
//   GET  /test/window        {"show": n, "focus": n, "unminimize": n}
//   GET  /test/urls          ["<url>", ...] opened so far
//   POST /test/urls          {"fail": "<reason>" | null}: open_url fails with that reason
//   GET  /test/dialogs       {"answers": {...}, "asked": [{"dialog": ..., ...}, ...]}
//   POST /test/dialogs       {"pick_folder": p|null, "pick_files": [p...], "pick_file": p|null,
//                            "pick_save": p|null}; a missing key is a cancelled dialog
//   POST /test/drop          {"kind": "entered"|"moved"|"dropped"|"left", "paths": [p...]}:
//                            the drop handler runs on the main loop before the answer
// Test routes answer 200 {"ok": ...} or 400/503 {"err": "<text>"}. A request whose Origin
// header names another site than the host's own is refused with 403.
namespace sonterra::host {

struct Asset {
    std::string path;  // e.g. "/index.html"
    std::string mime;  // e.g. "text/html; charset=utf-8"
    std::string bytes;
};

inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'";
inline constexpr std::string_view kBridgePath = "/__host/bridge.js";

// The bridge script the host serves at kBridgePath.
std::string_view bridge_script();

// The page with the bridge's script tag inserted right after its <head> tag (after <html>
// when it has no head, at the start when it has neither); every other byte is kept.
std::string inject_bridge(std::string_view html);

// The host's own answer to an invocation no command takes.
std::string unknown_command_text(std::string_view command);
// The host's own answer to an argument body that is not a JSON object.
std::string bad_arguments_text(std::string_view command);

class HostShell final : public platform::Shell {
  public:
    // False: declined, the host answers with unknown_command_text. Runs on the main loop.
    using Dispatcher = std::function<bool(platform::Invocation)>;
    using DropHandler = std::function<void(const platform::DropEvent&)>;

    // Starts the main loop; the server starts with start().
    explicit HostShell(std::vector<Asset> assets);
    ~HostShell() override;
    HostShell(const HostShell&) = delete;
    HostShell& operator=(const HostShell&) = delete;

    // Any thread, any time; take effect in order with the invocations on the main loop. Until
    // a dispatcher is set, every command is declined.
    void set_dispatcher(Dispatcher dispatcher);
    void set_drop_handler(DropHandler handler);

    // Listens on 127.0.0.1:port (0: a free port) and returns the port.
    [[nodiscard]] Result<std::uint16_t, std::string> start(std::uint16_t port);
    std::uint16_t port() const;

    // Answers every waiting invocation with an error, closes the event streams, stops the
    // server, then the main loop. Idempotent; the destructor calls it.
    void stop();

    // Runs `work` on the main loop. Any thread. False once stopped.
    bool post(std::function<void()> work);
    bool on_main_thread() const;

    // platform::Shell
    void emit(const std::string& event, const std::string& payload_json) override;
    bool has_main_window() const override { return true; }
    void show_window() override;
    void focus_window() override;
    void unminimize_window() override;
    std::optional<std::filesystem::path> pick_folder(
        const std::optional<std::filesystem::path>& start) override;
    std::vector<std::filesystem::path> pick_files(const std::optional<std::filesystem::path>& start,
                                                  const platform::FileFilter& filter) override;
    std::optional<std::filesystem::path> pick_file(const platform::FileFilter& filter) override;
    std::optional<std::filesystem::path> pick_save(const std::string& suggested_name,
                                                   const platform::FileFilter& filter) override;
    bool open_url(const std::string& url, std::string* reason) override;

    // What tests read over HTTP, also for tests in process.
    struct WindowRequests {
        int show = 0;
        int focus = 0;
        int unminimize = 0;
    };
    WindowRequests window_requests() const;
    std::vector<std::string> opened_urls() const;
    std::size_t event_listeners() const;

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace sonterra::host
