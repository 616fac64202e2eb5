#pragma once

// The desktop window shell: a GtkApplication with one GtkApplicationWindow holding a WebKit web
// view. The page is served from embedded assets on the "sonterra" URI scheme. A script injected
// at document start gives every page of ours two functions:
//   sonterra.invoke(command, args = {})  a Promise of the command's JSON result, rejected with
//                                        the error text;
//   sonterra.listen(event, handler)      handler(payload) for every emit of that event.
// Only the program's `main` needs this header; the rest of the application talks to `Shell`.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/shell.h"

typedef struct _GtkWindow GtkWindow;

namespace sonterra::platform {

// One file of the page. `bytes` is not copied: it must outlive the shell (embedded data does).
struct Asset {
    std::string path;       // e.g. "index.html" or "/fontes/x.woff2" (a leading slash is ignored)
    std::string mime_type;  // e.g. "text/html; charset=utf-8"
    std::string_view bytes;
};

struct WindowConfig {
    std::string label = "main";
    std::string title = "Sonterra";
    int width = 520;
    int height = 820;
    int min_width = 520;
    int min_height = 700;
    bool visible = false;  // shown at creation; the page asks for it when its start-up ends
    // The view's colour until the page paints (a CSS colour; empty: the web view's own white),
    // so that a window shown before its first paint does not flash.
    std::string background;
};

// The scheme and host the page is served from: sonterra://app/<asset path>.
inline constexpr std::string_view kPageScheme = "sonterra";
inline constexpr std::string_view kPageHost = "app";

struct GtkShellConfig {
    // Names the running instance on the session bus: a second launch with the same id hands over.
    std::string application_id = "com.sonterra.Sonterra";
    WindowConfig window;
    std::string start_page = "index.html";
    // Sent as the Content-Security-Policy header of every asset.
    std::string content_security_policy = "default-src 'self'; style-src 'self' 'unsafe-inline'";
    std::vector<Asset> assets;
    // The program's icon as SVG, for windows whose desktop has no icon of that name in its theme
    // (a run from the build folder). Read while the shell is built.
    std::string_view icon_svg;

    // All callbacks run on the main thread.

    // A second launch: its arguments (its own path first) and its working directory.
    std::function<void(Shell&, std::vector<std::string> argv, std::filesystem::path cwd)>
        on_second_launch;
    // In a second launch, just before it hands its arguments over and waits for the running
    // instance's answer: lets go of what that instance may be waiting for.
    std::function<void()> before_hand_over;
    // Once, when the event loop starts, right after the hidden main window exists and before
    // the page is loaded.
    std::function<void(Shell&)> setup;
    std::function<void(Shell&, const DropEvent&)> on_drop;
    // The main window's size and place after the user moved or resized it, once it has stood
    // still a moment, and as it closes; never while it is maximised, full screen or minimised.
    std::function<void(const WindowGeometry&)> on_window_geometry;
    // Every invocation from the page. Returns false to decline a command it does not know,
    // without replying; the shell then answers "unknown command: <name>". A handled invocation
    // is answered through its reply, at once or later from any thread. An invocation whose
    // reply is dropped unanswered is answered "the command ended without an answer".
    std::function<bool(Invocation)> dispatch;
};

struct ShellError {
    std::string message;
};

class GtkShell;

// What building gives: the first instance's shell, or word that an instance already running
// took this launch's arguments, in which case the process should end with status 0.
struct ShellLaunch {
    std::unique_ptr<GtkShell> shell;  // null when handed_over
    bool handed_over = false;
};

class GtkShell final : public Shell {
  public:
    // Initialises GTK, creates the application and registers it on the session bus. When an
    // instance with the same id runs already, forwards argv and the working directory to it and
    // answers handed_over. Fails when there is no display or the application cannot register.
    // Call on the thread that will run the event loop, once per process.
    [[nodiscard]] static Result<ShellLaunch, ShellError> build(GtkShellConfig config, int argc,
                                                               char** argv);

    ~GtkShell() override;
    GtkShell(const GtkShell&) = delete;
    GtkShell& operator=(const GtkShell&) = delete;

    // Runs the event loop: creates the hidden main window, calls setup, loads the start page.
    // Returns when the last window has closed, with the loop's exit code.
    int run();

    // The main window, or null before run() has created it and after it was closed. Main thread.
    [[nodiscard]] GtkWindow* main_window() const;

    void emit(const std::string& event, const std::string& payload_json) override;
    bool has_main_window() const override;
    void show_window() override;
    void focus_window() override;
    void unminimize_window() override;
    void place_window(const WindowGeometry& geometry) override;
    std::optional<std::filesystem::path> pick_folder(
        const std::optional<std::filesystem::path>& start) override;
    std::vector<std::filesystem::path> pick_files(const std::optional<std::filesystem::path>& start,
                                                  const FileFilter& filter) override;
    std::optional<std::filesystem::path> pick_file(const FileFilter& filter) override;
    std::optional<std::filesystem::path> pick_save(const std::string& suggested_name,
                                                   const FileFilter& filter) override;
    bool open_url(const std::string& url, std::string* reason) override;

    // The installed program's resources: <dir of the executable>/../share/sonterra. An error
    // with the reason when that is not a directory.
    [[nodiscard]] static Result<std::filesystem::path, std::string> resource_dir();
    [[nodiscard]] static Result<std::filesystem::path, std::string> resource_dir_of(
        const std::filesystem::path& executable);

    // A modal error box with one OK button; returns when the user has closed it. Main thread,
    // with or without a shell. False when it could not be shown (no display).
    static bool show_error_box(const std::string& title, const std::string& message);

    struct Impl;

  private:
    explicit GtkShell(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> impl_;
};

}  // namespace sonterra::platform
