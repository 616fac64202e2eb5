// Native file dialogs, asked for from worker threads and shown on the main loop, and the
// stand-alone error box.

#include <string>

#include "desktop/shell_impl.h"

namespace sonterra::platform {

namespace gtk {

using Paths = std::vector<std::filesystem::path>;

// One dialog for run_dialog to build. filter is a non-owning pointer to the caller's FileFilter,
// and null means no filter.
struct DialogRequest {
    GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
    bool multiple = false;
    std::optional<std::filesystem::path> start;
    std::string suggested_name;
    const FileFilter* filter = nullptr;
};

// A dialog on screen. Owned by the shell's set until it answers or the shell goes.
struct PendingDialog {
    // Borrowed, not owned; the Impl's dialogs set is what holds this entry.
    GtkShell::Impl* impl = nullptr;
    GtkFileChooserNative* dialog = nullptr;
    gulong response_handler = 0;
    std::function<void(Paths)> answer;

    // Disconnecting first keeps a later response from reaching this deleted object. Erasing from
    // the set before answering lets cancel_dialogs's loop see the set shrink. When called from
    // on_response, the dialog is only unreferenced on an idle turn, because it is still emitting.
    // When called from cancel_dialogs, it is destroyed at once. delete this comes last, and no
    // member may be touched after it.
    void finish(Paths paths, bool in_response) {
        g_signal_handler_disconnect(dialog, response_handler);
        impl->dialogs.erase(this);
        answer(std::move(paths));
        if (in_response) {
            // Inside the dialog's own response emission: let it go on a later turn.
            g_idle_add_full(
                G_PRIORITY_DEFAULT_IDLE,
                [](gpointer d) -> gboolean {
                    g_object_unref(d);
                    return G_SOURCE_REMOVE;
                },
                dialog, nullptr);
        } else {
            gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(dialog));
            g_object_unref(dialog);
        }
        delete this;
    }
};

namespace {

// GTK 3 patterns are case-sensitive: "*.[mM][pP]3" also takes "SONG.MP3".
std::string any_case_pattern(const std::string& extension) {
    // Characters with no case, such as digits and dots, go in as they are. For example, "mp3"
    // becomes "*.[mM][pP]3".
    std::string pattern = "*.";
    for (char c : extension) {
        const char lower = g_ascii_tolower(c);
        const char upper = g_ascii_toupper(c);
        if (lower == upper) {
            pattern += c;
        } else {
            pattern += '[';
            pattern += lower;
            pattern += upper;
            pattern += ']';
        }
    }
    return pattern;
}

// Any response other than accept, such as cancel or the dialog closing, answers with an empty
// list.
void on_response(GtkNativeDialog* native, gint response, gpointer data) {
    auto* pending = static_cast<PendingDialog*>(data);
    Paths paths;
    if (response == GTK_RESPONSE_ACCEPT) {
        GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(native));
        for (GSList* f = files; f != nullptr; f = f->next) {
            gchar* path = g_file_get_path(G_FILE(f->data));
            if (path != nullptr) {  // items that are not local paths are left out
                paths.emplace_back(path);
                g_free(path);
            }
        }
        g_slist_free_full(files, g_object_unref);
    }
    pending->finish(std::move(paths), true);
}

// The main-thread task holds only a weak pointer, so a shell gone before the task runs answers
// empty. The answer is not called here. It travels inside PendingDialog until the user responds or
// cancel_dialogs runs, and the worker's call_on_main waits that long.
Paths run_dialog(const std::shared_ptr<GtkShell::Impl>& shared, const DialogRequest& request) {
    std::weak_ptr<GtkShell::Impl> weak = shared;
    return call_on_main<Paths>(
        shared->gate, {}, [weak, &request](std::function<void(Paths)> answer) {
            auto impl = weak.lock();
            if (!impl || !impl->window) {  // the dialogs belong to the main window
                answer({});
                return;
            }
            GtkWindow* parent = GTK_WINDOW(impl->window.get());
            const bool saving = request.action == GTK_FILE_CHOOSER_ACTION_SAVE;
            GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
                nullptr, parent, request.action, saving ? "_Save" : "_Open", "_Cancel");
            GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
            gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
            // Goes with on_response, which also skips anything g_file_get_path cannot turn into a
            // path.
            gtk_file_chooser_set_local_only(chooser, TRUE);
            gtk_file_chooser_set_select_multiple(chooser, request.multiple);
            if (saving) {
                // Only save dialogs get an overwrite prompt and a proposed file name.
                gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
                gtk_file_chooser_set_current_name(chooser, request.suggested_name.c_str());
            }
            if (request.start) gtk_file_chooser_set_current_folder(chooser, request.start->c_str());
            if (request.filter != nullptr && !request.filter->extensions.empty()) {
                GtkFileFilter* filter = gtk_file_filter_new();
                gtk_file_filter_set_name(filter, request.filter->label.c_str());
                for (const auto& extension : request.filter->extensions) {
                    gtk_file_filter_add_pattern(filter, any_case_pattern(extension).c_str());
                }
                gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
            }

            // The handler id is filled in afterwards so that finish can disconnect exactly this
            // handler.
            auto* pending = new PendingDialog{impl.get(), dialog, 0, std::move(answer)};
            pending->response_handler =
                g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
            impl->dialogs.insert(pending);
            gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
        });
}

