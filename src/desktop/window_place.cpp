// The main window opens where it was closed: the shell reports its size and place as the user
// changes them, and places it so again before it is first shown.
#include "desktop/shell_impl.h"

namespace sonterra::platform {

namespace {

// How long the window must stand still before a change counts: a drag reports every pixel.
constexpr guint kSettleMs = 500;

gboolean on_configure(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<GtkShell::Impl*>(data)->geometry_moved();
    return FALSE;
}

// Closing through the desktop or Ctrl+W: the window still stands where it was.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<GtkShell::Impl*>(data)->report_geometry();
    return FALSE;
}

// Maximised, tiled, full screen or minimised, the window's place is the desktop's, not the
// user's: what counts is where it stood before.
bool placed_by_desktop(GtkWidget* toplevel) {
    GdkWindow* window = gtk_widget_get_window(toplevel);
    if (window == nullptr) return true;
    constexpr auto kDesktops = GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN |
                               GDK_WINDOW_STATE_TILED | GDK_WINDOW_STATE_ICONIFIED;
    return (gdk_window_get_state(window) & kDesktops) != 0;
}

}  // namespace

void GtkShell::Impl::watch_geometry() {
    connect(window_connections, window.get(), "configure-event", G_CALLBACK(on_configure));
    connect(window_connections, window.get(), "delete-event", G_CALLBACK(on_delete));
}

void GtkShell::Impl::geometry_moved() {
    geometry_changed = true;
    if (geometry_source != 0) g_source_remove(geometry_source);
    geometry_source = g_timeout_add(
        kSettleMs,
        [](gpointer data) -> gboolean {
            auto* impl = static_cast<GtkShell::Impl*>(data);
            impl->geometry_source = 0;
            impl->report_geometry();
            return G_SOURCE_REMOVE;
        },
        this);
}

void GtkShell::Impl::report_geometry() {
    if (geometry_source != 0) {
        g_source_remove(geometry_source);
        geometry_source = 0;
    }
    if (!geometry_changed || !window) return;
    geometry_changed = false;
    GtkWidget* toplevel = window.get();
    if (!gtk_widget_get_visible(toplevel) || placed_by_desktop(toplevel)) return;
    WindowGeometry now;
    gtk_window_get_position(GTK_WINDOW(toplevel), &now.x, &now.y);
    gtk_window_get_size(GTK_WINDOW(toplevel), &now.width, &now.height);
    if (geometry_reported == now) return;
    geometry_reported = now;
    if (config.on_window_geometry) config.on_window_geometry(now);
}

void GtkShell::Impl::stop_watching_geometry() {
    if (geometry_source != 0) g_source_remove(geometry_source);
    geometry_source = 0;
    geometry_changed = false;
}

void GtkShell::place_window(const WindowGeometry& geometry) {
    std::weak_ptr<Impl> weak = impl_;
    impl_->gate.post([weak, geometry] {
        auto impl = weak.lock();
        if (!impl || !impl->window) return;
        GtkWindow* window = GTK_WINDOW(impl->window.get());
        GdkDisplay* display = gtk_widget_get_display(impl->window.get());
        // The monitor the window stood on, or the one nearest to where it stood.
        GdkMonitor* monitor = gdk_display_get_monitor_at_point(
            display, geometry.x + geometry.width / 2, geometry.y + geometry.height / 2);
        if (monitor == nullptr) return;
        GdkRectangle area;
        gdk_monitor_get_workarea(monitor, &area);
        const WindowConfig& wanted = impl->config.window;
        const WindowGeometry fitted =
            fit_window(geometry, {area.x, area.y, area.width, area.height}, wanted.min_width,
                       wanted.min_height);
        gtk_window_resize(window, fitted.width, fitted.height);
        gtk_window_move(window, fitted.x, fitted.y);
        impl->geometry_reported = fitted;
    });
}

}  // namespace sonterra::platform
