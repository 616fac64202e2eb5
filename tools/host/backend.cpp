#include "host/backend.h"

// Stand-in until the application's start-up exists: a placeholder page, and a dispatcher that
// takes no command, so every invocation gets the host's unknown-command answer.
namespace sonterra::host {

namespace {

constexpr std::string_view kPlaceholderPage = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Sonterra</title>
<script src="/app.js" defer></script>
</head>
<body><main id="app"></main></body>
</html>
)";

constexpr std::string_view kPlaceholderScript =
    "invoke('interface_pronta').catch((e) => console.error(e));\n";

class NoBackend final : public Backend {};

}  // namespace

std::vector<Asset> page_assets() {
    return {
        {"/index.html", "text/html; charset=utf-8", std::string(kPlaceholderPage)},
        {"/app.js", "text/javascript; charset=utf-8", std::string(kPlaceholderScript)},
    };
}

Result<std::unique_ptr<Backend>, int> start_backend(HostShell& shell, const CommandLine&) {
    shell.set_dispatcher([](const platform::Invocation&) { return false; });
    return std::make_unique<NoBackend>();
}

}  // namespace sonterra::host