// Single-choice dialogs use only the first path; a cancel gives nullopt.
std::optional<std::filesystem::path> first(Paths paths) {
    if (paths.empty()) return std::nullopt;
    return std::move(paths.front());
}

}  // namespace

}  // namespace gtk

// Each finish erases its entry, so the loop ends. Every waiting worker gets an empty answer and
// the dialog is destroyed at once.
void GtkShell::Impl::cancel_dialogs() {
    while (!dialogs.empty()) {
        gtk::PendingDialog* pending = *dialogs.begin();
        pending->finish({}, false);
    }
}

std::optional<std::filesystem::path> GtkShell::pick_folder(
    const std::optional<std::filesystem::path>& start) {
    gtk::DialogRequest request;
    request.action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    request.start = start;
    return gtk::first(gtk::run_dialog(impl_, request));
}

std::vector<std::filesystem::path> GtkShell::pick_files(
    const std::optional<std::filesystem::path>& start, const FileFilter& filter) {
    gtk::DialogRequest request;
    request.multiple = true;
    request.start = start;
    request.filter = &filter;
    return gtk::run_dialog(impl_, request);
}

// Leaves the request's defaults in place: an open action choosing one file.
std::optional<std::filesystem::path> GtkShell::pick_file(const FileFilter& filter) {
    gtk::DialogRequest request;
    request.filter = &filter;
    return gtk::first(gtk::run_dialog(impl_, request));
}

std::optional<std::filesystem::path> GtkShell::pick_save(const std::string& suggested_name,
                                                         const FileFilter& filter) {
    gtk::DialogRequest request;
    request.action = GTK_FILE_CHOOSER_ACTION_SAVE;
    request.suggested_name = suggested_name;
    request.filter = &filter;
    return gtk::first(gtk::run_dialog(impl_, request));
}

// Works without a shell, so it can report failures from before build. It returns false when GTK
// cannot open a display. "%s" keeps percent signs in the message from being read as format
// directives. gtk_dialog_run blocks in its own loop until OK is pressed.
bool GtkShell::show_error_box(const std::string& title, const std::string& message) {
    if (!gtk_init_check(nullptr, nullptr)) return false;
    GtkWidget* box = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                            GTK_BUTTONS_OK, "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(box), title.c_str());
    gtk_window_set_position(GTK_WINDOW(box), GTK_WIN_POS_CENTER);
    gtk_dialog_run(GTK_DIALOG(box));
    gtk_widget_destroy(box);
    return true;
}

}  // namespace sonterra::platform
