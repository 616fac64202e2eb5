#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/result.h"
#include "host/host_shell.h"

// Where the application's back end plugs into the host. main() knows only this header: it
// builds the shell, starts the back end on it, then opens the server.
namespace sonterra::host {

// The arguments after the host's own options, handled as the program's command line, and the
// working directory they are relative to.
struct CommandLine {
    std::vector<std::string> arguments;
    std::filesystem::path working_directory;
};

// The running back end (application state, its threads, the command table). Destroying it
// ends them; the shell is stopped first.
class Backend {
  public:
    virtual ~Backend() = default;
};

// The page's assets, as the program embeds them.
std::vector<Asset> page_assets();

// The program's start-up without the window, on a shell whose main loop runs and whose server
// does not listen yet: it installs the dispatcher and the drop handler on `shell`. On failure,
// the exit status, after the start-up has said why.
[[nodiscard]] Result<std::unique_ptr<Backend>, int> start_backend(HostShell& shell,
                                                                  const CommandLine& command_line);

}  // namespace sonterra::host
