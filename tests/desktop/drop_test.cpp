// Files dragged from another window onto the shell's window, by a real pointer (XTest): the
// handler hears the drag enter with the paths, move, leave, come back and drop.

#include <gtest/gtest.h>

#include <deque>

#include "shell_fixture.h"
#include "support/display_session.h"
#include "x_pointer.h"

namespace sonterra::platform::test {
namespace {

namespace fs = std::filesystem;
using Kind = DropEvent::Kind;

struct Recorded {
    std::vector<Kind> kinds;  // repeated moves kept once
    std::vector<std::vector<fs::path>> entered_paths;
    std::vector<fs::path> dropped_paths;
    // Counts every recorded event of kind k; consecutive moves were already merged into one.
    int count(Kind k) const { return static_cast<int>(std::count(kinds.begin(), kinds.end(), k)); }
};

// A file manager of sorts: a window whose label drags two files.
GtkWidget* make_source_window(const std::vector<fs::path>* files) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 250, 250);
    gtk_window_move(GTK_WINDOW(window), 0, 0);
    GtkWidget* box = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(box), gtk_label_new("arraste daqui"));
    gtk_container_add(GTK_CONTAINER(window), box);
    GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
    gtk_drag_source_set(box, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
    g_signal_connect(box, "drag-data-get",
                     G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint,
                                    guint, gpointer user) {
                         auto* paths = static_cast<const std::vector<fs::path>*>(user);
                         std::vector<gchar*> uris;
                         for (const auto& p : *paths) {
                             uris.push_back(g_filename_to_uri(p.c_str(), nullptr, nullptr));
                         }
                         // The null entry ends the list for gtk_selection_data_set_uris; g_free
                         // ignores it in the loop below.
                         uris.push_back(nullptr);
                         gtk_selection_data_set_uris(data, uris.data());
                         for (gchar* u : uris) g_free(u);
                     }),
                     const_cast<std::vector<fs::path>*>(files));
    gtk_widget_show_all(window);
    return window;
}

TEST(GtkShellDrops, EnterMoveLeaveEnterDrop) {
    const fs::path folder = session_home() / "Pasta com espaço";
    fs::create_directories(folder);
    // The space, the "#" and the non-ASCII letters must survive the trip through URIs, and the
    // folder itself is dragged along with the file.
    const std::vector<fs::path> files = {folder / "canção #1.mp3", folder};

    Recorded rec;
    GtkShell* shell = nullptr;
    GtkWidget* source = nullptr;

    GtkShellConfig config;
    config.setup = [&](Shell& s) {
        // Moving the shell's window to x = 300 keeps it clear of the source window, so (600, 300)
        // falls inside it.
        gtk_window_move(shell->main_window(), 300, 0);
        s.show_window();
        source = make_source_window(&files);
    };
    config.on_drop = [&](Shell&, const DropEvent& e) {
        // Merges consecutive moves so the recorded shape stays short.
        if (e.kind == Kind::Moved && !rec.kinds.empty() && rec.kinds.back() == Kind::Moved) return;
        rec.kinds.push_back(e.kind);
        if (e.kind == Kind::Entered) rec.entered_paths.push_back(e.paths);
        if (e.kind == Kind::Dropped) rec.dropped_paths = e.paths;
        // Only Entered and Dropped carry paths.
        if (e.kind != Kind::Entered && e.kind != Kind::Dropped) {
            EXPECT_TRUE(e.paths.empty());
        }
    };
    auto owned = build_or_fail(std::move(config));
    ASSERT_TRUE(owned);
    shell = owned.get();

    // The pointer's script: each step acts once, then waits for its condition.
    std::deque<Step> steps;
    // Adds 12 evenly spaced pointer moves ending at (x1, y1); from 120 to 600 the first step is at
    // 120 + 480 × 1 / 12 = 160.
    auto move_to = [&](int x0, int y0, int x1, int y1) {
        for (int i = 1; i <= 12; ++i) {
            const int x = x0 + (x1 - x0) * i / 12;
            const int y = y0 + (y1 - y0) * i / 12;
            steps.push_back({[x, y] { pointer_move(x, y); }, nullptr});
        }
    };
    auto wait_for = [&](std::function<bool()> condition) {
        steps.push_back({nullptr, std::move(condition)});
    };
    wait_for([&] {
        return source != nullptr && gtk_widget_get_mapped(source) &&
               gtk_widget_get_mapped(GTK_WIDGET(shell->main_window()));
    });
    steps.push_back({[] { pointer_move(120, 120); }, nullptr});
    // Pressing over the label starts the drag once the pointer moves.
    steps.push_back({[] { pointer_button(true); }, nullptr});
    move_to(120, 120, 600, 300);
    wait_for([&] { return rec.count(Kind::Entered) == 1; });
    move_to(600, 300, 640, 340);
    wait_for([&] { return rec.count(Kind::Moved) >= 1; });
    move_to(640, 340, 120, 120);
    // Moving back over the source window must make the drag leave the shell.
    wait_for([&] { return rec.count(Kind::Left) == 1; });
    move_to(120, 120, 650, 400);
    wait_for([&] { return rec.count(Kind::Entered) == 2; });
    steps.push_back({[] { pointer_button(false); }, nullptr});
    wait_for([&] { return rec.count(Kind::Dropped) == 1; });
    int settle = 0;
    // Waits 20 more checks, so a Left arriving after the drop would land in rec.kinds before the
    // window closes.
    wait_for([&] { return ++settle > 20; });  // a leave after the drop would show up here
    steps.push_back({[&] { close_main_window(*shell); }, nullptr});

    // Runs the steps in order on the main loop; the failure message counts the steps still left.
    const bool ended = run_steps(*shell, steps, std::chrono::seconds(30));
    // The source window is not owned by the shell, so it is destroyed by hand.
    if (source != nullptr) gtk_widget_destroy(source);
    EXPECT_TRUE(ended) << steps.size() << " steps left";

    const std::vector<Kind> expected = {Kind::Entered, Kind::Moved, Kind::Left, Kind::Entered,
                                        Kind::Dropped};
    // Keeps the Moved after the first entry but drops those after the second; for Entered, Moved,
    // Left, Entered, Moved, Dropped, the second Moved follows an Entered with four kinds already
    // kept, so it is skipped.
    std::vector<Kind> without_late_moves;
    for (Kind k : rec.kinds) {
        // Moves also arrive between the second entry and the drop; keep the shape only.
        if (k == Kind::Moved && !without_late_moves.empty() &&
            without_late_moves.back() == Kind::Entered && without_late_moves.size() > 1) {
            continue;
        }
        without_late_moves.push_back(k);
    }
    EXPECT_EQ(without_late_moves, expected);
    ASSERT_EQ(rec.entered_paths.size(), 2u);
    EXPECT_EQ(rec.entered_paths[0], files);
    EXPECT_EQ(rec.entered_paths[1], files);
    EXPECT_EQ(rec.dropped_paths, files);
}

}  // namespace
}  // namespace sonterra::platform::test
