#include "host/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <list>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "core/file.h"
#include "core/text.h"

namespace sonterra::host {

namespace {

// Builds "what: reason" from the current errno, so it must be called before anything else can
// change errno.
std::string errno_text(std::string_view what) {
    return std::string(what).append(": ").append(std::strerror(errno));
}

// RFC 9110 token characters, for methods and header names.
bool is_tchar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view s) {
    // An empty string is not a token, so an empty method or header name is refused.
    return !s.empty() && std::all_of(s.begin(), s.end(), is_tchar);
}

// Strips only spaces and tabs, the whitespace allowed around header values and list items; CR has
// already been removed by the caller.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Gives 0 to 15 for a hex digit of either case and -1 for anything else, which the caller treats
// as malformed.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Turns each %XY into the byte 0xXY, so "/a%20b" becomes "/a b"; '+' is left as it is. Returns
// nullopt when a '%' lacks two hex digits after it, or when it decodes to a NUL byte, so a decoded
// path never holds an embedded zero.
std::optional<std::string> percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out.push_back(s[i]);
            continue;
        }
        // Both following characters must exist: for "/x%4" the '%' sits at index 2 of 4, 2 + 2 >=
        // 4, and the whole decode fails.
        if (i + 2 >= s.size()) return std::nullopt;
        const int hi = hex_value(s[i + 1]);
        const int lo = hex_value(s[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        const char c = static_cast<char>(hi * 16 + lo);
        if (c == '\0') return std::nullopt;
        out.push_back(c);
        // Skips the two hex digits; the loop's ++i then moves past the last of the three
        // characters.
        i += 2;
    }
    return out;
}

// Loops because send may write only part of the bytes. MSG_NOSIGNAL turns a write to a closed peer
// into an EPIPE error rather than SIGPIPE. Any other failure, including the send timeout set on
// accepted sockets, gives false with an unknown part already sent.
bool send_all(int fd, std::string_view bytes, int flags = 0) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | flags);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// One accepted socket and the thread serving it. The thread sets done as its last act. The
// Connection owns the descriptor, which closes only when reap destroys it after the join.
struct Connection {
    core::UniqueFd fd;
    std::thread thread;
    std::atomic<bool> done{false};
};

}  // namespace

// Everything the server threads share. The acceptor and connection threads hold raw pointers into
// it, so it must outlive them all; stop joins every thread before the destructor frees it.
struct HttpServer::State {
    ServerOptions options;
    Handler handler;
    core::UniqueFd listener;
    // The wake pipe acts as a broadcast. stop writes one byte and nobody reads it, so the read end
    // stays readable and every poll on it wakes, in the acceptor and in every Reader.
    core::UniqueFd wake_read;
    core::UniqueFd wake_write;
    // The bound port, read back with getsockname so it is the real one when options.port is 0.
    std::uint16_t port = 0;
    // Set only by stop; read by the acceptor, by serve between requests, and by SocketSink on
    // every call.
    std::atomic<bool> stopping{false};
    std::thread acceptor;

    std::mutex mutex;  // guards connections
    std::list<std::unique_ptr<Connection>> connections;

    // Together with stopped, makes stop do its work once, even when called from several threads or
    // again from the destructor.
    std::mutex stop_mutex;
    bool stopped = false;

    void accept_loop();
    void serve(int fd);
    void reap(bool all);
};

namespace {

// Data means bytes were appended; Stopping means the wake pipe fired.
enum class ReadStatus { Data, Eof, Timeout, Stopping, Error };

// Reads from a connection with a deadline, waking at once when the server stops.
class Reader {
  public:
    Reader(int fd, int wake_fd) : fd_(fd), wake_fd_(wake_fd) {}

