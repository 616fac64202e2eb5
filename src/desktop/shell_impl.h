#pragma once

// The shell's GTK state, shared by its source files. Everything here is touched on the main
// thread only, except `window_alive`.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/gtk_shell.h"
#include "desktop/main_loop.h"

namespace sonterra::platform {

namespace gtk {

// A signal connection to undo before the object it is on goes away.
struct Connection {
    gpointer instance = nullptr;
    gulong id = 0;
};

struct PendingDialog;

// Text of a JavaScript string literal holding `text`, quotes included.
std::string js_string(std::string_view text);

// The script injected at document start of every page: defines window.sonterra (the page's
// bridge, src/ui/ponte.js, over the window's transport, transporte.js beside this file).
std::string bridge_script();

// The name of the script message channel between the bridge and the shell.
inline constexpr const char* kBridgeChannel = "sonterra";

// Names the program (and so the WM_CLASS of its windows) after the application id. After GTK
// is set up, before the first window.
void name_program(const std::string& application_id);
// The icon of every window: the icon theme's icon named after the application id when the
// theme has one, else `svg` (when not empty) drawn at the usual sizes. After GTK is set up.
void set_default_icon(const std::string& application_id, std::string_view svg);

}  // namespace gtk

struct GtkShell::Impl {
    GtkShellConfig config;
    std::vector<std::string> args;
    GtkShell* shell = nullptr;  // the public face handed to callbacks
    gtk::MainGate gate;         // every request from other threads comes through it

    gtk::GObjectPtr<GtkApplication> app;
    gtk::GObjectPtr<WebKitWebContext> context;
    gtk::GObjectPtr<WebKitUserContentManager> content;
    gtk::GObjectPtr<GtkWidget> window;  // our reference; GTK owns the toplevel
    gtk::GObjectPtr<GtkWidget> view;
    std::atomic<bool> window_alive{false};
    bool started = false;

    std::map<std::string, const Asset*, std::less<>> assets;

    std::vector<gtk::Connection> app_connections;
    std::vector<gtk::Connection> window_connections;  // on the window and the view
    std::set<gtk::PendingDialog*> dialogs;

    // Drag state: a drag is "entered" once its paths reached the handler.
    bool drag_inside = false;
    bool drag_entered = false;
    bool drag_dropping = false;
    guint drag_leave_source = 0;

    // The window's size and place as last reported; a change is reported once the window has
    // stood still for a moment (the timer), or as it closes.
    std::optional<WindowGeometry> geometry_reported;
    bool geometry_changed = false;
    guint geometry_source = 0;

    ~Impl();

    std::string page_origin() const;  // "sonterra://app/"
    void start();                     // the first command line: window, setup, page
    void create_window();
    void forget_window();  // the window is being destroyed
    void connect(std::vector<gtk::Connection>& list, gpointer instance, const char* signal,
                 GCallback handler);
    static void disconnect(std::vector<gtk::Connection>& list);

    void watch_geometry();  // on the new window
    void geometry_moved();  // the window was moved or resized
    void report_geometry();
    void stop_watching_geometry();

    void install_bridge();
    void install_drops();
    void deliver_drop(DropEvent event);
    void cancel_dialogs();
};

}  // namespace sonterra::platform
