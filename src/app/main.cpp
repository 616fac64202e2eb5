// The desktop program: start-up, then the window shell on GTK and WebKitGTK.
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/commands/table.h"
#include "app/commands/task_pool.h"
#include "app/import/drop.h"
#include "app/paths.h"
#include "app/setup.h"
#include "app/startup.h"
#include "app/window_failure.h"
#include "core/diag.h"
#include "platform/gtk/gtk_shell.h"
#include "ui/assets.h"

namespace {

using namespace sonterra;

// The window shell could not be built: say so in the user's language, then end.
[[noreturn]] void janela_nao_nasceu(const std::string& error,
                                    const std::filesystem::path& library) {
    // Logged before the box, which shows only window_failure_text for the library path and not the
    // error itself.
    core::relatar("a janela não pôde ser criada: " + error);
    platform::GtkShell::show_error_box("Sonterra", app::window_failure_text(library));
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    app::StartOptions options;
    options.resource_dir = [] { return platform::GtkShell::resource_dir(); };
    auto prepared = app::start_up(options);
    // A failed start-up returns its error as the exit status.
    if (!prepared) return prepared.error();
    // Copied out because *prepared is moved into setup, while the failure path below still needs
    // the path.
    const std::filesystem::path library_path = prepared->library_path;
    const std::vector<std::string> args(argv, argv + argc);

    // registry, tasks and dispatcher are declared before config, whose callbacks capture them by
    // reference.
    app::StateRegistry registry;
    app::TaskPool tasks;
    std::unique_ptr<app::Dispatcher> dispatcher;

    platform::GtkShellConfig config;
    config.application_id = app::kAppId;
    config.window.background = "#121110";  // the page's own background
    for (const EmbeddedFile& file : ui::files()) {
        config.assets.push_back(
            {std::string(file.path), std::string(ui::mime_type(file.path)), file.bytes});
    }
    config.on_second_launch = [&registry](platform::Shell& shell, std::vector<std::string> argv2,
                                          std::filesystem::path cwd) {
        app::ao_abrir_de_novo(shell, registry, argv2, cwd);
    };
    config.on_drop = [&registry](platform::Shell& shell, const platform::DropEvent& event) {
        app::ao_evento_da_janela(shell, registry, event);
    };
    // The dispatcher is made only here, once the shell exists; until then dispatch answers false.
    config.setup = [&](platform::Shell& shell) {
        dispatcher = std::make_unique<app::Dispatcher>(app::command_table(), tasks, shell,
                                                       [&registry] { return registry.get(); });
        app::setup(shell, std::move(*prepared), args, registry);
    };
    config.dispatch = [&dispatcher](platform::Invocation invocation) {
        return dispatcher && dispatcher->dispatch(std::move(invocation));
    };

    auto launch = platform::GtkShell::build(std::move(config), argc, argv);
    if (!launch) janela_nao_nasceu(launch.error().message, library_path);
    // When build reports the launch as handed over, this process exits with 0 without running a
    // window.
    if (launch->handed_over) return 0;
    const int status = launch->shell->run();
    // Commands still under way finish while the shell and the dispatcher they answer
    // through exist.
    tasks.stop();
    return status;
}