    // Polls the socket and the wake pipe together, at most a second at a time, then does one recv
    // of up to 16 KiB and appends it. The pipe is checked before the socket, so stopping wins even
    // when data is waiting. The deadline is absolute, so repeated calls for one request share one
    // budget.
    ReadStatus read_more(std::string& buffer, std::chrono::steady_clock::time_point deadline) {
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // Recomputed before every poll, so a wait cut short by EINTR or by the one-second cap
            // only uses what is left.
            if (left.count() <= 0) return ReadStatus::Timeout;
            pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
            // Caps each wait at one second, which also keeps the millisecond count within int.
            const int r = ::poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 1000)));
            if (r < 0) {
                if (errno == EINTR) continue;
                return ReadStatus::Error;
            }
            if (fds[1].revents != 0) return ReadStatus::Stopping;
            if (r == 0) continue;
            char chunk[16 * 1024];
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n < 0) {
                // EAGAIN after a readiness report just goes back to polling.
                if (errno == EINTR || errno == EAGAIN) continue;
                return ReadStatus::Error;
            }
            if (n == 0) return ReadStatus::Eof;
            buffer.append(chunk, static_cast<std::size_t>(n));
            return ReadStatus::Data;
        }
    }

  private:
    int fd_;
    int wake_fd_;
};

// The StreamSink given to a streaming response. Once broken it stays broken, and every call fails
// as soon as the server is stopping.
class SocketSink final : public StreamSink {
  public:
    SocketSink(int fd, const std::atomic<bool>& stopping) : fd_(fd), stopping_(stopping) {}

    bool write(std::string_view bytes) override {
        if (broken_ || stopping_.load()) return false;
        if (!send_all(fd_, bytes)) broken_ = true;
        return !broken_;
    }

    // Checks without blocking whether the peer is still there. A hang-up or error flag marks the
    // sink broken, and so does a readable socket whose peeked recv returns 0, an orderly close.
    // Peeking leaves any bytes the client sent unread. A poll that reports nothing keeps the sink
    // open.
    bool open() override {
        if (broken_ || stopping_.load()) return false;
        pollfd p{fd_, POLLIN | POLLRDHUP, 0};
        if (::poll(&p, 1, 0) > 0) {
            if ((p.revents & (POLLHUP | POLLERR | POLLRDHUP | POLLNVAL)) != 0) {
                broken_ = true;
            } else if ((p.revents & POLLIN) != 0) {
                char c;
                const ssize_t n = ::recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT);
                if (n == 0) broken_ = true;
            }
        }
        return !broken_;
    }

  private:
    int fd_;
    const std::atomic<bool>& stopping_;
    bool broken_ = false;
};

// Where the head ends (after its blank line), or npos. Bare LF line ends are accepted.
std::size_t find_head_end(std::string_view buffer) {
    // At each LF, checks whether the next line is empty: "\n\n" returns the index after it,
    // "\n\r\n" the index after that. For "GET / HTTP/1.1\r\n\r\nbody", the LF at 15 is followed by
    // "\r\n" at 16 and 17, so the head ends at 18, where the body starts.
    for (std::size_t pos = buffer.find('\n'); pos != std::string_view::npos;
         pos = buffer.find('\n', pos + 1)) {
        if (pos + 1 < buffer.size() && buffer[pos + 1] == '\n') return pos + 2;
        if (pos + 2 < buffer.size() && buffer[pos + 1] == '\r' && buffer[pos + 2] == '\n') {
            return pos + 3;
        }
    }
    return std::string_view::npos;
}

// The parsed request plus what serve needs to read the body and choose keep-alive; content_length
// is 0 when no Content-Length came.
struct Head {
    Request request;
    bool http10 = false;
    std::size_t content_length = 0;
    bool expect_continue = false;
};

// An HTTP status and a text, sent as the error response just before the connection closes.
struct HeadError {
    int status;
    std::string text;
};

