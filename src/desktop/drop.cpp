// Files dragged onto the window. WebKit would take drags on its view for itself, so the view is
// no drop target and the window accepts text/uri-list. The paths are fetched while the drag
// enters, so that "entered" can carry them.

#include "desktop/shell_impl.h"

namespace sonterra::platform {

namespace {

constexpr const char* kUriList = "text/uri-list";

GdkAtom uri_list_atom() { return gdk_atom_intern_static_string(kUriList); }

// Drags that offer no URI list are declined, so the window shows no drop feedback for them.
bool offers_uri_list(GdkDragContext* context) {
    for (GList* t = gdk_drag_context_list_targets(context); t != nullptr; t = t->next) {
        if (GDK_POINTER_TO_ATOM(t->data) == uri_list_atom()) return true;
    }
    return false;
}

// URIs with no local file name, where g_filename_from_uri returns null, are skipped. A null uris
// array gives an empty list.
std::vector<std::filesystem::path> local_paths(GtkSelectionData* data) {
    std::vector<std::filesystem::path> paths;
    gchar** uris = gtk_selection_data_get_uris(data);
    for (gchar** u = uris; u != nullptr && *u != nullptr; ++u) {
        gchar* file = g_filename_from_uri(*u, nullptr, nullptr);
        if (file != nullptr) {
            paths.emplace_back(file);
            g_free(file);
        }
    }
    g_strfreev(uris);
    return paths;
}

// The first motion sets drag_inside and requests the data. drag_entered turns true only when that
// data arrives in on_drag_data_received, and after that each motion reports Moved. Motions that
// come between the request and the data report nothing.
gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time,
                        gpointer data) {
    auto* impl = static_cast<GtkShell::Impl*>(data);
    if (!offers_uri_list(context)) return FALSE;
    if (impl->drag_leave_source != 0) {  // left and came back before the leave was delivered
        g_source_remove(impl->drag_leave_source);
        impl->drag_leave_source = 0;
    }
    if (!impl->drag_inside) {
        impl->drag_inside = true;
        impl->drag_entered = false;
        impl->drag_dropping = false;
        gtk_drag_get_data(widget, context, uri_list_atom(), time);
    } else if (impl->drag_entered) {
        impl->deliver_drop(DropEvent{DropEvent::Kind::Moved, {}});
    }
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    return TRUE;
}

// Left is reported only after Entered was, so the receiver always sees them paired.
gboolean deliver_leave(gpointer data) {
    auto* impl = static_cast<GtkShell::Impl*>(data);
    impl->drag_leave_source = 0;
    const bool was_entered = impl->drag_entered;
    impl->drag_inside = false;
    impl->drag_entered = false;
    if (was_entered) impl->deliver_drop(DropEvent{DropEvent::Kind::Left, {}});
    return G_SOURCE_REMOVE;
}

// GTK sends drag-leave just before drag-drop; the leave waits for an idle turn so that a
// drop can take it back.
void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer data) {
    auto* impl = static_cast<GtkShell::Impl*>(data);
    // At most one idle leave is pending at a time.
    if (impl->drag_leave_source == 0) impl->drag_leave_source = g_idle_add(deliver_leave, impl);
}

// Cancels any pending leave so the drop takes its place. The second data request is marked by
// drag_dropping, so its reply is delivered as Dropped.
gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time,
                      gpointer data) {
    auto* impl = static_cast<GtkShell::Impl*>(data);
    if (impl->drag_leave_source != 0) {
        g_source_remove(impl->drag_leave_source);
        impl->drag_leave_source = 0;
    }
    if (!offers_uri_list(context)) return FALSE;
    impl->drag_dropping = true;
    gtk_drag_get_data(widget, context, uri_list_atom(), time);
    return TRUE;
}

void on_drag_data_received(GtkWidget*, GdkDragContext* context, gint, gint,
                           GtkSelectionData* selection, guint, guint time, gpointer data) {
    auto* impl = static_cast<GtkShell::Impl*>(data);
    auto paths = local_paths(selection);
    // The drag state is reset before delivering, so the callback sees the window ready for the
    // next drag.
    if (impl->drag_dropping) {
        gtk_drag_finish(context, TRUE, FALSE, time);
        impl->drag_inside = false;
        impl->drag_entered = false;
        impl->drag_dropping = false;
        impl->deliver_drop(DropEvent{DropEvent::Kind::Dropped, std::move(paths)});
    } else if (impl->drag_inside && !impl->drag_entered) {
        impl->drag_entered = true;
        impl->deliver_drop(DropEvent{DropEvent::Kind::Entered, std::move(paths)});
    }
}

}  // namespace

void GtkShell::Impl::install_drops() {
    // Removing the view as a target keeps WebKit from taking the drag. Defaults of 0 leave all
    // motion and drop handling to the handlers, which is why they call gdk_drag_status and
    // gtk_drag_finish themselves. The handlers go in window_connections, so forget_window
    // disconnects them.
    gtk_drag_dest_unset(view.get());
    GtkTargetEntry target{const_cast<gchar*>(kUriList), 0, 0};
    gtk_drag_dest_set(window.get(), static_cast<GtkDestDefaults>(0), &target, 1, GDK_ACTION_COPY);
    connect(window_connections, window.get(), "drag-motion", G_CALLBACK(on_drag_motion));
    connect(window_connections, window.get(), "drag-leave", G_CALLBACK(on_drag_leave));
    connect(window_connections, window.get(), "drag-drop", G_CALLBACK(on_drag_drop));
    connect(window_connections, window.get(), "drag-data-received",
            G_CALLBACK(on_drag_data_received));
}

// Without an on_drop callback, drag events are dropped.
void GtkShell::Impl::deliver_drop(DropEvent event) {
    if (config.on_drop) config.on_drop(*shell, event);
}

}  // namespace sonterra::platform
