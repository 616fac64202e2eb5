// Native file dialogs asked for from a worker thread: the dialog shows on the main loop with
// the requested kind, filter and start, the worker blocks until it is answered, and closing
// the window answers a dialog still open as cancelled.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <thread>

#include "shell_fixture.h"
#include "support/display_session.h"

namespace sonterra::platform::test {
namespace {

namespace fs = std::filesystem;
using Paths = std::vector<fs::path>;

// Scans every toplevel and returns the last visible file chooser dialog, or null; only the list is
// freed, since it holds no references to the windows.
GtkFileChooser* open_chooser() {
    GList* windows = gtk_window_list_toplevels();
    GtkFileChooser* found = nullptr;
    for (GList* w = windows; w != nullptr; w = w->next) {
        if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) {
            found = GTK_FILE_CHOOSER(w->data);
        }
    }
    g_list_free(windows);
    return found;
}

// Sorting makes the order of selection irrelevant: uppercase sorts first, so B.FLAC comes before
// a.mp3, which is how the cases list their selections.
Paths chosen(GtkFileChooser* chooser) {
    Paths paths;
    GSList* names = gtk_file_chooser_get_filenames(chooser);
    for (GSList* n = names; n != nullptr; n = n->next) {
        paths.emplace_back(static_cast<char*>(n->data));
    }
    g_slist_free_full(names, g_free);
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Gives "" when the dialog reports no folder, which the hand takes as "not loaded yet".
std::string current_folder(GtkFileChooser* chooser) {
    gchar* folder = gtk_file_chooser_get_current_folder(chooser);
    std::string out = folder != nullptr ? folder : "";
    g_free(folder);
    return out;
}

// With no filter every name passes; the probe fills only the display name, so the filter is tested
// on names alone.
bool filter_takes(GtkFileChooser* chooser, const char* name) {
    GtkFileFilter* filter = gtk_file_chooser_get_filter(chooser);
    if (filter == nullptr) return true;
    GtkFileFilterInfo info{};
    info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
    info.display_name = name;
    return gtk_file_filter_filter(filter, &info);
}

// Returns the first column holding GFile objects, or -1 when the model has none.
int file_column(GtkTreeModel* model) {
    for (int k = 0; k < gtk_tree_model_get_n_columns(model); ++k) {
        if (gtk_tree_model_get_column_type(model, k) == G_TYPE_FILE) return k;
    }
    return -1;
}

// Depth-first search of the chooser's widget tree, internal children included, for the first tree
// view whose model has a GFile column; found is a GtkTreeView** that stops the search once set.
void find_file_list(GtkWidget* widget, gpointer found) {
    auto** tree = static_cast<GtkTreeView**>(found);
    if (*tree != nullptr) return;
    if (GTK_IS_TREE_VIEW(widget)) {
        GtkTreeModel* model = gtk_tree_view_get_model(GTK_TREE_VIEW(widget));
        if (model != nullptr && file_column(model) >= 0) {
            *tree = GTK_TREE_VIEW(widget);
            return;
        }
    }
    if (GTK_IS_CONTAINER(widget))
        gtk_container_forall(GTK_CONTAINER(widget), find_file_list, found);
}

// Ctrl-clicks on the rows of these files: GTK 3's select_filename keeps only the last one.
void select_rows(GtkFileChooser* chooser, const Paths& files) {
    GtkTreeView* tree = nullptr;
    find_file_list(GTK_WIDGET(chooser), &tree);
    // The file list may not exist yet; the hand simply tries again on a later turn.
    if (tree == nullptr) return;
    GtkTreeModel* model = gtk_tree_view_get_model(tree);
    const int column = file_column(model);
    GtkTreeSelection* selection = gtk_tree_view_get_selection(tree);
    GtkTreeIter row;
    for (bool more = gtk_tree_model_get_iter_first(model, &row); more;
         more = gtk_tree_model_iter_next(model, &row)) {
        GFile* file = nullptr;
        // The object comes back with its own reference, released at the end of the loop body.
        gtk_tree_model_get(model, &row, column, &file, -1);
        if (file == nullptr) continue;
        gchar* path = g_file_get_path(file);
        // Rows match only on an exact path; rows without a local path are skipped.
        if (path != nullptr &&
            std::find(files.begin(), files.end(), fs::path(path)) != files.end()) {
            gtk_tree_selection_select_iter(selection, &row);
        }
        g_free(path);
        g_object_unref(file);
    }
}

// What a dialog looked like when the test answered it.
struct Seen {
    GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
    bool multiple = false;
    std::string filter;
    std::string folder;
    std::string name;         // the proposed file name of a save dialog
    std::vector<bool> takes;  // filter_takes for kProbeNames
};

// Same order as Seen::takes and Case::takes; B.FLAC being taken means the filter matches
// extensions regardless of case.
const char* const kProbeNames[] = {"a.mp3", "B.FLAC", "notes.txt", "list.m3u8"};

struct Case {
    const char* label;
    std::function<Paths(Shell&)> ask;
    // Selects on the open dialog; the answer is sent once `selection` is what the dialog holds.
    std::function<void(GtkFileChooser*)> choose;
    Paths selection;
    // GTK_RESPONSE_ACCEPT waits for selection to hold; any other response is sent without checking
    // it.
    gint response;
    // Expected
    GtkFileChooserAction action;
    bool multiple;
    std::string filter;
    std::string folder;
    std::string name;
    std::vector<bool> takes;
    Paths answer;
};

// An empty optional becomes an empty list, so a cancelled single pick compares equal to {}.
Paths as_list(std::optional<fs::path> p) { return p ? Paths{*p} : Paths{}; }

TEST(GtkShellDialogs, ShowFromAWorkerAndAnswerIt) {
    const fs::path music = session_home() / "music";
    fs::create_directories(music / "álbum");
    for (const char* f : {"a.mp3", "B.FLAC", "notes.txt", "list.m3u8"}) {
        std::ofstream(music / f) << "x";
    }
    const FileFilter songs{"música", {"mp3", "flac"}};
    const FileFilter lists{"playlist", {"m3u", "m3u8"}};

    // The worker asks these in this order; a case whose folder is "" has its start folder left
    // unchecked.
    const std::vector<Case> cases = {
        {"pick_files with a filter and a start folder",
         [&](Shell& s) { return s.pick_files(music, songs); },
         [&](GtkFileChooser* c) {
             select_rows(c, {music / "a.mp3", music / "B.FLAC"});
         },
         {music / "B.FLAC", music / "a.mp3"},
         GTK_RESPONSE_ACCEPT,
         GTK_FILE_CHOOSER_ACTION_OPEN,
         true,
         "música",
         music.string(),
         "",
         {true, true, false, false},
         {music / "B.FLAC", music / "a.mp3"}},
        {"pick_files cancelled",
         [&](Shell& s) { return s.pick_files(music, songs); },
         [](GtkFileChooser*) {},
         {},
         GTK_RESPONSE_CANCEL,
         GTK_FILE_CHOOSER_ACTION_OPEN,
         true,
         "música",
         music.string(),
         "",
         {true, true, false, false},
         {}},
        {"pick_folder",
         [&](Shell& s) { return as_list(s.pick_folder(music)); },
         [&](GtkFileChooser* c) { gtk_file_chooser_select_filename(c, (music / "álbum").c_str()); },
         {music / "álbum"},
         GTK_RESPONSE_ACCEPT,
         GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
         false,
         "",
         music.string(),
         "",
         {true, true, true, true},
         {music / "álbum"}},
        {"pick_file",
         [&](Shell& s) { return as_list(s.pick_file(lists)); },
         [&](GtkFileChooser* c) {
             gtk_file_chooser_select_filename(c, (music / "list.m3u8").c_str());
         },
         {music / "list.m3u8"},
         GTK_RESPONSE_ACCEPT,
         GTK_FILE_CHOOSER_ACTION_OPEN,
         false,
         "playlist",
         "",
         "",
         {false, false, false, true},
         {music / "list.m3u8"}},
        {"pick_save",
         [&](Shell& s) { return as_list(s.pick_save("ensaio.m3u", lists)); },
         [&](GtkFileChooser* c) { gtk_file_chooser_set_current_folder(c, music.c_str()); },
         {music / "ensaio.m3u"},
         GTK_RESPONSE_ACCEPT,
         GTK_FILE_CHOOSER_ACTION_SAVE,
         false,
         "playlist",
         "",
         "ensaio.m3u",
         {false, false, false, true},
         {music / "ensaio.m3u"}},
    };

    // Index of the case the worker is asking: -1 before it starts, cases.size() for the dialog
    // left open, -2 once done. Atomic because the worker writes it while the main loop reads it.
    std::atomic<int> active{-1};
    std::vector<Seen> seen(cases.size());
    std::vector<Paths> answers(cases.size());
    bool answered_while_open = false;
    // Starts non-empty so that, if pick_folder never returns, the final nullopt check fails.
    std::optional<fs::path> closed_answer = fs::path("not answered");
    std::thread worker;
    GtkShell* shell = nullptr;

    GtkShellConfig config;
    config.setup = [&](Shell& s) {
        // Each ask blocks this thread until the hand answers the dialog on the main loop.
        worker = std::thread([&, &s = s] {
            for (std::size_t i = 0; i < cases.size(); ++i) {
                active = static_cast<int>(i);
                answers[i] = cases[i].ask(s);
            }
            // Left open: the window closing must answer it.
            active = static_cast<int>(cases.size());
            closed_answer = s.pick_folder(music);
            active = -2;
        });
    };
    auto owned = build_or_fail(std::move(config));
    ASSERT_TRUE(owned);
    shell = owned.get();

    // The test's hand on the mouse: every 50 ms, look at the open dialog and answer it.
    int answered_case = -1;
    int stuck_case = -1;
    Paths last_chosen;
    // The callback lives on the heap and is deleted by the destroy notify when the source is
    // removed, so it can capture locals by reference while the loop runs.
    const guint hand = g_timeout_add_full(
        G_PRIORITY_DEFAULT, 50,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_CONTINUE;
        },
        new std::function<void()>([&] {
            const int i = active.load();
            GtkFileChooser* chooser = open_chooser();
            // Nothing to do with no dialog open, before the worker starts, or while the answered
            // dialog is still closing.
            if (chooser == nullptr || i < 0 || i == answered_case) return;
            // The last dialog is never answered directly: closing the window must answer it as
            // cancelled.
            if (i == static_cast<int>(cases.size())) {
                answered_case = i;
                close_main_window(*shell);
                return;
            }
            const Case& c = cases[static_cast<std::size_t>(i)];
            stuck_case = i;
            // On first sight the hand only records what the dialog shows; an empty takes marks a
            // case not yet recorded.
            if (seen[i].takes.empty()) {
                Seen& s = seen[i];
                s.action = gtk_file_chooser_get_action(chooser);
                s.multiple = gtk_file_chooser_get_select_multiple(chooser);
                GtkFileFilter* f = gtk_file_chooser_get_filter(chooser);
                s.filter = f != nullptr ? gtk_file_filter_get_name(f) : "";
                if (s.action == GTK_FILE_CHOOSER_ACTION_SAVE) {
                    gchar* name = gtk_file_chooser_get_current_name(chooser);
                    s.name = name;
                    g_free(name);
                }
                for (const char* probe : kProbeNames)
                    s.takes.push_back(filter_takes(chooser, probe));
                return;  // answer on a later turn, as a person would
            }
            // Selections made while the folder still loads can be lost: repeat until they hold.
            c.choose(chooser);
            last_chosen = chosen(chooser);
            // Repeats choose on later turns until the dialog holds exactly the expected selection.
            if (c.response == GTK_RESPONSE_ACCEPT && last_chosen != c.selection) return;
            seen[i].folder = current_folder(chooser);  // set once the dialog has loaded it
            // Where a start folder is expected, waits until the dialog reports one.
            if (!c.folder.empty() && seen[i].folder.empty()) return;
            answered_case = i;
            answered_while_open = true;
            // The response ends the worker's blocked call, which then moves active to the next
            // case.
            gtk_dialog_response(GTK_DIALOG(chooser), c.response);
        }),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });

    const bool ended = run_with_limit(*shell, std::chrono::seconds(40));
    // Removing the source triggers its destroy notify, freeing the callback before the locals it
    // captured go away.
    g_source_remove(hand);
    worker.join();
    if (!ended) {
        std::string held;
        for (const auto& p : last_chosen) held += " [" + p.string() + "]";
        // FAIL returns from the test, so the per-case checks below run only after a normal end.
        FAIL() << "stuck at case " << stuck_case << ", the dialog holding" << held;
    }
    EXPECT_TRUE(answered_while_open);

    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.label);
        EXPECT_EQ(seen[i].action, c.action);
        EXPECT_EQ(seen[i].multiple, c.multiple);
        EXPECT_EQ(seen[i].filter, c.filter);
        if (!c.folder.empty()) {
            EXPECT_EQ(seen[i].folder, c.folder);
        }
        EXPECT_EQ(seen[i].name, c.name);
        EXPECT_EQ(seen[i].takes, c.takes);
        Paths got = answers[i];
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, c.answer);
    }
    // Closing the window while the dialog was open must give an empty answer.
    EXPECT_EQ(closed_answer, std::nullopt);
}

}  // namespace
}  // namespace sonterra::platform::test
