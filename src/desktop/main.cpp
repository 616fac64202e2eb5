// The desktop program: start-up, then the window shell on GTK and WebKitGTK.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/data_lock.h"
#include "app/import/drop.h"
#include "app/paths.h"
#include "app/setup.h"
#include "app/startup.h"
#include "app/window_failure.h"
#include "app/wiring.h"
#include "core/diag.h"
#include "core/embedded.h"
#include "desktop/gtk_shell.h"
#include "ui/assets.h"

// The program's icon, data/icon.svg, compiled into this executable alone (see CMakeLists.txt).
namespace sonterra::app {
std::span<const EmbeddedFile> icon_files();
}

namespace {

using namespace sonterra;

// The window shell could not be built: say so in the user's language, then end.
[[noreturn]] void janela_nao_nasceu(const std::string& error,
                                    const std::filesystem::path& library) {
    core::relatar("a janela não pôde ser criada: " + error);
    platform::GtkShell::show_error_box("Sonterra", app::window_failure_text(library));
    std::exit(1);
}

// Start-up ended before the window: started from the desktop, a line in the log alone would go
// unseen.
[[noreturn]] void cannot_start(const app::StartFailure& failure) {
    platform::GtkShell::show_error_box("Sonterra", app::cannot_start_text(failure));
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    // --help and --version answer before anything starts, also while an instance runs.
    const std::vector<std::string> typed(argv, argv + argc);
    const std::string program = typed.empty() ? "sonterra" : typed.front();
    const app::CommandLine command = app::read_command_line(typed);
    std::error_code here_unknown;
    const std::filesystem::path here = std::filesystem::current_path(here_unknown);
    if (auto status = app::answer_command_line(command, program, here, stdout, stderr)) {
        return *status;
    }
    // What the shell and the setup step see: the files alone, none of them like an option.
    std::vector<std::string> args = app::shell_arguments(program, command.files);
    std::vector<char*> shell_argv;
    for (std::string& arg : args) shell_argv.push_back(arg.data());
    shell_argv.push_back(nullptr);

    app::StartOptions options;
    options.resource_dir = [] { return platform::GtkShell::resource_dir(); };
    auto started = app::start_up(options);
    if (!started) cannot_start(started.error());
    const std::filesystem::path data = started->data_dir;
    const std::filesystem::path library_path = data / "library.db";

    // With the folder in use this may still be a second launch in the same session, which only
    // hands its files over; it opens nothing before the shell has said so.
    std::optional<app::Prepared> prepared;
    const auto finish = [&] {
        auto finished = app::finish_start_up(std::move(*started));
        if (!finished) cannot_start(finished.error());
        prepared.emplace(std::move(*finished));
    };
    if (started->lock == app::DataLock::Held) finish();

    // Outlives the shell: the commands answer through it until the wiring has stopped them.
    app::Wiring wiring;

    platform::GtkShellConfig config;
    config.application_id = app::kAppId;
    config.window.background = "#121110";  // the page's own background
    config.icon_svg = app::icon_files().front().bytes;
    for (const EmbeddedFile& file : ui::files()) {
        config.assets.push_back(
            {std::string(file.path), std::string(ui::mime_type(file.path)), file.bytes});
    }
    config.on_second_launch = [&wiring](platform::Shell& shell, std::vector<std::string> argv2,
                                        std::filesystem::path cwd) {
        app::ao_abrir_de_novo(shell, wiring.registry(), argv2, cwd);
    };
    // The running instance this launch hands its files to may have been waiting for the folder.
    config.before_hand_over = [] { app::release_data_folder(); };
    config.on_drop = [&wiring](platform::Shell& shell, const platform::DropEvent& event) {
        app::ao_evento_da_janela(shell, wiring.registry(), event);
    };
    config.on_window_geometry = [&wiring](const platform::WindowGeometry& place) {
        wiring.remember_window(place);
    };
    config.setup = [&](platform::Shell& shell) {
        wiring.connect(shell);
        app::setup(shell, std::move(*prepared), args, wiring.registry());
    };
    config.dispatch = [&wiring](platform::Invocation invocation) {
        return wiring.dispatch(std::move(invocation));
    };

    auto launch = platform::GtkShell::build(std::move(config), static_cast<int>(args.size()),
                                            shell_argv.data());
    if (!launch && prepared) janela_nao_nasceu(launch.error().message, library_path);
    if (launch && launch->handed_over) return 0;
    if (!prepared) {
        // The holder may be a launch of this session that lets go as it hands its files to
        // this one, or a window that is closing.
        Result<app::DataLock, std::string> lock = app::DataLock::InUse;
        if (launch) lock = app::wait_for_data_folder(data, std::chrono::seconds(5));
        if (!lock) {
            core::relatar(lock.error());
            cannot_start({lock.error(), data});
        }
        if (*lock != app::DataLock::Held) {
            core::relatar(app::folder_in_use(data));
            platform::GtkShell::show_error_box("Sonterra",
                                               app::folder_in_use_text(library_path, data));
            return 1;
        }
        finish();
    }
    const int status = launch->shell->run();
    wiring.stop();
    return status;
}
