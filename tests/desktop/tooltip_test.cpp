// Hover texts on the page are the page's own to show (it draws its instant hint for every
// element that has one): the web view never opens GTK's tooltip over them, even where an
// element with a hover text lies inside another one. GTK's tooltips still work elsewhere.

#include <gtest/gtest.h>

#include <deque>

#include "shell_fixture.h"
#include "x_pointer.h"

namespace sonterra::platform::test {
namespace {

// A list row with a hover text, and a button with its own inside it.
constexpr std::string_view kPage = R"html(<!doctype html>
<html><head><title>tooltips</title>
<style>
body { margin: 0; }
#row { position: fixed; left: 0; top: 0; width: 400px; height: 300px; background: #345; }
#remove { position: absolute; left: 100px; top: 100px; width: 200px; height: 100px; }
</style>
<script src="ready.js" defer></script></head>
<body><div id="row" title="Drag to reorder"><button id="remove" title="Remove">×</button></div>
</body></html>
)html";

constexpr std::string_view kReady = R"js(
requestAnimationFrame(() => requestAnimationFrame(() => sonterra.invoke("ready", {})));
)js";

// A GTK tooltip on screen: the popup window GTK shows for it is mapped.
bool tooltip_mapped() {
    bool mapped = false;
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w != nullptr; w = w->next) {
        GtkWindow* window = GTK_WINDOW(w->data);
        if (gtk_window_get_type_hint(window) == GDK_WINDOW_TYPE_HINT_TOOLTIP &&
            gtk_widget_get_mapped(GTK_WIDGET(window))) {
            mapped = true;
        }
    }
    g_list_free(windows);
    return mapped;
}

TEST(GtkShellTooltips, TheViewShowsNoneOfItsOwnWhileGtkShowsItsOwnElsewhere) {
    GtkShell* shell = nullptr;
    GtkWidget* other = nullptr;  // another window of the program, with a GTK tooltip
    bool ready = false;
    GtkShellConfig config;
    config.assets = {
        Asset{"index.html", "text/html; charset=utf-8", kPage},
        Asset{"ready.js", "text/javascript", kReady},
    };
    config.setup = [&](Shell& s) {
        gtk_window_move(shell->main_window(), 0, 0);
        s.show_window();
        other = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(other), 200, 200);
        gtk_window_move(GTK_WINDOW(other), 700, 0);
        GtkWidget* label = gtk_label_new("GTK");
        gtk_widget_set_tooltip_text(label, "GTK's own tooltip");
        gtk_container_add(GTK_CONTAINER(other), label);
        gtk_widget_show_all(other);
    };
    config.dispatch = [&](Invocation inv) {
        if (inv.command != "ready") return false;
        ready = true;
        inv.reply(true, "null");
        return true;
    };
    auto owned = build_or_fail(std::move(config));
    ASSERT_TRUE(owned);
    shell = owned.get();

    std::deque<Step> steps;
    bool over_button = false;  // whether a tooltip showed while the pointer rested there
    bool over_row = false;
    bool over_label = false;
    // Rests the pointer at (x, y) of the screen, stirring it a little as a hand does, for well
    // over GTK's hover delay, and notes whether a tooltip came up meanwhile.
    auto rest_at = [&](int x, int y, bool* seen) {
        for (int i = 0; i < 4; ++i) {
            steps.push_back({[x, y, i] { pointer_move(x + i, y + i); }, nullptr});
        }
        int ticks = 0;
        steps.push_back({nullptr, [&, seen, ticks]() mutable {
                             if (tooltip_mapped()) *seen = true;
                             return ++ticks > 100;  // 1.5 s
                         }});
    };
    steps.push_back({nullptr, [&] {
                         return ready && other != nullptr && gtk_widget_get_mapped(other) &&
                                gtk_widget_get_mapped(GTK_WIDGET(shell->main_window()));
                     }});
    int origin_x = 0;
    int origin_y = 0;
    steps.push_back({[&] {
                         gdk_window_get_origin(
                             gtk_widget_get_window(GTK_WIDGET(shell->main_window())), &origin_x,
                             &origin_y);
                     },
                     nullptr});
    auto rest_in_window = [&](int x, int y, bool* seen) {
        for (int i = 0; i < 4; ++i) {
            steps.push_back(
                {[&, x, y, i] { pointer_move(origin_x + x + i, origin_y + y + i); }, nullptr});
        }
        int ticks = 0;
        steps.push_back({nullptr, [&, seen, ticks]() mutable {
                             if (tooltip_mapped()) *seen = true;
                             return ++ticks > 100;
                         }});
    };
    rest_in_window(200, 150, &over_button);  // the button inside the row
    rest_in_window(50, 250, &over_row);      // the row itself
    rest_at(800, 100, &over_label);          // GTK's own label in the other window
    steps.push_back({[&] { close_main_window(*shell); }, nullptr});

    const bool ended = run_steps(*shell, steps, std::chrono::seconds(40));
    if (other != nullptr) gtk_widget_destroy(other);
    EXPECT_TRUE(ended) << steps.size() << " steps left";
    EXPECT_FALSE(over_button) << "GTK's tooltip showed over the button";
    EXPECT_FALSE(over_row) << "GTK's tooltip showed over the row";
    EXPECT_TRUE(over_label) << "no tooltip at all on this display: the test shows nothing";
}

}  // namespace
}  // namespace sonterra::platform::test
