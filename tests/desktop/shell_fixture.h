#pragma once

// Runs a GtkShell inside a test: a unique application id per test process, and a time limit
// after which the window is closed so that a stuck test fails instead of hanging.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <functional>
#include <string>

#include "desktop/gtk_shell.h"

namespace sonterra::platform::test {

inline std::string unique_app_id() {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::string id = "com.sonterra.Test.";
    for (char c : name) id += (g_ascii_isalnum(c) ? c : '_');
    return id + ".p" + std::to_string(getpid());
}

inline void close_main_window(GtkShell& shell) {
    if (GtkWindow* w = shell.main_window()) gtk_widget_destroy(GTK_WIDGET(w));
}

// Closes the window on the main loop; from any thread.
inline void close_soon(GtkShell& shell) {
    g_idle_add(
        [](gpointer data) -> gboolean {
            close_main_window(*static_cast<GtkShell*>(data));
            return G_SOURCE_REMOVE;
        },
        &shell);
}

// Runs the loop until the window closes; false when `limit` passed first.
inline bool run_with_limit(GtkShell& shell, std::chrono::seconds limit) {
    struct Watch {
        GtkShell* shell;
        bool fired = false;
    } watch{&shell};
    const guint source = g_timeout_add_seconds(
        static_cast<guint>(limit.count()),
        [](gpointer data) -> gboolean {
            auto* w = static_cast<Watch*>(data);
            w->fired = true;
            close_main_window(*w->shell);
            return G_SOURCE_REMOVE;
        },
        &watch);
    shell.run();
    if (!watch.fired) g_source_remove(source);
    return !watch.fired;
}

// A scripted step of a test driving the window: `act` runs once, then the step waits until
// `until` holds (no `until`: the step is done at once).
struct Step {
    std::function<void()> act;
    std::function<bool()> until;
};

// Runs the loop while the steps are played in order, one look every 15 ms, until the window
// closes (the script's last step usually closes it); false when `limit` passed first.
inline bool run_steps(GtkShell& shell, std::deque<Step>& steps, std::chrono::seconds limit) {
    const guint ticker = g_timeout_add_full(
        G_PRIORITY_DEFAULT, 15,
        [](gpointer data) -> gboolean {
            auto* steps = static_cast<std::deque<Step>*>(data);
            if (steps->empty()) return G_SOURCE_CONTINUE;
            Step& step = steps->front();
            if (step.act) {
                step.act();
                step.act = nullptr;
            }
            if (!step.until || step.until()) steps->pop_front();
            return G_SOURCE_CONTINUE;
        },
        &steps, nullptr);
    const bool ended = run_with_limit(shell, limit);
    g_source_remove(ticker);
    return ended;
}

// Runs `task` on the main loop after `ms` milliseconds.
inline void after(guint ms, std::function<void()> task) {
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, ms,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(task)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

inline std::unique_ptr<GtkShell> build_or_fail(GtkShellConfig config) {
    config.application_id = unique_app_id();
    char arg0[] = "desktop_tests";
    char* argv[] = {arg0, nullptr};
    auto built = GtkShell::build(std::move(config), 1, argv);
    if (!built) {
        ADD_FAILURE() << "build failed: " << built.error().message;
        return nullptr;
    }
    EXPECT_FALSE(built->handed_over);
    return std::move(built->shell);
}

}  // namespace sonterra::platform::test
