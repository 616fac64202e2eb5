/*
 * Implements the blocking loopback client and the minimal response parsing used by the server
 * tests. A Client owns one socket, an accumulating received_ buffer and a sticky eof_ flag.
 * read_until appends to received_ until a predicate holds, the peer closes or a deadline passes,
 * and read_all and closed_by_peer are both built on it, so bytes from earlier reads stay until
 * clear() is called. parse_reply and complete_response_size understand only HTTP/1.1 status lines
 * and Content-Length framing. request() pairs a fresh Client with parse_reply for one-shot calls.
 */
#include "test_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/text.h"

namespace sonterra::host::test {

namespace {}  // namespace

// Names are compared ignoring ASCII case. With duplicate headers, the first one wins.
std::string Reply::header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
        if (core::equals_ignoring_ascii_case(n, name)) return v;
    }
    return "";
}

// Returns status 0 and nothing else when no blank line exists, or when the status line is not
// HTTP/1.1 or is shorter than 12 characters ("HTTP/1.1 200"). Values lose leading spaces only, and
// lines without a colon are skipped.
Reply parse_reply(std::string_view raw) {
    Reply reply;
    const std::size_t head_end = raw.find("\r\n\r\n");
    if (head_end == std::string_view::npos) return reply;
    std::string_view head = raw.substr(0, head_end);
    std::string_view body = raw.substr(head_end + 4);
    const std::size_t eol = head.find("\r\n");
    const std::string_view status_line = head.substr(0, eol);
    if (!status_line.starts_with("HTTP/1.1 ") || status_line.size() < 12) return reply;
    // The three characters after "HTTP/1.1 " are the status code.
    reply.status = std::atoi(std::string(status_line.substr(9, 3)).c_str());
    head.remove_prefix(eol == std::string_view::npos ? head.size() : eol + 2);
    while (!head.empty()) {
        const std::size_t e = head.find("\r\n");
        const std::string_view line = head.substr(0, e);
        head.remove_prefix(e == std::string_view::npos ? head.size() : e + 2);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        reply.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    const std::string length = reply.header("content-length");
    // substr clamps its count, so Content-Length 3 over "abcdef" yields "abc", while fewer bytes
    // than announced yields whatever arrived.
    if (!length.empty()) body = body.substr(0, std::strtoull(length.c_str(), nullptr, 10));
    reply.body = body;
    return reply;
}

// The head is parsed only for its Content-Length, and a missing one counts as an empty body.
// Example: the blank line ends at byte 40 and Content-Length is 3. With 45 bytes buffered this
// returns 43, leaving 2 bytes of the next response; with 42 bytes buffered it returns 0.
std::size_t complete_response_size(std::string_view data) {
    const std::size_t head_end = data.find("\r\n\r\n");
    if (head_end == std::string_view::npos) return 0;
    const Reply r = parse_reply(data.substr(0, head_end + 4));
    const std::string length = r.header("content-length");
    const std::size_t n = length.empty() ? 0 : std::strtoull(length.c_str(), nullptr, 10);
    if (data.size() < head_end + 4 + n) return 0;
    return head_end + 4 + n;
}

Client::Client(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failed socket or connect records a non-fatal test failure. The Client stays usable as an
    // object, and its reads and sends simply fail.
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        ADD_FAILURE() << "cannot connect to 127.0.0.1:" << port << ": " << std::strerror(errno);
    }
}

Client::~Client() {
    if (fd_ >= 0) ::close(fd_);
}

// Loops over partial sends and retries on EINTR. MSG_NOSIGNAL turns a write to a closed peer into
// an error return instead of SIGPIPE.
bool Client::send(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// This is a half close. The server reads end of file, while the client can still read the answer.
void Client::shutdown_write() { ::shutdown(fd_, SHUT_WR); }

std::string Client::read_until(const std::function<bool(std::string_view)>& done,
                               std::chrono::milliseconds timeout) {
    // The deadline is fixed once, so the timeout bounds the whole call rather than each poll.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!eof_ && !done(received_)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd_, POLLIN, 0};
        // A poll timeout or error loops back to recheck the deadline and the predicate.
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char chunk[16384];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            // A zero-byte recv means the peer closed. eof_ never resets, so later reads return at
            // once.
            eof_ = true;
            break;
        }
        received_.append(chunk, static_cast<std::size_t>(n));
    }
    return received_;
}

std::string Client::read_all(std::chrono::milliseconds timeout) {
    // The predicate is never true, so only the peer's close or the timeout ends the read.
    return read_until([](std::string_view) { return false; }, timeout);
}

bool Client::closed_by_peer(std::chrono::milliseconds timeout) {
    read_all(timeout);
    // On timeout this returns false, but any bytes that arrived are still kept in the buffer.
    return eof_;
}

Reply request(std::uint16_t port, std::string_view method, std::string_view path,
              std::string_view body, std::string_view extra_headers) {
    Client client(port);
    std::string req = std::string(method) + " " + std::string(path) + " HTTP/1.1\r\n";
    req += "Host: 127.0.0.1\r\nConnection: close\r\n";
    req += extra_headers;
    // A POST always gets a Content-Length, even "0", so the server knows the body's end.
    // extra_headers is appended raw, so each of its lines must end in "\r\n".
    if (!body.empty() || method == "POST") {
        req += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\n";
    }
    req += "\r\n";
    req += body;
    client.send(req);
    return parse_reply(client.read_all());
}

}  // namespace sonterra::host::test
