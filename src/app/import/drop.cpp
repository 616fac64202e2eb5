#include "app/import/drop.h"

#include <system_error>
#include <thread>

#include "app/app.h"
#include "app/import/import_commands.h"
#include "app/setup.h"
#include "core/diag.h"
#include "core/file.h"

namespace sonterra::app {

namespace fs = std::filesystem;

namespace {

constexpr const char* kArrastando = "arrastando";
constexpr const char* kSoltando = "soltando";
constexpr const char* kSoltou = "soltou";

void emit(platform::Shell& shell, const char* event, const Json& payload) {
    shell.emit(event, payload.dump());
}

}  // namespace

bool aceitavel(const fs::path& path) { return is_audio(path) || core::is_folder(path); }

void ao_evento_da_janela(platform::Shell& shell, const StateRegistry& registry,
                         const platform::DropEvent& event) {
    using Kind = platform::DropEvent::Kind;
    switch (event.kind) {
        case Kind::Entered: {
            bool any = false;
            for (const fs::path& path : event.paths) {
                if (aceitavel(path)) {
                    any = true;
                    break;
                }
            }
            emit(shell, kArrastando, Json(any));
            return;
        }
        case Kind::Moved:
            return;
        case Kind::Left:
            emit(shell, kArrastando, Json(false));
            return;
        case Kind::Dropped: {
            emit(shell, kArrastando, Json(false));
            std::shared_ptr<App> app = registry.get();
            if (!app) return;  // still starting: the drop is lost
            try {
                std::thread([&shell, app = std::move(app), paths = event.paths]() mutable {
                    core::run_guarded(
                        [&] { importar_soltos(shell, std::move(app), std::move(paths)); });
                }).detach();
            } catch (const std::system_error&) {
                // No thread: the drop is lost, and the page already left its highlight.
            }
            return;
        }
    }
}

void importar_soltos(platform::Shell& shell, std::shared_ptr<App> app,
                     std::vector<fs::path> paths) {
    emit(shell, kSoltando, Json(true));
    // A failure ends the import early; songs appended before it stay and show at the page's
    // next reading of the list, but the report says nothing was added.
    auto outcome = add_files(*app, paths);
    emit(shell, kSoltando, Json(false));
    if (outcome && outcome->added > 0) app->playlist_generation.fetch_add(1);
    emit(shell, kSoltou, to_json(outcome.value_or(Acrescentadas{})));
}

}  // namespace sonterra::app
