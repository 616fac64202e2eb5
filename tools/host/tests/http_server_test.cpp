/*
 * Exercises the HTTP server end to end over real loopback sockets, writing raw requests byte for
 * byte through test::Client and reading the replies back with test::parse_reply. The fixture
 * starts a server whose handler counts its calls and echoes the parsed method, path, query, body
 * and one header as JSON, so each test can compare what it sent with what the handler saw. The
 * shared calls_ counter lets tests prove that refused or malformed requests never reach the
 * handler. start() must run before port() or server_ are used, because server_ stays empty until
 * then.
 */
#include "host/http_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <thread>

#include "test_client.h"

namespace sonterra::host {
namespace {

using test::Client;
using test::Reply;
using Json = nlohmann::json;

// Echoes what it parsed, so tests see the request as the handler saw it.
class HttpServerTest : public ::testing::Test {
  protected:
    // The handler has three branches. "/throw" raises an exception so the 500 path can be checked.
    // "/stream" writes one line and then polls sink.open() every 10 ms until the server closes the
    // stream, which holds a connection open for the stop test. Any other path echoes the request
    // as JSON.
    void start(ServerOptions options = {}) {
        auto server = HttpServer::start(options, [this](const Request& r) -> Response {
            ++calls_;
            if (r.path == "/throw") throw std::runtime_error("boom");
            if (r.path == "/stream") {
                Response s;
                s.content_type = "text/plain";
                s.stream = [](StreamSink& sink) {
                    sink.write("first\n");
                    while (sink.open()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
                };
                return s;
            }
            // header() returns null when the header is absent, and the echo then sends "". Tests
            // therefore cannot tell an absent x-test header from an empty one.
            const std::string* h = r.header("x-test");
            return Response::json(200, Json{{"method", r.method},
                                            {"path", r.path},
                                            {"query", r.query},
                                            {"body", r.body},
                                            {"x_test", h ? *h : ""}}
                                           .dump());
        });
        ASSERT_TRUE(server.has_value()) << server.error();
        server_ = std::move(*server);
    }

    std::uint16_t port() const { return server_->port(); }

    // This is atomic because the handler runs on the server's threads while the test body reads
    // the count.
    std::atomic<int> calls_{0};
    std::unique_ptr<HttpServer> server_;
};

// The path is percent-decoded ("%20" becomes a space) but the query is passed through raw. The
// header name "x-TEST" is matched without regard to case, and its value loses the spaces and the
// tab on both ends. Because the request asked for "Connection: close", the server must echo that
// header and then close its side.
TEST_F(HttpServerTest, ParsesTheRequestAsSent) {
    start();
    Client c(port());
    const std::string body = "{\"a\": \"b\"}";
    c.send(
        "POST /some%20where/x?k=v%20w HTTP/1.1\r\nHost: x\r\nx-TEST:   spaced value \t\r\n"
        "Content-Length: " +
        std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    const Reply r = test::parse_reply(c.read_all());
    ASSERT_EQ(r.status, 200);
    const Json j = Json::parse(r.body);
    EXPECT_EQ(j["method"], "POST");
    EXPECT_EQ(j["path"], "/some where/x");
    EXPECT_EQ(j["query"], "k=v%20w");
    EXPECT_EQ(j["body"], body);
    EXPECT_EQ(j["x_test"], "spaced value");
    EXPECT_EQ(r.header("connection"), "close");
    EXPECT_TRUE(c.closed_by_peer());
}

TEST_F(HttpServerTest, KeepsConnectionsAliveAndAnswersPipelinedRequestsInOrder) {
    start();
    Client c(port());
    // Two requests in one write, the second with a body, then a third after the answers.
    c.send(
        "GET /one HTTP/1.1\r\nHost: x\r\n\r\nPOST /two HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc");
    // This waits until two whole responses are buffered. complete_response_size gives the length
    // of the first one, and the same call on the remainder checks whether the second one is
    // complete too.
    std::string data = c.read_until([](std::string_view d) {
        const std::size_t first = test::complete_response_size(d);
        return first > 0 && test::complete_response_size(d.substr(first)) > 0;
    });
    const std::size_t first = test::complete_response_size(data);
    ASSERT_GT(first, 0u);
    EXPECT_EQ(Json::parse(test::parse_reply(data.substr(0, first)).body)["path"], "/one");
    const Json second = Json::parse(test::parse_reply(data.substr(first)).body);
    EXPECT_EQ(second["path"], "/two");
    EXPECT_EQ(second["body"], "abc");

    // The buffer is cleared so that read_all below holds only the third response.
    c.clear();
    c.send("GET /three HTTP/1.1\r\nConnection: close\r\n\r\n");
    const Reply third = test::parse_reply(c.read_all());
    EXPECT_EQ(Json::parse(third.body)["path"], "/three");
    // Three calls prove that each pipelined request reached the handler exactly once.
    EXPECT_EQ(calls_.load(), 3);
}

// HTTP/1.0 closes after each answer by default. With "Connection: keep-alive" the server echoes
// that header and keeps the socket open. The next request, sent without the header, closes it
// again.
TEST_F(HttpServerTest, Http10ClosesUnlessAskedToKeepAlive) {
    start();
    {
        Client c(port());
        c.send("GET /a HTTP/1.0\r\n\r\n");
        EXPECT_TRUE(c.closed_by_peer());
        // parse_reply only accepts "HTTP/1.1 " status lines, so this 200 also shows that the
        // server answers a 1.0 request with a 1.1 status line.
        EXPECT_EQ(test::parse_reply(c.buffer()).status, 200);
    }
    {
        Client c(port());
        c.send("GET /a HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
        c.read_until([](std::string_view d) { return test::complete_response_size(d) > 0; });
        EXPECT_EQ(test::parse_reply(c.buffer()).header("connection"), "keep-alive");
        c.clear();
        c.send("GET /b HTTP/1.0\r\n\r\n");
        EXPECT_TRUE(c.closed_by_peer());
        EXPECT_EQ(Json::parse(test::parse_reply(c.buffer()).body)["path"], "/b");
    }
}

// The interim "100 Continue" must arrive before any body byte is sent. The test waits for that
// exact head, and only then writes the five body bytes that Content-Length announced.
TEST_F(HttpServerTest, AnswersExpectContinueBeforeTheBody) {
    start();
    Client c(port());
    c.send("POST /x HTTP/1.1\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n");
    const std::string interim =
        c.read_until([](std::string_view d) { return d.find("\r\n\r\n") != d.npos; });
    EXPECT_EQ(interim, "HTTP/1.1 100 Continue\r\n\r\n");
    c.clear();
    c.send("hello");
    c.read_until([](std::string_view d) { return test::complete_response_size(d) > 0; });
    EXPECT_EQ(Json::parse(test::parse_reply(c.buffer()).body)["body"], "hello");
}

// Content-Length is not "0", yet the raw bytes end at the blank line, so a HEAD reply announces a
// length but carries no body.
TEST_F(HttpServerTest, HeadAnswersWithoutABody) {
    start();
    Client c(port());
    c.send("HEAD /x HTTP/1.1\r\nConnection: close\r\n\r\n");
    const std::string raw = c.read_all();
    const Reply r = test::parse_reply(raw);
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.header("content-length"), "0");
    EXPECT_TRUE(raw.ends_with("\r\n\r\n"));
}

// Each case must get its status and a close. Only "body at the cap" (exactly 1000 bytes) reaches
// the handler, hence one call. A Content-Length of 2^64-1 still fits in 64 bits, so it is refused
// as too large (413) before any body arrives. A head over 2000 bytes gets 431 even without its
// terminating blank line, and 11 headers exceed the cap of 10.
TEST_F(HttpServerTest, LimitsOfHeadAndBody) {
    ServerOptions options;
    options.max_body_bytes = 1000;
    options.max_header_bytes = 2000;
    options.max_headers = 10;
    start(options);

    struct Case {
        const char* name;
        std::string request;
        int status;
    };
    const std::string at_cap(1000, 'x');
    const Case cases[] = {
        {"body at the cap",
         "POST /b HTTP/1.1\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n" + at_cap, 200},
        {"body over the cap", "POST /b HTTP/1.1\r\nContent-Length: 1001\r\n\r\n" + at_cap + "x",
         413},
        {"huge announced body", "POST /b HTTP/1.1\r\nContent-Length: 18446744073709551615\r\n\r\n",
         413},
        {"head over the cap", "GET /h HTTP/1.1\r\nX-Big: " + std::string(3000, 'h') + "\r\n\r\n",
         431},
        {"head over the cap without an end", "GET /h HTTP/1.1\r\nX-Big: " + std::string(5000, 'h'),
         431},
        {"too many headers",
         [] {
             // This builds a request line plus 11 headers, "X-0: v" through "X-10: v", one more
             // than max_headers.
             std::string r = "GET /h HTTP/1.1\r\n";
             for (int i = 0; i < 11; ++i) r += "X-" + std::to_string(i) + ": v\r\n";
             return r + "\r\n";
         }(),
         431},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Client client(port());
        client.send(c.request);
        // closed_by_peer reads everything up to the close into the buffer, so the status can be
        // parsed after it.
        const bool closed = client.closed_by_peer();
        EXPECT_TRUE(closed);
        EXPECT_EQ(test::parse_reply(client.buffer()).status, c.status);
    }
    EXPECT_EQ(calls_.load(), 1);
}

TEST_F(HttpServerTest, MalformedRequestsAreRefusedAndNeverReachTheHandler) {
    start();
    struct Case {
        const char* name;
        std::string request;
        int status;
    };
    // The "NUL in method" case passes its length (18) explicitly, because a char* constructor
    // would stop at the embedded NUL. A Content-Length too large for 64 bits is a 400 here, unlike
    // the representable but oversized one above, which is a 413. Unsupported features get their
    // own codes: 505 for the version, 501 for chunked bodies, 417 for an unknown Expect.
    const Case cases[] = {
        {"no request line", "GARBAGE\r\n\r\n", 400},
        {"extra field", "GET / HTTP/1.1 extra\r\n\r\n", 400},
        {"double space", "GET  / HTTP/1.1\r\n\r\n", 400},
        {"target without slash", "GET noslash HTTP/1.1\r\n\r\n", 400},
        {"absolute target", "GET http://evil/ HTTP/1.1\r\n\r\n", 400},
        {"unknown version", "GET / HTTP/2.0\r\n\r\n", 505},
        {"not http", "GET / FTP/1.0\r\n\r\n", 400},
        {"bad escape", "GET /%zz HTTP/1.1\r\n\r\n", 400},
        {"cut escape", "GET /a%2 HTTP/1.1\r\n\r\n", 400},
        {"escaped NUL", "GET /a%00b HTTP/1.1\r\n\r\n", 400},
        {"raw byte in target", "GET /\xff HTTP/1.1\r\n\r\n", 400},
        {"NUL in method", std::string("G\0T / HTTP/1.1\r\n\r\n", 18), 400},
        {"negative length", "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400},
        {"length with junk", "POST / HTTP/1.1\r\nContent-Length: 12abc\r\n\r\n", 400},
        {"overflowing length",
         "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999999\r\n\r\n", 400},
        {"conflicting lengths",
         "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", 400},
        {"chunked body", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 501},
        {"space in a header name", "GET / HTTP/1.1\r\nBad Header: x\r\n\r\n", 400},
        {"header without colon", "GET / HTTP/1.1\r\nNoColon\r\n\r\n", 400},
        {"folded header", "GET / HTTP/1.1\r\nX-A: a\r\n folded\r\n\r\n", 400},
        {"control byte in a value", "GET / HTTP/1.1\r\nX-A: a\x01z\r\n\r\n", 400},
        {"bare CR in a value", "GET / HTTP/1.1\r\nX-A: a\rInjected: 1\r\n\r\n", 400},
        {"unknown expectation", "GET / HTTP/1.1\r\nExpect: magic\r\n\r\n", 417},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Client client(port());
        client.send(c.request);
        EXPECT_TRUE(client.closed_by_peer());
        EXPECT_EQ(test::parse_reply(client.buffer()).status, c.status);
    }
    // Every case was answered without calling the handler, and the fresh request below shows the
    // server is still serving.
    EXPECT_EQ(calls_.load(), 0);
    // Still serving.
    EXPECT_EQ(test::request(port(), "GET", "/ok").status, 200);
}

TEST_F(HttpServerTest, SurvivesRandomBytes) {
    ServerOptions options;
    options.read_timeout = std::chrono::seconds(2);
    start(options);
    // A fixed seed makes every round reproducible.
    std::mt19937 rng(12345);
    const std::string alphabet = "GET POST/ HTTP/1.1\r\n:%0aZ\x00\xff{}Content-Length: 9";
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        const std::size_t length = std::uniform_int_distribution<std::size_t>(0, 3000)(rng);
        std::string bytes(length, '\0');
        // Even rounds draw bytes from the alphabet; odd rounds draw any byte from 0 to 255.
        const bool from_alphabet = round % 2 == 0;  // half near-HTTP, half uniform noise
        for (char& b : bytes) {
            b = from_alphabet ? alphabet[std::uniform_int_distribution<std::size_t>(
                                    0, alphabet.size() - 1)(rng)]
                              : static_cast<char>(std::uniform_int_distribution<int>(0, 255)(rng));
        }
        Client client(port());
        client.send(bytes);
        // Our side is done: the server sees end of file wherever its parse stands.
        client.shutdown_write();
        // The server's 2 s read timeout limits how long it waits on an unfinished parse, while the
        // client allows 10 s for the close.
        ASSERT_TRUE(client.closed_by_peer(std::chrono::seconds(10)));
        const int status = test::parse_reply(client.buffer()).status;
        // Status 0 is allowed because the server may close without a parsable reply, for example
        // on empty input. Otherwise the status must be 200 or an error from 400 to 505.
        EXPECT_TRUE(status == 0 || status == 200 || (status >= 400 && status <= 505)) << status;
    }
    EXPECT_EQ(test::request(port(), "GET", "/ok").status, 200);
}

// The head never reaches its blank line, so after 300 ms without progress the server must answer
// 408 and close.
TEST_F(HttpServerTest, AClientThatStallsIsTimedOut) {
    ServerOptions options;
    options.read_timeout = std::chrono::milliseconds(300);
    start(options);
    Client c(port());
    c.send("GET /slow HTTP/1.1\r\nHost: x\r\n");
    EXPECT_TRUE(c.closed_by_peer());
    EXPECT_EQ(test::parse_reply(c.buffer()).status, 408);
}

TEST_F(HttpServerTest, RefusesConnectionsBeyondTheLimit) {
    ServerOptions options;
    options.max_connections = 2;
    start(options);
    Client a(port());
    Client b(port());
    // Both are accepted (and held) before the third: answering proves it.
    a.send("GET /a HTTP/1.1\r\n\r\n");
    b.send("GET /b HTTP/1.1\r\n\r\n");
    a.read_until([](std::string_view d) { return test::complete_response_size(d) > 0; });
    b.read_until([](std::string_view d) { return test::complete_response_size(d) > 0; });
    Client third(port());
    EXPECT_TRUE(third.closed_by_peer());
    EXPECT_EQ(test::parse_reply(third.buffer()).status, 503);
}

// The exception becomes a 500, and the following request shows the server survived it.
TEST_F(HttpServerTest, AThrowingHandlerAnswers500) {
    start();
    EXPECT_EQ(test::request(port(), "GET", "/throw").status, 500);
    EXPECT_EQ(test::request(port(), "GET", "/ok").status, 200);
}

// A streamed response has no Content-Length (header() returns "" when absent), so its body runs to
// the buffer's end. stop() runs on another thread and is bounded at 10 s, so a hang fails the test
// instead of blocking it. Afterwards both the streaming and the idle keep-alive connection must
// read end of file.
TEST_F(HttpServerTest, StopEndsStreamsAndIdleConnections) {
    start();
    Client stream(port());
    stream.send("GET /stream HTTP/1.1\r\n\r\n");
    stream.read_until([](std::string_view d) { return d.find("first\n") != d.npos; });
    const Reply head = test::parse_reply(stream.buffer());
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("content-length"), "");
    Client idle(port());
    idle.send("GET /a HTTP/1.1\r\n\r\n");
    idle.read_until([](std::string_view d) { return test::complete_response_size(d) > 0; });

    auto stopped = std::async(std::launch::async, [this] { server_->stop(); });
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(stream.closed_by_peer());
    EXPECT_TRUE(idle.closed_by_peer());
}

TEST(HttpServer, ListensOnLoopbackOnly) {
    auto server = HttpServer::start({}, [](const Request&) { return Response::text(200, "x"); });
    ASSERT_TRUE(server.has_value());
    const std::uint16_t port = (*server)->port();

    // The kernel's table of TCP sockets: the listening one has 127.0.0.1 as its address.
    std::ifstream table("/proc/net/tcp");
    ASSERT_TRUE(table.good());
    std::string line;
    // This skips the column-title line.
    std::getline(table, line);
    char wanted[16];
    // The port is printed as four uppercase hex digits after a colon, for example 8080 gives
    // ":1F90", matching the end of the local address field.
    std::snprintf(wanted, sizeof wanted, ":%04X", port);
    int listening = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (state != "0A" || !local.ends_with(wanted)) continue;  // 0A: LISTEN
        ++listening;
        EXPECT_EQ(local.substr(0, 8), "0100007F") << local;
    }
    // Exactly one listening IPv4 socket must have this port.
    EXPECT_EQ(listening, 1);

    // And a busy port is an error that names it.
    ServerOptions same;
    same.port = port;
    auto clash = HttpServer::start(same, [](const Request&) { return Response::text(200, ""); });
    ASSERT_FALSE(clash.has_value());
    // The error text must name the address and port that could not be bound.
    EXPECT_NE(clash.error().find("127.0.0.1:" + std::to_string(port)), std::string::npos);
}

}  // namespace
}  // namespace sonterra::host
