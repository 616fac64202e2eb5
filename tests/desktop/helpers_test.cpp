// The shell's stand-alone helpers and the URL opener: the error box, the resource folder of
// the installed program, and opening a URL with the desktop's handler for its scheme.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "shell_fixture.h"
#include "support/display_session.h"

namespace sonterra::platform::test {
namespace {

namespace fs = std::filesystem;

// Returns the last mapped message dialog among the toplevels, or null.
GtkMessageDialog* open_message_box() {
    GList* windows = gtk_window_list_toplevels();
    GtkMessageDialog* found = nullptr;
    for (GList* w = windows; w != nullptr; w = w->next) {
        if (GTK_IS_MESSAGE_DIALOG(w->data) && gtk_widget_get_mapped(GTK_WIDGET(w->data))) {
            found = GTK_MESSAGE_DIALOG(w->data);
        }
    }
    g_list_free(windows);
    return found;
}

TEST(GtkShellErrorBox, ModalErrorWithTitleMessageAndOneOkButton) {
    // markup and type start opposite to the expected values, so a box left unread fails those
    // checks.
    struct Seen {
        bool found = false;
        std::string title;
        std::string text;
        gboolean markup = TRUE;
        GtkMessageType type = GTK_MESSAGE_OTHER;
        bool modal = false;
        bool ok = false;
        int other_buttons = 0;
        int ticks = 0;
    } seen;
    // The tags and "%s" must show literally: use-markup off, and the text unchanged.
    const std::string message =
        "Sonterra could not open its window. <b>50%s</b> in /tmp/crash.log.";

    // The user's hand: looks for the box, notes what it shows, and clicks OK.
    g_timeout_add(
        50,
        [](gpointer data) -> gboolean {
            auto* s = static_cast<Seen*>(data);
            GtkMessageDialog* box = open_message_box();
            // Polls up to 400 times at 50 ms, about 20 seconds, before giving up.
            if (box == nullptr) return ++s->ticks < 400 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
            s->found = true;
            s->title = gtk_window_get_title(GTK_WINDOW(box));
            gchar* text = nullptr;
            // text comes back as a new string, freed below; use-markup is read into a gboolean.
            g_object_get(box, "text", &text, "use-markup", &s->markup, "message-type", &s->type,
                         nullptr);
            s->text = text != nullptr ? text : "";
            g_free(text);
            s->modal = gtk_window_get_modal(GTK_WINDOW(box));
            // Any button for one of these responses counts against the single OK button.
            for (int r : {GTK_RESPONSE_CANCEL, GTK_RESPONSE_CLOSE, GTK_RESPONSE_YES,
                          GTK_RESPONSE_NO, GTK_RESPONSE_APPLY, GTK_RESPONSE_ACCEPT}) {
                if (gtk_dialog_get_widget_for_response(GTK_DIALOG(box), r) != nullptr) {
                    ++s->other_buttons;
                }
            }
            GtkWidget* ok = gtk_dialog_get_widget_for_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
            s->ok = ok != nullptr;
            if (ok != nullptr) {
                gtk_button_clicked(GTK_BUTTON(ok));
            } else {
                // Without an OK button the box is still closed, so show_error_box returns and the
                // checks can fail.
                gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_DELETE_EVENT);
            }
            return G_SOURCE_REMOVE;
        },
        &seen);

