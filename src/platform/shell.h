#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/window_geometry.h"

// What the application asks of the window shell that hosts its page. The desktop program
// implements it on GTK and WebKitGTK; the headless test host implements it over loopback
// HTTP. Nothing here knows either.
namespace sonterra::platform {

// One call from the page: a command name, its JSON argument object, and a reply slot that
// takes exactly one outcome. Copyable; the reply may be called from any thread.
struct Invocation {
    std::string command;
    std::string args_json;  // a JSON object
    // ok: result is a JSON value; otherwise result is the error, a plain string (not JSON).
    std::function<void(bool ok, std::string result)> reply;
};

struct FileFilter {
    std::string label;                    // e.g. "música"
    std::vector<std::string> extensions;  // without the dot, e.g. {"mp3", "flac"}
};

// Window drag-and-drop, delivered on the main thread.
struct DropEvent {
    enum class Kind { Entered, Moved, Dropped, Left };
    Kind kind = Kind::Entered;
    std::vector<std::filesystem::path> paths;  // Entered and Dropped
};

class Shell {
  public:
    virtual ~Shell() = default;

    // Pushes a named event with its JSON payload to the page. Any thread.
    virtual void emit(const std::string& event, const std::string& payload_json) = 0;

    // Requests on the main window; failures are ignored. Any thread.
    virtual bool has_main_window() const = 0;
    virtual void show_window() = 0;
    virtual void focus_window() = 0;
    virtual void unminimize_window() = 0;
    // Gives the main window, before it is first shown, the size and place it had when it was
    // last closed, fitted within the screen it opens on. Main thread. A shell without a window
    // of its own has nothing to place.
    virtual void place_window(const WindowGeometry& geometry) { (void)geometry; }

    // Native dialogs. They block the calling thread (never the main thread) until the user
    // answers; none means cancelled. `start` is the folder the dialog opens in, if any.
    virtual std::optional<std::filesystem::path> pick_folder(
        const std::optional<std::filesystem::path>& start) = 0;
    virtual std::vector<std::filesystem::path> pick_files(
        const std::optional<std::filesystem::path>& start, const FileFilter& filter) = 0;
    virtual std::optional<std::filesystem::path> pick_file(const FileFilter& filter) = 0;
    virtual std::optional<std::filesystem::path> pick_save(const std::string& suggested_name,
                                                           const FileFilter& filter) = 0;

    // Opens a URL in the default browser; false with a reason when that cannot be done.
    virtual bool open_url(const std::string& url, std::string* reason) = 0;
};

// Brings the main window forward, when there is one, as a second launch or the desktop's
// media widget asks: out of the minimised state, shown and given the keyboard focus.
inline void present_window(Shell& shell) {
    if (!shell.has_main_window()) return;
    shell.unminimize_window();
    shell.show_window();
    shell.focus_window();
}

}  // namespace sonterra::platform
