// Requests to the test host's HTTP server: any bytes sent to its loopback port. The server
// runs in this process, so that the sanitizers see its connection threads.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "fuzz_support.h"
#include "host/http_server.h"

namespace {

sonterra::host::HttpServer& server() {
    using namespace sonterra::host;
    static const std::unique_ptr<HttpServer> running = [] {
        ServerOptions options;
        options.max_body_bytes = 64 * 1024;
        options.read_timeout = std::chrono::milliseconds(2000);
        auto started = HttpServer::start(options, [](const Request& request) {
            std::string echo = request.method + " " + request.path + "?" + request.query + "\n";
            for (const auto& [name, value] : request.headers) echo += name + ": " + value + "\n";
            if (const std::string* type = request.header("content-type")) echo += *type;
            return Response::text(200, echo + request.body);
        });
        sonterra::fuzz::require(started.has_value(), "the server starts");
        return std::move(*started);
    }();
    return *running;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::uint16_t port = server().port();
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sonterra::fuzz::require(fd >= 0, "a socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sonterra::fuzz::require(
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0,
        "the server accepts");
    std::size_t sent = 0;
    while (sent < size) {
        const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
        if (n <= 0) break;  // the server may hang up on a bad request before it has all
        sent += static_cast<std::size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    // The whole answer, until the server closes: every request ends, whatever was sent.
    char answer[4096];
    while (::recv(fd, answer, sizeof answer, 0) > 0) {
    }
    ::close(fd);
    return 0;
}
