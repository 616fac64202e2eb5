#include "app/setup.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "core/diag.h"
#include "i18n/locale.h"

namespace sonterra::app {

namespace {

Prefs read_prefs(library::Library& library) {
    Prefs prefs;
    prefs.player_mode = library.setting_or("player_mode", false);
    if (auto repeat = library.setting("repeat_mode"); repeat && *repeat)
        prefs.repeat_mode = **repeat;
    prefs.shuffle = library.setting_or("shuffle", false);
    if (auto pinned = library.setting("pinned_version"); pinned && *pinned) {
        prefs.pinned_version = **pinned;
    }
    return prefs;
}

void to_stderr(const std::string& line) { std::fputs(line.c_str(), stderr); }

}  // namespace

void mostrar_janela_depois(platform::Shell& shell) {
    // sleep_until on the steady clock carries on after an interrupted sleep.
    std::this_thread::sleep_until(std::chrono::steady_clock::now() + std::chrono::seconds(5));
    shell.show_window();
}

std::shared_ptr<App> setup(platform::Shell& shell, Prepared prepared,
                           const std::vector<std::string>& argv, StateRegistry& registry) {
    (void)argv;
    if (shell.has_main_window()) {
        std::thread([&shell] {
            core::run_guarded([&] { mostrar_janela_depois(shell); });
        }).detach();
    }

    Prefs prefs = read_prefs(prepared.library);
    const std::string locale(i18n::negotiate("pt-BR"));

    auto app = std::make_shared<App>(std::move(prepared.instruments), std::move(prepared.controls),
                                     std::move(prepared.player), std::move(prepared.library),
                                     std::move(prefs), locale);
    if (prepared.running) app->running = std::move(prepared.running);
    if (prepared.cancel) app->cancel = std::move(prepared.cancel);
    *app->wake_separator.lock_anyway() = std::move(prepared.wake_separator);
    {
        auto library = app->library.lock_anyway();
        auto requeued = library->execute(
            "UPDATE songs SET separation_state = 'queued' WHERE separation_state = 'running'");
        if (!requeued) {
            to_stderr("could not requeue what was interrupted: " + requeued.error().text() + "\n");
        }
    }

    // The separator takes up what is queued, including what was queued again above.
    if (auto wake = app->wake_separator.lock()) (void)(*wake)->send(Wake{});

    registry.manage(app);
    return app;
}

void ao_abrir_de_novo(platform::Shell& shell, const StateRegistry& registry,
                      const std::vector<std::string>& argv, const std::filesystem::path& cwd) {
    (void)registry;
    (void)argv;
    (void)cwd;
    if (shell.has_main_window()) {
        shell.unminimize_window();
        shell.show_window();
        shell.focus_window();
    }
}

}  // namespace sonterra::app
