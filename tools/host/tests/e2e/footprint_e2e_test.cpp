// What a separation leaves on the machine and whom it talks to: a host with a fresh data folder,
// home and temporary folder separates a song under a system-call tracer, in a network namespace
// of its own where only loopback is up, with every proxy variable pointing at a recorder. It may
// write in its data and instruments folders only, and reach out to loopback only (the daily
// status check of a real status server, through the proxy, is the one request allowed to
// leave; the build's placeholder is never asked).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "host_rig.h"
#include "support/loopback_only.h"

namespace sonterra::host::e2e {
namespace {

using sonterra::test::LoopbackOnly;

// A proxy on loopback that answers nobody: it keeps the first line of every request
// ("CONNECT host:443 HTTP/1.1") and hangs up.
class ProxyRecorder {
  public:
    ProxyRecorder() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(fd_, 16) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ADD_FAILURE() << "the proxy recorder cannot listen: " << std::strerror(errno);
            return;
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~ProxyRecorder() {
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    ProxyRecorder(const ProxyRecorder&) = delete;
    ProxyRecorder& operator=(const ProxyRecorder&) = delete;

    std::uint16_t port() const { return port_; }
    std::vector<std::string> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

  private:
    void serve() {
        while (!stopping_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            const int peer = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (peer < 0) continue;
            std::string line;
            char c = 0;
            pollfd q{peer, POLLIN, 0};
            while (line.size() < 1024 && ::poll(&q, 1, 2000) > 0 && ::read(peer, &c, 1) == 1 &&
                   c != '\n') {
                line.push_back(c);
            }
            ::close(peer);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            std::lock_guard lock(mutex_);
            requests_.push_back(line);
        }
    }

    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_ = false;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> requests_;
};

// What the traced system calls did that matters here.
struct Footprint {
    std::set<std::string> written;  // paths opened for writing or created
    std::set<std::string> remote;   // addresses reached for that are not loopback
};

bool loopback(std::string_view address) {
    return address.starts_with("127.") || address == "::1" || address.starts_with("::ffff:127.");
}

// The paths of a traced call's arguments: each quoted path, resolved against the folder
// decoration ("3</dir>" or "AT_FDCWD</dir>") in front of it when it is relative.
std::vector<std::string> paths_of(std::string_view args) {
    std::vector<std::string> paths;
    std::string folder;
    for (std::size_t at = 0; at < args.size(); ++at) {
        if (args[at] == '<') {
            const std::size_t end = args.find('>', at);
            if (end == args.npos) break;
            folder = std::string(args.substr(at + 1, end - at - 1));
            at = end;
        } else if (args[at] == '"') {
            const std::size_t end = args.find('"', at + 1);
            if (end == args.npos) break;
            const std::string path(args.substr(at + 1, end - at - 1));
            paths.push_back(path.starts_with('/') || folder.empty() ? path : folder + "/" + path);
            at = end;
        }
    }
    return paths;
}

// One line of `strace -y` output, such as
//   openat(AT_FDCWD</w>, "/t/x.log", O_WRONLY|O_CREAT|O_TRUNC, 0666) = 16</t/x.log>
//   connect(22<socket:[1]>, {sa_family=AF_INET, sin_port=htons(53),
//   sin_addr=inet_addr("10.0.0.1")}, 16) = -1 ...
void read_trace_line(std::string_view line, Footprint& footprint) {
    const std::size_t open = line.find('(');
    const std::size_t result = line.rfind(") = ");
    if (open == line.npos || result == line.npos || result < open) return;
    const std::string_view call = line.substr(0, open);
    const std::string_view args = line.substr(open + 1, result - open - 1);
    const std::string_view outcome = line.substr(result + 4);
    const bool succeeded = !outcome.starts_with("-1") && !outcome.starts_with("?");

    if (call == "connect" || call == "sendto" || call == "sendmsg" || call == "sendmmsg" ||
        call == "bind") {
        for (std::string_view mark : {"inet_addr(\"", "inet_pton(AF_INET6, \""}) {
            for (std::size_t at = args.find(mark); at != args.npos; at = args.find(mark, at + 1)) {
                const std::size_t from = at + mark.size();
                const std::string address(args.substr(from, args.find('"', from) - from));
                if (!loopback(address)) footprint.remote.insert(std::string(call) + " " + address);
            }
        }
        return;
    }
    if (!succeeded) return;
    if (call == "open" || call == "openat" || call == "creat") {
        const bool writes = call == "creat" || args.find("O_WRONLY") != args.npos ||
                            args.find("O_RDWR") != args.npos || args.find("O_CREAT") != args.npos;
        const std::size_t decoration = outcome.find('<');
        if (writes && decoration != outcome.npos) {
            footprint.written.insert(
                std::string(outcome.substr(decoration + 1, outcome.rfind('>') - decoration - 1)));
        }
        return;
    }
    // mkdir, rename, link, symlink and their *at forms: the last path is the one made.
    const std::vector<std::string> paths = paths_of(args);
    if (!paths.empty()) footprint.written.insert(paths.back());
}

Footprint read_traces(const fs::path& folder) {
    Footprint footprint;
    for (const auto& entry : fs::directory_iterator(folder)) {
        std::ifstream in(entry.path());
        for (std::string line; std::getline(in, line);) read_trace_line(line, footprint);
    }
    return footprint;
}

bool inside(const std::string& path, const fs::path& folder) {
    const std::string prefix = folder.string() + "/";
    return path == folder.string() || path.starts_with(prefix);
}

std::vector<std::string> entries_of(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(folder)) names.push_back(e.path());
    return names;
}

// "https://host[:port]" -> "host".
std::string host_of(std::string_view server) {
    server.remove_prefix(server.find("://") + 3);
    return std::string(server.substr(0, server.find_first_of(":/")));
}

TEST(FootprintE2E, ASeparationWritesOnlyInItsFoldersAndReachesNoOne) {
    LoopbackOnly network;
    ASSERT_EQ(network.error(), "") << "this test needs to run as root";
    ProxyRecorder proxy;
    ASSERT_NE(proxy.port(), 0);

    Sandbox sandbox;
    install_test_model(sandbox);
    sox_tone(sandbox / "music" / "Band - Intro.wav", 2.0, 330, 44100, 0.1);
    const fs::path tmp = sandbox / "tmp";
    const fs::path traces = sandbox / "traces";
    fs::create_directories(tmp);
    fs::create_directories(traces);

    const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
    Launch launch;
    // strace lets a SIGTERM through (-I1) and ends the host with it; the host dies with
    // strace should the tracer be killed outright.
    launch.wrapper = {"strace",
                      "-I1",
                      "-ff",
                      "-qq",
                      "--seccomp-bpf",
                      "-y",
                      "-s",
                      "4096",
                      "-o",
                      (traces / "call").string(),
                      "-e",
                      "trace=open,openat,creat,mkdir,mkdirat,rename,renameat,renameat2,link,"
                      "linkat,symlink,symlinkat,connect,bind,sendto,sendmsg,sendmmsg",
                      "setpriv",
                      "--pdeathsig",
                      "KILL"};
    launch.env = {"TMPDIR=" + tmp.string(),
                  // The user's own wish for usage reports does not switch them on.
                  "ORT_DISABLE_TELEMETRY=0"};
    for (const char* name :
         {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) {
        launch.env.push_back(std::string(name) + "=" + proxy_url);
    }

    Host host(sandbox, {}, std::move(launch));
    ASSERT_TRUE(host.listening()) << sandbox.crash_log();
    ASSERT_EQ(host.ok("open_folder", {{"folder", (sandbox / "music").string()}}), 1);
    const std::int64_t id = host.ok("playlist")["items"][0]["id"];
    separate(host, sandbox, id, "Band - Intro");
    // The separation library sent its first reports some ten seconds after it started, and
    // the status check leaves ten seconds after start: both have had their chance by now.
    std::this_thread::sleep_for(15s);
    host.stop();  // the status is strace's, not the host's

    EXPECT_EQ(entries_of(sandbox.home()), std::vector<std::string>{});
    EXPECT_EQ(entries_of(tmp), std::vector<std::string>{});

    const Footprint footprint = read_traces(traces);
    EXPECT_FALSE(footprint.written.empty()) << "the trace saw nothing: is strace at work?";
    for (const std::string& path : footprint.written) {
        const bool allowed = inside(path, sandbox.data()) || inside(path, sandbox.instruments()) ||
                             path.starts_with("/dev/") || path.starts_with("/proc/");
        EXPECT_TRUE(allowed) << "written outside the program's folders: " << path;
    }
    EXPECT_EQ(footprint.remote, std::set<std::string>{});

    // A status server under ".invalid" (the build's placeholder) is never asked: nothing at
    // all goes through the proxy. A real one is, and nothing else.
    const std::string server_host = host_of(SONTERRA_STATUS_SERVER);
    const bool placeholder = server_host.ends_with(".invalid");
    const std::string status_check = "CONNECT " + server_host + ":";
    std::vector<std::string> requests = proxy.requests();
    if (!placeholder) {
        EXPECT_TRUE(std::any_of(requests.begin(), requests.end(),
                                [&](const std::string& r) { return r.starts_with(status_check); }));
    }
    for (const std::string& request : requests) {
        EXPECT_TRUE(!placeholder && request.starts_with(status_check))
            << "a request through the proxy: " << request;
    }
    if (placeholder) {
        EXPECT_NE(sandbox.crash_log().find("a consulta diária não roda"), std::string::npos)
            << sandbox.crash_log();
    }
    // The recorder hears what reaches it, so it would have heard any request.
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(proxy.port());
    ASSERT_EQ(::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string line = "CONNECT probe.invalid:443 HTTP/1.1\r\n";
    ASSERT_EQ(::write(probe, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    ::close(probe);
    EXPECT_TRUE(wait_until([&] { return proxy.requests().size() == requests.size() + 1; }, 10s));
}

}  // namespace
}  // namespace sonterra::host::e2e
