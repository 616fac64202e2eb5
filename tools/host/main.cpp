// sonterra-host: the application's back end behind a loopback HTTP server instead of the
// window, for tests and diagnosis.
//
//   sonterra-host [--port N] [arguments...]
//
// N = 0 (the default) picks a free port. The first line of standard output is
// "listening on http://127.0.0.1:PORT". The arguments after the options are handled as the
// program's command line. SIGINT or SIGTERM stops the host with status 0.

#include <signal.h>

#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "host/backend.h"
#include "host/host_shell.h"

namespace {

using sonterra::host::CommandLine;

constexpr int kUsageStatus = 2;

struct Options {
    std::uint16_t port = 0;
    CommandLine command_line;
};

std::optional<std::uint16_t> parse_port(std::string_view text) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value > 65535) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

void usage(std::FILE* to) { std::fputs("usage: sonterra-host [--port N] [arguments...]\n", to); }

// The host's own options come first; the first other argument (or "--") ends them.
std::optional<Options> parse_options(int argc, char** argv) {
    Options options;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string_view arg = argv[i];
        std::optional<std::string_view> port_text;
        if (arg == "--") {
            ++i;
            break;
        }
        if (arg == "--help" || arg == "-h") {
            usage(stdout);
            std::exit(0);
        }
        if (arg == "--port") {
            if (i + 1 >= argc) {
                std::fputs("sonterra-host: --port needs a value\n", stderr);
                return std::nullopt;
            }
            port_text = argv[++i];
        } else if (arg.starts_with("--port=")) {
            port_text = arg.substr(7);
        } else {
            break;
        }
        const auto port = parse_port(*port_text);
        if (!port) {
            std::fprintf(stderr, "sonterra-host: not a port: %.*s\n",
                         static_cast<int>(port_text->size()), port_text->data());
            return std::nullopt;
        }
        options.port = *port;
    }
    for (; i < argc; ++i) options.command_line.arguments.emplace_back(argv[i]);
    std::error_code ec;
    options.command_line.working_directory = std::filesystem::current_path(ec);
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    const auto options = parse_options(argc, argv);
    if (!options) {
        usage(stderr);
        return kUsageStatus;
    }

    // Blocked before any thread starts, so that every thread inherits the mask and only the
    // stopper takes them. It waits from the start: a signal that comes while start-up still
    // waits on something (a locked library, a slow disk) ends the host there and then, since
    // nothing of it needs stopping yet.
    static sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    static std::atomic<bool> serving{false};
    static std::promise<void> stop;
    std::thread([] {
        int signal_number = 0;
        sigwait(&stop_signals, &signal_number);
        if (!serving.load()) std::_Exit(0);
        stop.set_value();
    }).detach();

    sonterra::host::HostShell shell(sonterra::host::page_assets());
    auto backend = sonterra::host::start_backend(shell, options->command_line);
    if (!backend) return backend.error();

    const auto port = shell.start(options->port);
    if (!port) {
        std::fprintf(stderr, "sonterra-host: cannot listen: %s\n", port.error().c_str());
        shell.stop();
        return 1;
    }
    std::printf("listening on http://127.0.0.1:%u\n", static_cast<unsigned>(*port));
    std::fflush(stdout);

    serving.store(true);
    stop.get_future().wait();

    shell.stop();
    backend->reset();
    return 0;
}