    // The timeout above runs inside the dialog's own loop, which is how the click happens while
    // this call blocks.
    EXPECT_TRUE(GtkShell::show_error_box("Sonterra", message));  // returns once clicked
    ASSERT_TRUE(seen.found);
    EXPECT_EQ(seen.title, "Sonterra");
    EXPECT_EQ(seen.text, message);
    EXPECT_FALSE(seen.markup);
    EXPECT_EQ(seen.type, GTK_MESSAGE_ERROR);
    EXPECT_TRUE(seen.modal);
    EXPECT_TRUE(seen.ok);
    EXPECT_EQ(seen.other_buttons, 0);
    EXPECT_EQ(open_message_box(), nullptr);
}

TEST(GtkShellResources, ShareFolderBesideTheProgramsFolder) {
    const fs::path root = session_home() / "install";
    fs::create_directories(root / "bin");
    std::ofstream(root / "bin" / "sonterra") << "";

    // The resource folder is share/sonterra beside the program's folder, that is
    // <root>/share/sonterra for <root>/bin/sonterra.
    auto missing = GtkShell::resource_dir_of(root / "bin" / "sonterra");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), (root / "share" / "sonterra").string() + " does not exist");

    fs::create_directories(root / "share");
    // A plain file at that path is rejected with its own reason.
    std::ofstream(root / "share" / "sonterra") << "a file, not a folder";
    auto not_a_folder = GtkShell::resource_dir_of(root / "bin" / "sonterra");
    ASSERT_FALSE(not_a_folder.has_value());
    EXPECT_EQ(not_a_folder.error(), (root / "share" / "sonterra").string() + " is not a folder");

    fs::remove(root / "share" / "sonterra");
    fs::create_directories(root / "share" / "sonterra");
    EXPECT_EQ(GtkShell::resource_dir_of(root / "bin" / "sonterra"), root / "share" / "sonterra");

    // This test program is no installed program: its reason names where it looked.
    const auto own = GtkShell::resource_dir();
    ASSERT_FALSE(own.has_value());
    const fs::path expected =
        fs::canonical("/proc/self/exe").parent_path().parent_path() / "share" / "sonterra";
    EXPECT_EQ(own.error(), expected.string() + " does not exist");
}

// A "browser" for the scheme sonterra-test: writes the URL it was given to a file.
fs::path install_url_handler() {
    const fs::path home = session_home();
    const fs::path seen = home / "opened-url";
    const fs::path script = home / "test-browser.sh";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << seen.string() << ".part'\n"
                          << "mv '" << seen.string() << ".part' '" << seen.string() << "'\n";
    // The desktop entry runs the script directly, so the owner must be able to execute it.
    fs::permissions(script, fs::perms::owner_all);
    fs::create_directories(home / "data" / "applications");
    std::ofstream(home / "data" / "applications" / "sonterra-test-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Test browser\nNoDisplay=true\n"
        << "Exec=" << script.string() << " %u\nMimeType=x-scheme-handler/sonterra-test;\n";
    std::ofstream(home / "config" / "mimeapps.list")
        << "[Default Applications]\n"
        << "x-scheme-handler/sonterra-test=sonterra-test-browser.desktop\n";
    return seen;
}

TEST(GtkShellUrl, OpensWithTheSchemesHandlerOrSaysWhyNot) {
    const fs::path opened = install_url_handler();
    // The percent escapes must reach the handler unchanged.
    const std::string url = "sonterra-test://letras?q=Jo%C3%A3o%20e%20Maria&x=1";
    bool ok = false;
    // The reason is written only on failure, so it must stay "untouched" after a successful open.
    std::string ok_reason = "untouched";
    bool refused = true;
    std::string reason;
    std::thread worker;
    GtkShell* running = nullptr;

    GtkShellConfig config;
    config.setup = [&](Shell& shell) {
        // open_url is called from a worker thread while the main loop runs; close_soon then ends
        // the run.
        worker = std::thread([&, &shell = shell] {
            ok = shell.open_url(url, &ok_reason);
            refused = !shell.open_url("sonterra-no-handler://x", &reason);
            close_soon(*running);
        });
    };
    auto shell = build_or_fail(std::move(config));
    running = shell.get();
    ASSERT_TRUE(shell);
    EXPECT_TRUE(run_with_limit(*shell, std::chrono::seconds(20)));
    worker.join();

    EXPECT_TRUE(ok);
    EXPECT_EQ(ok_reason, "untouched");
    EXPECT_TRUE(refused);
    EXPECT_FALSE(reason.empty());

    std::string got;
    // The handler runs on its own, so the file is polled for up to 200 × 50 ms, about 10 seconds.
    for (int i = 0; i < 200 && !fs::exists(opened); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::ifstream in(opened);
    // The script writes with printf '%s' and no newline, so one getline reads the whole URL.
    std::getline(in, got);
    EXPECT_EQ(got, url);
}

}  // namespace
}  // namespace sonterra::platform::test
