// A tiny program on the GTK shell, for the tests that need whole processes: a second launch
// handing over, a build without a display, the error box without a display.
//
// Environment: SHELL_GTK_DEMO_ID names the application (default com.sonterra.ShellDemo);
// SHELL_GTK_DEMO_MODE=error-box only shows the error box. Prints what happens on standard
// output, one line each.

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "desktop/gtk_shell.h"

using sonterra::platform::Asset;
using sonterra::platform::GtkShell;
using sonterra::platform::GtkShellConfig;
using sonterra::platform::Invocation;
using sonterra::platform::Shell;

namespace {

// The page's relative links to style.css and app.js are served from the assets listed in
// config.assets.
constexpr std::string_view kPage = R"(<!doctype html>
<html><head><title>Sonterra</title><link rel="stylesheet" href="style.css"></head>
<body><main><h1>Sonterra</h1><p id="state">a carregar…</p></main>
<script src="app.js"></script></body></html>
)";

constexpr std::string_view kStyle = R"(
body { margin: 0; background: #14181f; color: #e8e4d8; font: 18px sans-serif; }
main { padding: 40px; }
h1 { color: #f2b84b; font-size: 48px; margin: 0 0 16px; }
#state { padding: 12px; border: 2px solid #3b8f6a; border-radius: 8px; }
)";

// The page announces itself with "ready"; the reply carries the title that is then shown on the
// page.
constexpr std::string_view kScript = R"(
sonterra.invoke("ready", {}).then((title) => {
    document.getElementById("state").textContent = "pronto: " + title;
});
)";

// Turns a null from getenv into an empty string, so an unset variable and an empty one are treated
// alike.
std::string text(const char* value) { return value == nullptr ? std::string() : value; }

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = text(std::getenv("SHELL_GTK_DEMO_MODE"));
    // Returns before any shell is built, which is why this mode needs neither an id nor a window.
    if (mode == "error-box") {
        const bool shown = GtkShell::show_error_box("Sonterra", "demo");
        std::cout << (shown ? "shown" : "not shown") << std::endl;
        return 0;
    }

    GtkShellConfig config;
    if (auto id = text(std::getenv("SHELL_GTK_DEMO_ID")); !id.empty()) {
        config.application_id = id;
    } else {
        config.application_id = "com.sonterra.ShellDemo";
    }
    config.assets = {
        Asset{"index.html", "text/html; charset=utf-8", kPage},
        Asset{"style.css", "text/css", kStyle},
        Asset{"app.js", "text/javascript", kScript},
    };
    // A bool streams as 1 or 0, which the tests read back as "setup window=1".
    config.setup = [](Shell& shell) {
        std::cout << "setup window=" << shell.has_main_window() << std::endl;
    };
    // The argument lines use "\n"; the final endl flushes them together with "end", so a reader of
    // the pipe sees the whole report.
    config.on_second_launch = [](Shell& shell, std::vector<std::string> args,
                                 std::filesystem::path cwd) {
        shell.unminimize_window();
        shell.show_window();
        shell.focus_window();
        std::cout << "second-launch cwd=" << cwd.string() << "\n";
        for (const auto& a : args) std::cout << "arg=" << a << "\n";
        std::cout << "end" << std::endl;
    };
    // Set only after a successful build; dispatch dereferences it unchecked, so it relies on
    // invocations arriving once run() has begun.
    GtkShell* running = nullptr;
    config.dispatch = [&running](Invocation invocation) {
        // False tells the shell this command is not handled here.
        if (invocation.command != "ready") return false;
        running->show_window();
        running->focus_window();
        std::cout << "shown" << std::endl;
        // The result is JSON, so the quotes make the page receive the string Sonterra.
        invocation.reply(true, "\"Sonterra\"");
        return true;
    };

    auto built = GtkShell::build(std::move(config), argc, argv);
    if (!built) {
        std::cerr << "build failed: " << built.error().message << std::endl;
        return 1;
    }
    // Another instance with the same id took the arguments: this process ends at once, with no
    // window.
    if (built->handed_over) {
        std::cout << "handed over" << std::endl;
        return 0;
    }
    running = built->shell.get();
    // The loop's result becomes the process's exit status.
    return built->shell->run();
}