// Splits the head at LF, dropping a trailing CR, up to the first empty line. The request line
// needs three parts: a token method, a target of visible ASCII starting with '/', and HTTP/1.0 or
// HTTP/1.1. Header names must be tokens, and values free of control characters other than tab.
// Every header, checked ones included, is kept in order.
Result<Head, HeadError> parse_head(std::string_view text, const ServerOptions& options) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) break;
        lines.push_back(line);
    }
    if (lines.empty()) return fail(HeadError{400, "empty request"});

    Head head;
    Request& req = head.request;
    const std::string_view first = lines.front();
    const std::size_t sp1 = first.find(' ');
    const std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : first.find(' ', sp1 + 1);
    // Exactly two spaces are allowed, and a third fails here. "GET  / HTTP/1.1", with a double
    // space, passes this check but leaves the target empty, so it is refused below.
    if (sp2 == std::string_view::npos || first.find(' ', sp2 + 1) != std::string_view::npos) {
        return fail(HeadError{400, "malformed request line"});
    }
    const std::string_view method = first.substr(0, sp1);
    const std::string_view target = first.substr(sp1 + 1, sp2 - sp1 - 1);
    const std::string_view version = first.substr(sp2 + 1);
    if (!is_token(method)) return fail(HeadError{400, "malformed method"});
    if (target.empty() || target.front() != '/' ||
        !std::all_of(target.begin(), target.end(), [](char c) { return c > 0x20 && c < 0x7f; })) {
        return fail(HeadError{400, "malformed target"});
    }
    if (version == "HTTP/1.0") {
        head.http10 = true;
    } else if (version != "HTTP/1.1") {
        // A well-formed "HTTP/x.y" of another version gets 505, and anything else 400; "HTTP/2.0"
        // has size 8 and gets 505, while "HTTP/2" gets 400.
        if (version.size() == 8 && version.substr(0, 5) == "HTTP/") {
            return fail(HeadError{505, "only HTTP/1.0 and HTTP/1.1"});
        }
        return fail(HeadError{400, "malformed version"});
    }
    req.method = method;
    req.target = target;
    // Splits on a literal '?' before decoding, so an encoded "%3F" stays part of the path, and the
    // query stays raw.
    const std::size_t q = target.find('?');
    const std::string_view raw_path = target.substr(0, q);
    if (q != std::string_view::npos) req.query = target.substr(q + 1);
    auto path = percent_decode(raw_path);
    if (!path) return fail(HeadError{400, "malformed path"});
    req.path = std::move(*path);

    // lines includes the request line, hence the - 1; lines is known to be non-empty here, so this
    // cannot underflow.
    if (lines.size() - 1 > options.max_headers) return fail(HeadError{431, "too many headers"});
    std::optional<std::size_t> length;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || !is_token(line.substr(0, colon))) {
            return fail(HeadError{400, "malformed header"});
        }
        const std::string_view value = trim(line.substr(colon + 1));
        for (const char c : value) {
            const auto u = static_cast<unsigned char>(c);
            if ((u < 0x20 && c != '\t') || u == 0x7f) {
                return fail(HeadError{400, "control character in a header"});
            }
        }
        const std::string_view name = line.substr(0, colon);
        if (core::equals_ignoring_ascii_case(name, "content-length")) {
            std::size_t n = 0;
            // With the end check, accepts only a run of decimal digits that fits in size_t; "12a",
            // "-1" and an overflowing value are refused.
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
            if (value.empty() || ec != std::errc() || end != value.data() + value.size()) {
                return fail(HeadError{400, "malformed Content-Length"});
            }
            // Repeated Content-Length headers are allowed only when they carry the same value.
            if (length && *length != n) return fail(HeadError{400, "conflicting Content-Length"});
            length = n;
        } else if (core::equals_ignoring_ascii_case(name, "transfer-encoding")) {
            // Any Transfer-Encoding, chunked included, is refused, so a body's length always comes
            // from Content-Length alone.
            return fail(HeadError{501, "request bodies must carry a Content-Length"});
        } else if (core::equals_ignoring_ascii_case(name, "expect")) {
            // Compares the whole value case-insensitively; "100-continue" in any case passes, and
            // anything else gets 417.
            if (!core::equals_ignoring_ascii_case(value, "100-continue"))
                return fail(HeadError{417, "unknown expectation"});
            head.expect_continue = true;
        }
        req.headers.emplace_back(std::string(name), std::string(value));
    }
    // No Content-Length means an empty body.
    head.content_length = length.value_or(0);
    if (head.content_length > options.max_body_bytes) {
        return fail(HeadError{413, "request body too large"});
    }
    return head;
}

// HTTP/1.1 stays open unless a Connection option says close. HTTP/1.0 stays open only when it
// lists keep-alive and not close. For "Connection: Keep-Alive, close" on 1.0, close wins and the
// result is false.
bool wants_keep_alive(const Head& head) {
    const std::string* connection = head.request.header("connection");
    if (connection == nullptr) return !head.http10;
    // The header is a comma-separated list of options.
    std::string_view rest = *connection;
    bool close = false;
    bool keep = false;
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        const std::string_view item = trim(rest.substr(0, comma));
        close = close || core::equals_ignoring_ascii_case(item, "close");
        keep = keep || core::equals_ignoring_ascii_case(item, "keep-alive");
        rest.remove_prefix(comma == std::string_view::npos ? rest.size() : comma + 1);
    }
    if (close) return false;
    return head.http10 ? keep : true;
}

