#include "app/setup.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "app/boletim/boletim.h"
#include "app/import/batched_commits.h"
#include "app/import/import_commands.h"
#include "app/import/list_members.h"
#include "app/import/scan.h"
#include "app/media/media.h"
#include "app/window_place.h"
#include "core/diag.h"
#include "core/file.h"
#include "core/utf8.h"
#include "i18n/locale.h"
#include "library/settings.h"

namespace sonterra::app {

namespace {

Prefs read_prefs(library::Library& library) {
    Prefs prefs;
    namespace settings = library::settings;
    prefs.player_mode = library.setting_or(settings::kPlayerMode, settings::kDefaultPlayerMode);
    if (auto repeat = library.setting(settings::kRepeatMode); repeat && *repeat)
        prefs.repeat_mode = **repeat;
    prefs.shuffle = library.setting_or(settings::kShuffle, settings::kDefaultShuffle);
    if (auto pinned = library.setting(settings::kPinnedVersion); pinned && *pinned) {
        prefs.pinned_version = **pinned;
    }
    return prefs;
}

void to_stderr(const std::string& line) { std::fputs(line.c_str(), stderr); }

// What a command line names after the program's own path.
struct Named {
    // Existing regular files (links followed), made absolute against the base so that the
    // library keeps a path that still means the same file when the program is next started
    // from elsewhere.
    std::vector<std::filesystem::path> files;
    // The other names but empty ones, which name nothing, as typed.
    std::vector<std::string> not_opened;
};

Named named_files(const std::vector<std::string>& argv, const std::filesystem::path& base) {
    Named named;
    for (std::size_t i = 1; i < argv.size(); ++i) {
        if (argv[i].empty()) continue;
        std::filesystem::path path(argv[i]);
        if (path.is_relative() && !base.empty()) path = base / path;
        if (core::is_regular_file(path)) {
            named.files.push_back(std::move(path));
        } else {
            named.not_opened.push_back(argv[i]);
        }
    }
    return named;
}

// Keeps the names for the page, which says they were not opened; false when there are none.
bool keep_not_opened(App& app, const std::vector<std::string>& names) {
    if (names.empty()) return false;
    auto kept = app.not_opened.lock_anyway();
    kept->insert(kept->end(), names.begin(), names.end());
    return true;
}

// With an empty open list, the songs of the folder SONTERRA_LIBRARY names.
void scan_library_folder(library::Library& library) {
    auto list = library.open_playlist();
    if (!list) return;
    auto songs = library.set_list_songs(*list);
    if (!songs || !songs->empty()) return;
    const char* value = std::getenv("SONTERRA_LIBRARY");
    if (value == nullptr || !core::is_valid_utf8(value)) return;
    const std::filesystem::path folder(value);
    if (!core::is_folder(folder)) return;

    const Scan scan = scan_disk(folder);
    auto ids = record_scan(library, scan);
    if (!ids) {
        to_stderr(std::string("lendo ") + value + ": " + ids.error().text() + "\n");
        return;
    }
    (void)in_batches(library, [&](BatchedCommits& commits) -> Result<void, library::db::Error> {
        ListMembers members = ListMembers::empty(library, *list);
        for (std::int64_t id : *ids) {
            (void)members.append_unless_held(library, id);
            if (auto r = commits.song_done(); !r) return r;
        }
        return {};
    });
    (void)library.set_setting(library::settings::kLastFolder, path_text(folder));
    to_stderr("playlist: " + std::to_string(ids->size()) + " músicas de " + value + "\n");
}

}  // namespace

void mostrar_janela_depois(platform::Shell& shell) {
    // sleep_until on the steady clock carries on after an interrupted sleep.
    std::this_thread::sleep_until(std::chrono::steady_clock::now() + std::chrono::seconds(5));
    shell.show_window();
}

std::shared_ptr<App> setup(platform::Shell& shell, Prepared prepared,
                           const std::vector<std::string>& argv, StateRegistry& registry) {
    core::Sender<media::Update> media = media::start(shell, prepared.controls);
    if (shell.has_main_window()) {
        std::thread([&shell] {
            core::run_guarded([&] { mostrar_janela_depois(shell); });
        }).detach();
    }

    // Hidden still: the window shows itself at the size and place it had when last closed.
    if (auto place = saved_window(prepared.library)) shell.place_window(*place);
    Prefs prefs = read_prefs(prepared.library);
    const std::string locale(i18n::negotiate("pt-BR"));

    auto app = std::make_shared<App>(std::move(prepared.instruments), std::move(prepared.controls),
                                     std::move(prepared.player), std::move(prepared.library),
                                     std::move(prefs), locale);
    app->overviews = prepared.data_dir / "overviews";
    if (prepared.running) app->running = std::move(prepared.running);
    if (prepared.cancel) app->cancel = std::move(prepared.cancel);
    *app->wake_separator.lock_anyway() = std::move(prepared.wake_separator);
    *app->media.lock_anyway() = std::move(media);
    std::optional<std::int64_t> to_play;
    {
        auto library = app->library.lock_anyway();
        // Stems that took their final name before the stop are kept, not made again.
        if (auto adopted = library->adopt_interrupted(app->instruments); !adopted) {
            to_stderr("could not keep the stems of what was interrupted: " +
                      adopted.error().text() + "\n");
        }
        auto requeued = library->requeue_interrupted();
        if (!requeued) {
            to_stderr("could not requeue what was interrupted: " + requeued.error().text() + "\n");
        }
        std::error_code ec;
        const auto [files, not_opened] = named_files(argv, std::filesystem::current_path(ec));
        keep_not_opened(*app, not_opened);
        bool placed_songs = false;
        if (!files.empty()) {
            const Abertas opened = abrir_arquivos(*library, files);
            to_stderr("abrindo " + std::to_string(opened.placed) +
                      " música(s) pedida(s) na linha de comando\n");
            placed_songs = opened.placed > 0;
            to_play = opened.first;
        }
        if (!placed_songs) scan_library_folder(*library);
    }
    app->autoplay.store(to_play.value_or(kNoAutoplay));
    // The separator takes up what is queued, including what was queued again above.
    if (auto wake = app->wake_separator.lock()) (void)(*wake)->send(Wake{});

    std::thread([path = std::move(prepared.library_path)] {
        const boletim::Source source{std::string(boletim::status_server()), {}};
        core::run_guarded(
            [&] { boletim::consultar_de_vez_em_quando(path, source, boletim::system_clock()); });
    }).detach();

    registry.manage(app);
    return app;
}

void ao_abrir_de_novo(platform::Shell& shell, const StateRegistry& registry,
                      const std::vector<std::string>& argv, const std::filesystem::path& cwd) {
    platform::present_window(shell);
    const std::shared_ptr<App> app = registry.get();
    if (!app) return;  // still starting: the hand-over is dropped
    // A relative path means what it meant where the second launch was started.
    std::error_code ec;
    const auto [files, not_opened] =
        named_files(argv, cwd.empty() ? std::filesystem::current_path(ec) : cwd);
    // The page reads the list again, and with it the names it must say were not opened.
    if (keep_not_opened(*app, not_opened)) app->playlist_generation.fetch_add(1);
    if (files.empty()) return;
    Abertas opened;
    {
        auto library = app->library.lock();
        if (!library) return;
        opened = abrir_arquivos(**library, files);
        core::relatar("abrindo " + std::to_string(opened.placed) +
                      " música(s) vinda(s) do sistema");
    }
    // Also when every file stood in the list already: the user asked for the first of them.
    if (opened.first) {
        app->playlist_generation.fetch_add(1);
        app->autoplay.store(*opened.first);
    }
}

}  // namespace sonterra::app
