#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

// A small HTTP/1.1 server for the test host: loopback only, one thread accepting and one
// thread per connection. It trusts nobody: every request is parsed within fixed limits and a
// malformed one is answered with a 4xx status and the connection closed.
namespace sonterra::host {

using Header = std::pair<std::string, std::string>;

struct Request {
    std::string method;
    std::string target;  // as sent, e.g. "/invoke/play?x=1"
    std::string path;    // percent-decoded, without the query
    std::string query;   // raw, without the '?'
    std::vector<Header> headers;
    std::string body;

    // The first header of that name (case-insensitive), or null.
    const std::string* header(std::string_view name) const;
};

// What a streaming response writes to. Used from the connection's own thread only.
class StreamSink {
  public:
    virtual ~StreamSink() = default;
    // False once the peer is gone or the server is stopping; nothing more can be written.
    virtual bool write(std::string_view bytes) = 0;
    // False when the peer has hung up or the server is stopping.
    virtual bool open() = 0;
};

struct Response {
    int status = 200;
    std::string content_type;  // empty: no Content-Type header
    std::vector<Header> headers;
    std::string body;
    // When set, the headers go out without a length, then this runs on the connection's
    // thread until it returns, and the connection closes (an event stream, say).
    std::function<void(StreamSink&)> stream;

    static Response text(int status, std::string body);
    static Response json(int status, std::string body);
};

// Handlers run on connection threads, several at once; they may block. An exception thrown
// by a handler answers 500.
using Handler = std::function<Response(const Request&)>;

struct ServerOptions {
    std::uint16_t port = 0;  // 0: the system picks a free one
    std::size_t max_header_bytes = 64 * 1024;
    std::size_t max_headers = 100;
    std::size_t max_body_bytes = 16 * 1024 * 1024;
    std::size_t max_connections = 64;
    // A request must arrive whole within this time, and an idle kept-alive connection is
    // closed after it.
    std::chrono::milliseconds read_timeout{30000};
};

// The reason phrase of a status code ("OK", "Not Found", ...).
std::string_view status_text(int status);

class HttpServer {
  public:
    // Binds 127.0.0.1 and starts accepting. The error is a readable text.
    [[nodiscard]] static Result<std::unique_ptr<HttpServer>, std::string> start(
        ServerOptions options, Handler handler);

    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    std::uint16_t port() const;

    // Stops accepting, hangs up every connection (streams see their sink close) and joins
    // every thread. Idempotent; called by the destructor.
    void stop();

    struct State;

  private:
    explicit HttpServer(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace sonterra::host