// Always writes an HTTP/1.1 status line, even to a 1.0 client. The order is Content-Type, the
// response's own headers as given, Content-Length when with_length holds, then Connection. The
// length is the body size even when serve leaves the body out for HEAD.
std::string serialise_head(const Response& response, bool keep_alive, bool with_length) {
    std::string out = "HTTP/1.1 ";
    out.append(std::to_string(response.status)).append(" ");
    out.append(status_text(response.status)).append("\r\n");
    if (!response.content_type.empty()) {
        out.append("Content-Type: ").append(response.content_type).append("\r\n");
    }
    for (const auto& [name, value] : response.headers) {
        out.append(name).append(": ").append(value).append("\r\n");
    }
    if (with_length) {
        out.append("Content-Length: ").append(std::to_string(response.body.size())).append("\r\n");
    }
    // The timeout=5 here is fixed text; it is not derived from options.read_timeout.
    out.append(keep_alive ? "Connection: keep-alive\r\nKeep-Alive: timeout=5\r\n"
                          : "Connection: close\r\n");
    out.append("\r\n");
    return out;
}

// Sends a plain-text error with Connection: close. A send failure is ignored because every caller
// returns right after, ending the connection.
void send_error(int fd, int status, std::string_view text) {
    Response r = Response::text(status, std::string(text).append("\n"));
    send_all(fd, serialise_head(r, false, true) + r.body);
}

}  // namespace

// Linear search where the first match wins, so a repeated header yields its first value.
const std::string* Request::header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
        if (core::equals_ignoring_ascii_case(n, name)) return &v;
    }
    return nullptr;
}

Response Response::text(int status, std::string body) {
    Response r;
    r.status = status;
    r.content_type = "text/plain; charset=utf-8";
    r.body = std::move(body);
    return r;
}

Response Response::json(int status, std::string body) {
    Response r;
    r.status = status;
    r.content_type = "application/json";
    r.body = std::move(body);
    return r;
}

// A code not listed still goes out with its number and the phrase "Unknown".
std::string_view status_text(int status) {
    switch (status) {
        case 100:
            return "Continue";
        case 200:
            return "OK";
        case 204:
            return "No Content";
        case 400:
            return "Bad Request";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 408:
            return "Request Timeout";
        case 413:
            return "Content Too Large";
        case 417:
            return "Expectation Failed";
        case 431:
            return "Request Header Fields Too Large";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 503:
            return "Service Unavailable";
        case 505:
            return "HTTP Version Not Supported";
        default:
            return "Unknown";
    }
}

