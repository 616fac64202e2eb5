#include "host/backend.h"

#include <future>

#include "app/import/drop.h"
#include "app/setup.h"
#include "app/startup.h"
#include "app/wiring.h"
#include "core/diag.h"
#include "ui/assets.h"

// The program's back end behind the host: the same start-up, setup and command table as the
// desktop program, with the host's shell in place of the window.
namespace sonterra::host {

namespace {

class AppBackend final : public Backend {
  public:
    app::Wiring wiring;
};

}  // namespace

std::vector<Asset> page_assets() {
    std::vector<Asset> assets;
    for (const EmbeddedFile& file : ui::files()) {
        assets.push_back({"/" + std::string(file.path), std::string(ui::mime_type(file.path)),
                          std::string(file.bytes)});
    }
    return assets;
}

Result<std::unique_ptr<Backend>, int> start_backend(HostShell& shell,
                                                    const CommandLine& command_line) {
    app::StartOptions options;
    options.resource_dir = []() -> Result<std::filesystem::path, std::string> {
        return fail(std::string("the test host has no installed resources"));
    };
    auto started = app::start_up(options);
    if (!started) return fail(1);
    if (started->lock != app::DataLock::Held) {
        core::relatar(app::folder_in_use(started->data_dir));
        return fail(1);
    }
    auto prepared = app::finish_start_up(std::move(*started));
    if (!prepared) return fail(1);

    auto backend = std::make_unique<AppBackend>();
    AppBackend& b = *backend;
    b.wiring.connect(shell);
    shell.set_dispatcher(
        [&b](platform::Invocation invocation) { return b.wiring.dispatch(std::move(invocation)); });

    shell.set_drop_handler([&shell, &b](const platform::DropEvent& event) {
        app::ao_evento_da_janela(shell, b.wiring.registry(), event);
    });

    std::vector<std::string> argv{"sonterra-host"};
    argv.insert(argv.end(), command_line.arguments.begin(), command_line.arguments.end());
    // The setup step runs on the main loop, as in the window, and is over before the server
    // takes its first request.
    auto ready = std::make_shared<std::promise<void>>();
    auto shared_prepared = std::make_shared<app::Prepared>(std::move(*prepared));
    shell.post([&shell, &b, shared_prepared, argv, ready] {
        app::setup(shell, std::move(*shared_prepared), argv, b.wiring.registry());
        ready->set_value();
    });
    ready->get_future().wait();
    return std::unique_ptr<Backend>(std::move(backend));
}

}  // namespace sonterra::host
