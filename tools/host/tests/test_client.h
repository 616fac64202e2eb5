#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A plain socket client for the host's tests: what goes on the wire is exactly what a test
// writes, and what comes back is read as bytes.
namespace sonterra::host::test {

struct Reply {
    int status = 0;  // 0: no parsable status line
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    std::string header(std::string_view name) const;  // "" when absent
};

// Parses one response whose body runs to the end of `raw` (or to its Content-Length).
Reply parse_reply(std::string_view raw);

class Client {
  public:
    explicit Client(std::uint16_t port);  // connects to 127.0.0.1; fails the test if it cannot
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool send(std::string_view bytes);
    void shutdown_write();
    // Reads until `done(received)` holds, the peer closes, or the timeout passes. Returns
    // everything received so far.
    std::string read_until(const std::function<bool(std::string_view)>& done,
                           std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Reads to the peer's close (or the timeout).
    std::string read_all(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // True when the peer has closed its side (reads return end of file) within the timeout.
    bool closed_by_peer(std::chrono::milliseconds timeout = std::chrono::seconds(10));

    const std::string& buffer() const { return received_; }
    void clear() { received_.clear(); }

  private:
    int fd_ = -1;
    std::string received_;
    bool eof_ = false;
};

// One request on a fresh connection with "Connection: close"; the whole answer.
Reply request(std::uint16_t port, std::string_view method, std::string_view path,
              std::string_view body = {}, std::string_view extra_headers = {});

// One complete response (head and Content-Length body) at the start of `data`, or 0.
std::size_t complete_response_size(std::string_view data);

}  // namespace sonterra::host::test
