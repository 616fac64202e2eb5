// How the desktop tells the program's windows apart and draws them: their class and their icon.
#include <gdk/gdk.h>
#include <gtk/gtk.h>

#include <array>

#include "desktop/shell_impl.h"

namespace sonterra::platform::gtk {

void name_program(const std::string& application_id) {
    // Every window's WM_CLASS, which the desktop entry's StartupWMClass names: both parts are
    // read as each window is made. GTK's start-up leaves the class capitalised.
    g_set_prgname(application_id.c_str());
    gdk_set_program_class(application_id.c_str());
}

void set_default_icon(const std::string& application_id, std::string_view svg) {
    // An installed program finds its icon in the theme, at the size each place needs.
    if (gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), application_id.c_str())) {
        gtk_window_set_default_icon_name(application_id.c_str());
        return;
    }
    if (svg.empty()) return;
    // A run from the build folder draws the icon compiled into it, at the sizes window managers
    // and task switchers ask for most.
    constexpr std::array kSizes = {16, 24, 32, 48, 64, 128, 256};
    GList* icons = nullptr;
    for (int size : kSizes) {
        GInputStream* stream = g_memory_input_stream_new_from_data(
            svg.data(), static_cast<gssize>(svg.size()), nullptr);
        GdkPixbuf* pixbuf =
            gdk_pixbuf_new_from_stream_at_scale(stream, size, size, TRUE, nullptr, nullptr);
        g_object_unref(stream);
        if (pixbuf != nullptr) icons = g_list_append(icons, pixbuf);
    }
    if (icons != nullptr) gtk_window_set_default_icon_list(icons);  // takes references
    g_list_free_full(icons, g_object_unref);
}

}  // namespace sonterra::platform::gtk