// Handles requests on one socket in turn until an error, a timeout, a request asking to close, a
// streaming answer, or stop. buffer carries bytes past one request into the next, so pipelined
// requests are parsed without another read. Each request gets one deadline, read_timeout from when
// the loop starts waiting for it, covering head and body together.
void HttpServer::State::serve(int fd) {
    Reader reader(fd, wake_read.get());
    std::string buffer;
    for (;;) {
        if (stopping.load()) return;
        const auto deadline = std::chrono::steady_clock::now() + options.read_timeout;

        // The head. Blank lines before a request line are skipped, as clients may send them.
        std::size_t head_end;
        for (;;) {
            // Drops leading CR and LF before the request line. A buffer of only newlines is
            // emptied, so an idle connection timing out is not mistaken for a partial request.
            const std::size_t lead = buffer.find_first_not_of("\r\n");
            buffer.erase(0, lead == std::string::npos ? buffer.size() : lead);
            head_end = find_head_end(buffer);
            if (head_end != std::string::npos) break;
            // Checked before each read, so the buffer can pass max_header_bytes by at most one 16
            // KiB chunk before the 431.
            if (buffer.size() > options.max_header_bytes) {
                send_error(fd, 431, "request head too large");
                return;
            }
            const ReadStatus s = reader.read_more(buffer, deadline);
            if (s == ReadStatus::Data) continue;
            // Only a timeout with a partial request gets a 408; an idle timeout, EOF, stop or an
            // error just closes.
            if (s == ReadStatus::Timeout && !buffer.empty()) send_error(fd, 408, "request timeout");
            return;
        }
        // A head can be found in a buffer that grew past the limit in its last read, so its end is
        // checked again.
        if (head_end > options.max_header_bytes) {
            send_error(fd, 431, "request head too large");
            return;
        }
        auto head = parse_head(std::string_view(buffer).substr(0, head_end), options);
        if (!head) {
            send_error(fd, head.error().status, head.error().text);
            return;
        }
        // Whatever follows the head stays in buffer as the start of the body or of the next
        // request.
        buffer.erase(0, head_end);

        // The body.
        if (head->expect_continue && buffer.size() < head->content_length) {
            if (!send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n")) return;
        }
        while (buffer.size() < head->content_length) {
            const ReadStatus s = reader.read_more(buffer, deadline);
            if (s == ReadStatus::Data) continue;
            if (s == ReadStatus::Timeout) send_error(fd, 408, "request timeout");
            return;
        }
        // Bytes beyond content_length stay in buffer for the next request on this connection.
        head->request.body = buffer.substr(0, head->content_length);
        buffer.erase(0, head->content_length);

        Response response;
        try {
            response = handler(head->request);
        } catch (...) {
            response = Response::text(500, "internal error\n");
        }
        // An answer made while the server stops still goes out, as the connection's last.
        const bool keep_alive = wants_keep_alive(*head) && !stopping.load();

        // A streaming answer goes out without a length and with Connection: close, so the stream
        // ends when the socket closes. serve returns after it whatever the stream did, and an
        // exception thrown by the stream is swallowed.
        if (response.stream) {
            if (!send_all(fd, serialise_head(response, false, false))) return;
            SocketSink sink(fd, stopping);
            try {
                response.stream(sink);
            } catch (...) {
            }
            return;
        }
        std::string out = serialise_head(response, keep_alive, true);
        // HEAD gets the head, with the body's length, but no body.
        if (head->request.method != "HEAD") out += response.body;
        if (!send_all(fd, out) || !keep_alive) return;
    }
}

// Moves connections out of the list under the mutex and joins their threads after releasing it, so
// no join runs with the lock held. With all false, only threads that set done are taken, and their
// joins return at once. Destroying each Connection closes its descriptor.
void HttpServer::State::reap(bool all) {
    std::list<std::unique_ptr<Connection>> finished;
    {
        std::lock_guard lock(mutex);
        for (auto it = connections.begin(); it != connections.end();) {
            if (all || (*it)->done.load()) {
                finished.push_back(std::move(*it));
                it = connections.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& c : finished) {
        if (c->thread.joinable()) c->thread.join();
    }
}

void HttpServer::State::accept_loop() {
    while (!stopping.load()) {
        pollfd fds[2] = {{listener.get(), POLLIN, 0}, {wake_read.get(), POLLIN, 0}};
        // The 500 ms timeout lets finished connections be reaped even when no one connects.
        const int r = ::poll(fds, 2, 500);
        reap(false);
        // A poll failure other than EINTR ends the acceptor; the listener stays open until stop
        // closes it.
        if (r < 0 && errno != EINTR) return;
        // When the wake pipe fires, the loop goes back to its condition and sees stopping.
        if (r <= 0 || fds[1].revents != 0) continue;
        core::UniqueFd fd(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        // A failed accept is passed over and retried on the next round.
        if (fd.get() < 0) continue;
        int one = 1;
        ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // A peer that never reads cannot hold a writer forever.
        timeval tv{};
        // read_timeout is split into seconds and microseconds: 30000 ms gives 30 s and 0 µs, and
        // 1500 ms gives 1 s and 500000 µs.
        tv.tv_sec = static_cast<time_t>(options.read_timeout.count() / 1000);
        tv.tv_usec = static_cast<suseconds_t>((options.read_timeout.count() % 1000) * 1000);
        ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);

        // Held through the check, the thread start and the push, so reap and stop never see a
        // half-added connection. Finished connections were reaped just above, so the count is
        // mostly live ones.
        std::lock_guard lock(mutex);
        if (connections.size() >= options.max_connections) {
            // Over the limit, the client gets 503, and fd's destructor closes the socket on
            // continue.
            send_error(fd.get(), 503, "too many connections");
            continue;
        }
        auto c = std::make_unique<Connection>();
        c->fd = std::move(fd);
        // The Connection is on the heap, so raw stays valid after c moves into the list. It is
        // listed while mutex is held, so reap cannot miss or free it while its thread runs.
        Connection* raw = c.get();
        try {
            c->thread = std::thread([this, raw] {
                try {
                    serve(raw->fd.get());
                } catch (...) {
                }
                // The descriptor stays open until the connection is reaped, so stop() can
                // never shut down a number that was reused.
                ::shutdown(raw->fd.get(), SHUT_RDWR);
                raw->done.store(true);
            });
        } catch (const std::system_error&) {
            // If the thread cannot start, c and its socket are destroyed on continue.
            send_error(c->fd.get(), 503, "cannot start a connection thread");
            continue;
        }
        connections.push_back(std::move(c));
    }
}

HttpServer::HttpServer(std::unique_ptr<State> state) : state_(std::move(state)) {}

HttpServer::~HttpServer() { stop(); }

std::uint16_t HttpServer::port() const { return state_->port; }

// Sets up in order: pipe, socket, bind to loopback, listen, read back the port, then the acceptor
// thread. On any failure the State and the descriptors it holds are destroyed on return; the
// thread comes last, so none is left running.
Result<std::unique_ptr<HttpServer>, std::string> HttpServer::start(ServerOptions options,
                                                                   Handler handler) {
    auto state = std::make_unique<State>();
    state->options = options;
    state->handler = std::move(handler);

    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return fail(errno_text("pipe"));
    state->wake_read = core::UniqueFd(pipe_fds[0]);
    state->wake_write = core::UniqueFd(pipe_fds[1]);

    state->listener = core::UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (state->listener.get() < 0) return fail(errno_text("socket"));
    int one = 1;
    ::setsockopt(state->listener.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(options.port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(state->listener.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        return fail(errno_text("bind 127.0.0.1:" + std::to_string(options.port)));
    }
    if (::listen(state->listener.get(), 128) != 0) return fail(errno_text("listen"));
    socklen_t len = sizeof addr;
    if (::getsockname(state->listener.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        return fail(errno_text("getsockname"));
    }
    state->port = ntohs(addr.sin_port);

    // The acceptor captures the State, not the HttpServer made afterwards; the State's heap
    // address does not change when the unique_ptr moves.
    State* raw = state.get();
    try {
        state->acceptor = std::thread([raw] { raw->accept_loop(); });
    } catch (const std::system_error& e) {
        return fail(std::string("cannot start the accepting thread: ") + e.what());
    }
    return std::unique_ptr<HttpServer>(new HttpServer(std::move(state)));
}

// Order matters. The flag comes first so loops that check it exit, then the wake byte so every
// poll returns, then the acceptor join so no connection is added while the rest are awaited.
// Connections get one second, checked every 5 ms, to finish on their own before the rest are shut
// down; reap(true) then joins every thread.
void HttpServer::stop() {
    std::lock_guard stop_lock(state_->stop_mutex);
    if (state_->stopped) return;
    state_->stopped = true;
    state_->stopping.store(true);
    const char byte = 1;
    // The byte is never read, so the pipe stays readable for every later poll as well.
    [[maybe_unused]] const ssize_t n = ::write(state_->wake_write.get(), &byte, 1);
    if (state_->acceptor.joinable()) state_->acceptor.join();
    // Readers and streams end at once; a handler that is finishing gets a moment to send its
    // answer before the rest are hung up, which also frees a thread stuck sending to a peer
    // that does not read.
    const auto grace = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (;;) {
        state_->reap(false);
        {
            std::lock_guard lock(state_->mutex);
            if (state_->connections.empty()) break;
            if (std::chrono::steady_clock::now() >= grace) {
                // Uses shutdown, not close, because the descriptors stay owned by their
                // Connections until reaped. shutdown makes blocked recv, send and poll in those
                // threads return.
                for (auto& c : state_->connections) ::shutdown(c->fd.get(), SHUT_RDWR);
                break;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // After the break, threads may still be unwinding; this joins every one that is left.
    state_->reap(true);
    state_->listener = core::UniqueFd();
}

}  // namespace sonterra::host
