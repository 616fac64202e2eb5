// The command table's arguments: any text as the argument object of any command the page may
// invoke, run by the real dispatcher on an application state with a small library. Commands
// whose arguments name files or folders of this machine are left out, so that the fuzzer
// neither walks nor writes the disk.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "app/commands/dispatcher.h"
#include "app/commands/table.h"
#include "app/commands/task_pool.h"
#include "fuzz_support.h"
#include "library/library.h"
#include "player/thread.h"
#include "support/fake_shell.h"

namespace {

using namespace sonterra;

constexpr std::array<std::string_view, 4> kNamingFiles = {"open_folder", "add_to_playlist",
                                                          "import_playlist", "export_playlist"};

struct Rig {
    Rig() {
        auto library = library::Library::open(":memory:");
        fuzz::require(library.has_value(), "the library opens");
        std::vector<std::int64_t> ids;
        for (const char* name : {"Band - One.mp3", "Two.flac"}) {
            const std::string path = (fuzz::scratch() / name).string();
            auto id =
                library->add_song_from_file(path, library::Fingerprint{path.size(), ids.size() + 1},
                                            library::naming::parse(name));
            fuzz::require(id.has_value(), "a song is added");
            ids.push_back(*id);
        }
        auto list = library->open_playlist();
        fuzz::require(list.has_value(), "the open list");
        for (auto id : ids) (void)library->append_to_set_list(*list, id);

        // Nobody serves the player's channel: loads answer that the player is gone.
        auto [player, requests] = core::channel<player::PlayerCommand>();
        app =
            std::make_shared<app::App>(fuzz::scratch() / "instruments", player::Controls::create(),
                                       std::move(player), std::move(*library), app::Prefs{}, "en");
        for (const app::Command& command : app::command_table()) {
            if (std::find(kNamingFiles.begin(), kNamingFiles.end(), command.name) ==
                kNamingFiles.end())
                names.emplace_back(command.name);
        }
        pool = std::make_unique<app::TaskPool>(2);
        dispatcher = std::make_unique<app::Dispatcher>(app::command_table(), *pool, shell,
                                                       [this] { return app; });
    }

    test::FakeShell shell;
    std::shared_ptr<app::App> app;
    std::vector<std::string> names;
    std::unique_ptr<app::TaskPool> pool;
    std::unique_ptr<app::Dispatcher> dispatcher;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Rig* rig = new Rig();  // left to the end of the process: tasks may outlive a run
    if (size == 0) return 0;
    const std::string& name = rig->names[data[0] % rig->names.size()];
    std::string args(reinterpret_cast<const char*>(data + 1), size - 1);

    auto answered = std::make_shared<std::promise<void>>();
    auto done = answered->get_future();
    platform::Invocation invocation{name, std::move(args),
                                    [answered](bool, std::string) { answered->set_value(); }};
    fuzz::require(rig->dispatcher->dispatch(std::move(invocation)), "the table has the command");
    done.wait();  // every command answers exactly once
    {
        // The shell's records would grow without end over a run.
        std::lock_guard lock(rig->shell.mutex);
        rig->shell.events.clear();
        rig->shell.starts.clear();
        rig->shell.filters.clear();
        rig->shell.urls.clear();
        rig->shell.suggestions.clear();
    }
    return 0;
}
