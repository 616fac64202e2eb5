#include "host/host_shell.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "host/event_hub.h"
#include "test_client.h"

namespace sonterra::host {
namespace {

using platform::DropEvent;
using platform::Invocation;
using test::Client;
using test::Reply;
using Json = nlohmann::json;

// An upper-case HEAD with an attribute, and a <header> in the body, check that injection finds the
// real head start tag regardless of case and skips look-alikes.
const std::string kPage =
    "<!DOCTYPE html>\n<html lang=\"en\">\n<HEAD data-x=\"1\">\n<meta charset=\"utf-8\">\n"
    "<script src=\"/app.js\"></script>\n</HEAD>\n<body><header>h</header></body>\n</html>\n";
const std::string kScript = "console.log('page');\n";
// Built with an explicit length of 17 so the embedded NUL bytes stay in the string; a plain
// literal would end at the first one.
const std::string kFont("wOF2\0\0\x01\xff\x80 binary", 17);

std::vector<Asset> test_assets() {
    return {
        {"/index.html", "text/html; charset=utf-8", kPage},
        {"/app.js", "text/javascript; charset=utf-8", kScript},
        {"/fontes/RobotoMono.woff2", "font/woff2", kFont},
    };
}

// Json::parse throws on a body that is not JSON, which fails the test.
Json body_json(const Reply& r) { return Json::parse(r.body); }

// Sends no extra headers. The command goes into the path exactly as given, so callers
// percent-encode it themselves.
Reply invoke(std::uint16_t port, std::string_view command, std::string_view body = "{}") {
    return test::request(port, "POST", "/invoke/" + std::string(command), body);
}

// Runs `f` on the shell's main loop and returns its result, for reading what only the main
// loop touches.
template <class F>
auto on_main(HostShell& shell, F f) {
    std::promise<decltype(f())> result;
    shell.post([&] { result.set_value(f()); });
    return result.get_future().get();
}

// Replies given by a test thread after the dispatcher has returned, as async commands do.
class Later {
  public:
    // Joins every started thread, so no late reply is still running once a Later is gone.
    ~Later() {
        for (auto& t : threads_) t.join();
    }
    // The mutex lets the dispatcher on the main loop and test threads add threads at the same
    // time.
    void run(std::function<void()> f) {
        std::lock_guard lock(mutex_);
        threads_.emplace_back(std::move(f));
    }

  private:
    std::mutex mutex_;
    std::vector<std::thread> threads_;
};

class HostShellTest : public ::testing::Test {
  protected:
    void SetUp() override {
        shell_ = std::make_unique<HostShell>(test_assets());
        auto port = shell_->start(0);
        ASSERT_TRUE(port.has_value()) << port.error();
        port_ = *port;
    }
    // StoppingAnswersWaitingInvocations has already called stop by the time this runs, so stop
    // must tolerate a second call.
    void TearDown() override { shell_->stop(); }

    std::unique_ptr<HostShell> shell_;
    std::uint16_t port_ = 0;
    // Declared after shell_, so it is destroyed first and its threads are joined while the shell
    // still exists.
    Later later_;
};

TEST_F(HostShellTest, InvokeRoundTripWithAReplyFromAnotherThread) {
    std::atomic<bool> on_main{false};
    // The dispatcher returns true at once and replies 50 ms later from another thread. The HTTP
    // request must stay open until that reply arrives.
    shell_->set_dispatcher([&](Invocation inv) {
        if (inv.command != "echo") return false;
        on_main = shell_->on_main_thread();
        later_.run([inv] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            // Reply text is raw JSON, which the shell places as the value of "ok".
            inv.reply(true, Json{{"args", Json::parse(inv.args_json)}}.dump());
        });
        return true;
    });
    const Reply r = invoke(port_, "echo", R"({"id": 7, "name": "c\u00e7"})");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("content-type"), "application/json");
    EXPECT_EQ(body_json(r), (Json{{"ok", {{"args", {{"id", 7}, {"name", "cç"}}}}}}));
    EXPECT_TRUE(on_main.load());
}

TEST_F(HostShellTest, ResultsAndErrorsTravelInTheirEnvelopes) {
    struct Case {
        const char* command;
        bool ok;
        std::string result;  // what the command replies
        Json expected;       // the whole answer
    };
    const std::string invalid_utf8 = "bad \xff byte";
    // An ok reply's text is embedded as JSON under "ok". An err reply's text becomes a JSON string
    // under "err", with quotes, newlines and backslashes escaped and the invalid byte replaced by
    // the replacement character.
    const Case cases[] = {
        {"null", true, "null", Json{{"ok", nullptr}}},
        {"list", true, R"([[1,"a"],[2,"b"]])", Json{{"ok", Json::parse(R"([[1,"a"],[2,"b"]])")}}},
        {"code", false, "song-missing", Json{{"err", "song-missing"}}},
        {"text", false, "unknown instrument: \"x\"\n\\",
         Json{{"err", "unknown instrument: \"x\"\n\\"}}},
        {"bytes", false, invalid_utf8, Json{{"err", "bad \xef\xbf\xbd byte"}}},
    };
    // One dispatcher answers every case by matching its command name.
    shell_->set_dispatcher([&](Invocation inv) {
        for (const Case& c : cases) {
            if (inv.command == c.command) inv.reply(c.ok, c.result);
        }
        return true;
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const Reply r = invoke(port_, c.command);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(body_json(r), c.expected);
    }
}

TEST_F(HostShellTest, OnlyTheFirstReplyCounts) {
    // Only the first reply is kept, so the answer stays {"ok": 1} despite the later error.
    shell_->set_dispatcher([](Invocation inv) {
        inv.reply(true, "1");
        inv.reply(false, "second");
        return true;
    });
    EXPECT_EQ(body_json(invoke(port_, "x")), (Json{{"ok", 1}}));
}

TEST_F(HostShellTest, DeclinedAndUnreachableCommands) {
    std::vector<std::string> seen;
    // Returning false declines the command, and the shell answers with unknown_command_text for
    // its name. The dispatcher still sees every name, including the empty one.
    shell_->set_dispatcher([&](Invocation inv) {
        seen.push_back(inv.command);
        // The comma expression replies first and then yields true.
        return inv.command == "play" ? (inv.reply(true, "null"), true) : false;
    });
    EXPECT_EQ(body_json(invoke(port_, "Play")), (Json{{"err", unknown_command_text("Play")}}));
    EXPECT_EQ(body_json(invoke(port_, "play")), (Json{{"ok", nullptr}}));
    // The name is the decoded path, byte for byte.
    EXPECT_EQ(body_json(invoke(port_, "a%20b")), (Json{{"err", unknown_command_text("a b")}}));
    EXPECT_EQ(body_json(invoke(port_, "")), (Json{{"err", unknown_command_text("")}}));
    // seen is written on the main loop, so it is read back there.
    EXPECT_EQ(on_main(*shell_, [&] { return seen; }),
              (std::vector<std::string>{"Play", "play", "a b", ""}));
    // /invoke only accepts POST; a GET gets 405.
    EXPECT_EQ(test::request(port_, "GET", "/invoke/play").status, 405);
}

TEST_F(HostShellTest, RequestsFromPagesOfOtherSitesAreRefused) {
    std::atomic<int> calls{0};
    shell_->set_dispatcher([&](Invocation inv) {
        ++calls;
        inv.reply(true, "null");
        return true;
    });
    const std::string port = std::to_string(port_);
    struct Case {
        std::string origin;
        int status;
    };
    const Case cases[] = {
        {"http://127.0.0.1:" + port, 200},
        {"http://localhost:" + port, 200},
        {"http://evil.example", 403},
        {"http://127.0.0.1:" + port + ".evil.example", 403},
        {"null", 403},
    };
    int allowed = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.origin);
        const Reply r =
            test::request(port_, "POST", "/invoke/play", "{}", "Origin: " + c.origin + "\r\n");
        EXPECT_EQ(r.status, c.status);
        if (c.status == 200) ++allowed;
        // /test/drop applies the same origin check. With no drop handler installed, an allowed
        // request gets some answer other than 403.
        EXPECT_EQ(test::request(port_, "POST", "/test/drop", R"({"kind":"left"})",
                                "Origin: " + c.origin + "\r\n")
                          .status == 403,
                  c.status == 403);
    }
    // Refused requests never reach the dispatcher, so calls equals the number of 200 cases, which
    // is 2.
    EXPECT_EQ(calls.load(), allowed);
}

TEST_F(HostShellTest, EveryCommandIsDeclinedUntilADispatcherIsSet) {
    // With no dispatcher installed, every name gets the unknown-command answer.
    EXPECT_EQ(body_json(invoke(port_, "play")), (Json{{"err", unknown_command_text("play")}}));
}

TEST_F(HostShellTest, ABodyThatIsNotAnObjectNeverReachesTheDispatcher) {
    std::vector<std::string> args;
    shell_->set_dispatcher([&](Invocation inv) {
        args.push_back(inv.args_json);
        inv.reply(true, "null");
        return true;
    });
    // Bodies that are not exactly one JSON object get bad_arguments_text and never reach the
    // dispatcher. These include arrays, scalars, truncated text, two values in a row and invalid
    // UTF-8.
    const std::string bodies[] = {
        "[1]",     "\"x\"", "null", "3", "{", "{} {}", "{\"a\":1", "\xff", "{\"s\": \"\xff\"}",
        "not json"};
    for (const std::string& body : bodies) {
        SCOPED_TRACE(body);
        EXPECT_EQ(body_json(invoke(port_, "set_gain", body)),
                  (Json{{"err", bad_arguments_text("set_gain")}}));
    }
    // args stays empty because no bad body was dispatched.
    EXPECT_TRUE(on_main(*shell_, [&] { return args.empty(); }));
    // An empty body is the empty object; an object goes through as sent.
    EXPECT_EQ(body_json(invoke(port_, "play", "")), (Json{{"ok", nullptr}}));
    // Surrounding whitespace is allowed and kept, because args_json is the body exactly as sent.
    EXPECT_EQ(body_json(invoke(port_, "seek", " {\"frame\": 5} ")), (Json{{"ok", nullptr}}));
    EXPECT_EQ(on_main(*shell_, [&] { return args; }),
              (std::vector<std::string>{"{}", " {\"frame\": 5} "}));
}

TEST_F(HostShellTest, DeeplyNestedArgumentsAreHandledWithoutRecursion) {
    shell_->set_dispatcher([](Invocation inv) {
        inv.reply(true, std::to_string(inv.args_json.size()));
        return true;
    });
    // 500 000 nested arrays check the shell's handling of deep input: the balanced body is
    // accepted, and the unclosed one is rejected with bad_arguments_text.
    const std::size_t depth = 500'000;
    const std::string body = "{\"a\":" + std::string(depth, '[') + std::string(depth, ']') + "}";
    // The dispatcher replies with args_json's length, so an equal size shows the body went through
    // whole.
    EXPECT_EQ(body_json(invoke(port_, "x", body)), (Json{{"ok", body.size()}}));
    const std::string open_only = "{\"a\":" + std::string(depth, '[');
    EXPECT_EQ(body_json(invoke(port_, "x", open_only)), (Json{{"err", bad_arguments_text("x")}}));
}

TEST_F(HostShellTest, ACommandThatLosesItsReplyStillAnswers) {
    // The Invocation is moved into another thread and destroyed there without a reply. The shell
    // must still answer with its no-reply error rather than leave the request open.
    shell_->set_dispatcher([&](Invocation inv) {
        // Handled, then dropped without a reply on another thread.
        later_.run([inv = std::move(inv)]() mutable { Invocation gone = std::move(inv); });
        return true;
    });
    EXPECT_EQ(body_json(invoke(port_, "x")), (Json{{"err", "the command gave no reply"}}));
}

// Eight clients send 20 requests each at the same time. Every dispatch must run on the main loop,
// and none may overlap another.
TEST_F(HostShellTest, DispatchIsSerialisedOnTheMainLoop) {
    std::atomic<bool> inside{false};
    std::atomic<int> overlaps{0};
    int count = 0;  // touched by the dispatcher only
    shell_->set_dispatcher([&](Invocation inv) {
        // exchange sets inside and returns its old value, so true means another dispatch was still
        // running.
        if (inside.exchange(true)) ++overlaps;
        if (!shell_->on_main_thread()) ++overlaps;
        // The 200 µs pause widens the window in which an overlapping call would be caught.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        ++count;
        inside = false;
        inv.reply(true, "null");
        return true;
    });
    constexpr int kThreads = 8;
    constexpr int kEach = 20;
    std::atomic<int> answered{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < kThreads; ++t) {
        clients.emplace_back([&] {
            for (int i = 0; i < kEach; ++i) {
                if (body_json(invoke(port_, "set_speed")) == Json{{"ok", nullptr}}) ++answered;
            }
        });
    }
    for (auto& c : clients) c.join();
    EXPECT_EQ(answered.load(), kThreads * kEach);
    EXPECT_EQ(overlaps.load(), 0);
    // count is only touched by the dispatcher, so it is read on the main loop.
    EXPECT_EQ(on_main(*shell_, [&] { return count; }), kThreads * kEach);
}

TEST_F(HostShellTest, ASlowCommandDoesNotHoldUpAFastOne) {
    std::promise<Invocation> slow_call;
    // The dispatcher hands the slow Invocation to the test and returns, which frees the main loop.
    // The fast command must then be answered while the slow one is still open.
    shell_->set_dispatcher([&](Invocation inv) {
        if (inv.command == "slow") {
            slow_call.set_value(inv);  // answered by the test, after the fast one
        } else {
            inv.reply(true, "\"fast\"");
        }
        return true;
    });
    auto slow = std::async(std::launch::async, [&] { return invoke(port_, "slow"); });
    auto pending = slow_call.get_future();
    ASSERT_EQ(pending.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const Invocation held = pending.get();

    auto fast = std::async(std::launch::async, [&] { return invoke(port_, "fast"); });
    ASSERT_EQ(fast.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(body_json(fast.get()), (Json{{"ok", "fast"}}));
    // A zero-length wait confirms the slow request still has no answer.
    EXPECT_EQ(slow.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

    // held is a copy of the Invocation the dispatcher received, and replying through it answers
    // the slow request.
    held.reply(true, "\"slow\"");
    ASSERT_EQ(slow.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(body_json(slow.get()), (Json{{"ok", "slow"}}));
}

TEST_F(HostShellTest, StoppingAnswersWaitingInvocations) {
    std::promise<void> dispatched;
    std::vector<Invocation> held;  // kept, never answered
    // The Invocation is kept in held and never answered. stop must not wait for it, and the
    // waiting request gets 503 with "the host is stopping".
    shell_->set_dispatcher([&](Invocation inv) {
        held.push_back(std::move(inv));
        dispatched.set_value();
        return true;
    });
    auto waiting = std::async(std::launch::async, [&] { return invoke(port_, "x"); });
    dispatched.get_future().wait();
    // stop runs on its own thread, so a hang shows up as the 10 s timeout instead of a stuck test.
    auto stopped = std::async(std::launch::async, [&] { shell_->stop(); });
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const Reply r = waiting.get();
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(body_json(r), (Json{{"err", "the host is stopping"}}));
}

// ---- Events

std::vector<std::pair<std::string, std::string>> frames_of(std::string_view stream) {
    std::vector<std::pair<std::string, std::string>> out;
    std::size_t at = stream.find("\r\n\r\n");
    if (at == std::string_view::npos) return out;
    stream.remove_prefix(at + 4);
    // A trailing block not yet ended by a blank line is ignored.
    for (std::size_t end; (end = stream.find("\n\n")) != std::string_view::npos;
         stream.remove_prefix(end + 2)) {
        std::string_view block = stream.substr(0, end);
        std::string name;
        std::string data;
        bool any_data = false;
        while (!block.empty()) {
            const std::size_t nl = block.find('\n');
            const std::string_view line = block.substr(0, nl);
            // The last line of a block has no newline, so the whole remainder is taken.
            block.remove_prefix(nl == std::string_view::npos ? block.size() : nl + 1);
            if (line.starts_with("event: ")) name = line.substr(7);
            if (line.starts_with("data: ")) {
                if (any_data) data += '\n';
                data += line.substr(6);
                any_data = true;
            }
        }
        if (!name.empty()) out.emplace_back(name, data);
    }
    return out;
}

TEST_F(HostShellTest, EventsReachEveryListenerInOrder) {
    // Two clients subscribe, three events are emitted from another thread, and each client must
    // receive all three in order.
    Client a(port_);
    Client b(port_);
    for (Client* c : {&a, &b}) {
        c->send("GET /events HTTP/1.1\r\nAccept: text/event-stream\r\n\r\n");
        // Waiting for the ": connected" comment ensures the subscription is registered before
        // event_listeners is checked.
        c->read_until([](std::string_view d) { return d.find(": connected\n\n") != d.npos; });
        const Reply head = test::parse_reply(c->buffer());
        EXPECT_EQ(head.status, 200);
        EXPECT_EQ(head.header("content-type"), "text/event-stream");
    }
    EXPECT_EQ(shell_->event_listeners(), 2u);

    // The payload with newlines and a \r\n arrives split across data lines and rejoined, so it is
    // compared as parsed JSON rather than byte for byte.
    const std::vector<std::pair<std::string, std::string>> sent = {
        {"arrastando", "true"},
        {"soltou", "{\n  \"added\": 2,\r\n  \"duplicates\": 1\n}"},
        {"tecla-midia", "\"next\""},
    };
    std::thread emitter([&] {
        for (const auto& [name, payload] : sent) shell_->emit(name, payload);
    });
    emitter.join();
    for (Client* c : {&a, &b}) {
        c->read_until([](std::string_view d) {
            return d.find("tecla-midia") != d.npos && d.ends_with("\n\n");
        });
        const auto got = frames_of(c->buffer());
        ASSERT_EQ(got.size(), 3u);
        EXPECT_EQ(got[0], sent[0]);
        EXPECT_EQ(got[1].first, "soltou");
        EXPECT_EQ(Json::parse(got[1].second), (Json{{"added", 2}, {"duplicates", 1}}));
        EXPECT_EQ(got[2], sent[2]);
    }

    // A listener that hangs up is dropped.
    b.shutdown_write();
    for (int i = 0; i < 200 && shell_->event_listeners() != 1; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    EXPECT_EQ(shell_->event_listeners(), 1u);
}

// frame turns each \r\n, \r or \n in the payload into a new data line and removes line breaks from
// the name, so neither can begin a separate event.
TEST(EventHubFrame, NoPayloadOrNameCanForgeAnotherEvent) {
    EXPECT_EQ(EventHub::frame("soltando", "false"), "event: soltando\ndata: false\n\n");
    EXPECT_EQ(EventHub::frame("a\nevent: b", "1\r\n\r\nevent: x\rdata: 2"),
              "event: aevent: b\ndata: 1\ndata: \ndata: event: x\ndata: data: 2\n\n");
}

// ---- Assets

TEST_F(HostShellTest, ServesTheAssetsWithThePolicyAndTheBridge) {
    // Each asset comes back with its MIME type and the content security policy. HTML pages get the
    // bridge tag, and the query in "/app.js?v=2" is ignored when looking up the file.
    const std::string tag =
        std::string("<script src=\"") + std::string(kBridgePath) + "\"></script>";
    struct Case {
        const char* path;
        std::string mime;
        std::string bytes;
    };
    const Case cases[] = {
        {"/", "text/html; charset=utf-8", inject_bridge(kPage)},
        {"/index.html", "text/html; charset=utf-8", inject_bridge(kPage)},
        {"/app.js?v=2", "text/javascript; charset=utf-8", kScript},
        {"/fontes/RobotoMono.woff2", "font/woff2", kFont},
        {"/__host/bridge.js", "text/javascript; charset=utf-8", std::string(bridge_script())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const Reply r = test::request(port_, "GET", c.path);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.header("content-type"), c.mime);
        EXPECT_EQ(r.header("content-security-policy"), kContentSecurityPolicy);
        EXPECT_EQ(r.body, c.bytes);
    }
    // The page is the embedded one plus the bridge's tag as the head's first child.
    std::string page = test::request(port_, "GET", "/").body;
    const std::size_t at = page.find(tag);
    ASSERT_NE(at, std::string::npos);
    // Everything before the tag is the page up to and including the HEAD start tag.
    EXPECT_EQ(page.substr(0, at), "<!DOCTYPE html>\n<html lang=\"en\">\n<HEAD data-x=\"1\">");
    // Removing the tag restores the embedded page exactly.
    EXPECT_EQ(page.erase(at, tag.size()), kPage);

    EXPECT_EQ(test::request(port_, "GET", "/missing.css").status, 404);
    EXPECT_EQ(test::request(port_, "GET", "/test/unknown").status, 404);
    // Assets are GET-only, so a POST gets 405.
    EXPECT_EQ(test::request(port_, "POST", "/index.html", "{}").status, 405);
}

TEST(InjectBridge, GoesRightAfterTheHeadTag) {
    // The tag goes after the first <head start tag, with any attributes, and never after <header>.
    // Without a head it goes after the <html …> tag, and otherwise at the very start, including
    // when "<head" is never closed.
    const std::string tag =
        std::string("<script src=\"") + std::string(kBridgePath) + "\"></script>";
    struct Case {
        std::string html;
        std::string expected;
    };
    const Case cases[] = {
        {"<html><head><title>t</title></head></html>",
         "<html><head>" + tag + "<title>t</title></head></html>"},
        {"<header>x</header><head\n lang=en>y", "<header>x</header><head\n lang=en>" + tag + "y"},
        {"<!doctype html><html lang=pt><body>b", "<!doctype html><html lang=pt>" + tag + "<body>b"},
        {"<p>fragment</p>", tag + "<p>fragment</p>"},
        {"", tag},
        {"<head", tag + "<head"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.html);
        EXPECT_EQ(inject_bridge(c.html), c.expected);
    }
}

// ---- Window, dialogs, browser, drops

TEST_F(HostShellTest, WindowRequestsAreCounted) {
    // Each call only increments a counter that /test/window reports. Two shows and one focus give
    // show 2 and focus 1.
    shell_->show_window();
    shell_->show_window();
    shell_->focus_window();
    EXPECT_TRUE(shell_->has_main_window());
    EXPECT_EQ(body_json(test::request(port_, "GET", "/test/window")),
              (Json{{"show", 2}, {"focus", 1}, {"unminimize", 0}}));
    shell_->unminimize_window();
    EXPECT_EQ(shell_->window_requests().unminimize, 1);
}

TEST_F(HostShellTest, DialogsAreCancelledUnlessATestSetsTheirAnswers) {
    // Until answers are set, every dialog returns cancelled. After POST /test/dialogs, each dialog
    // returns its answer, and one left out stays cancelled.
    const platform::FileFilter music{"música", {"mp3", "flac"}};
    EXPECT_EQ(shell_->pick_folder(std::nullopt), std::nullopt);
    EXPECT_TRUE(shell_->pick_files("/start", music).empty());
    EXPECT_EQ(shell_->pick_file(music), std::nullopt);
    EXPECT_EQ(shell_->pick_save("Lista.m3u8", music), std::nullopt);

    const Reply set = test::request(
        port_, "POST", "/test/dialogs",
        R"({"pick_folder": "/music", "pick_files": ["/a.mp3", "/b c.flac"], "pick_save": "/out.m3u8"})");
    EXPECT_EQ(body_json(set), (Json{{"ok", nullptr}}));
    EXPECT_EQ(shell_->pick_folder("/home"), std::filesystem::path("/music"));
    EXPECT_EQ(shell_->pick_files(std::nullopt, music),
              (std::vector<std::filesystem::path>{"/a.mp3", "/b c.flac"}));
    EXPECT_EQ(shell_->pick_file(music), std::nullopt);  // not set: cancelled
    EXPECT_EQ(shell_->pick_save("Lista.m3u8", music), std::filesystem::path("/out.m3u8"));

    // Bad answers change nothing.
    for (const char* bad : {R"({"pick_folder": 3})", R"({"pick_files": "/a"})",
                            R"({"pick_files": [1]})", R"({"pick_foldr": "/x"})", "[]", "{"}) {
        SCOPED_TRACE(bad);
        const Reply r = test::request(port_, "POST", "/test/dialogs", bad);
        EXPECT_EQ(r.status, 400);
        EXPECT_TRUE(body_json(r).contains("err"));
    }
    EXPECT_EQ(shell_->pick_folder(std::nullopt), std::filesystem::path("/music"));

    const Json state = body_json(test::request(port_, "GET", "/test/dialogs"));
    EXPECT_EQ(state["answers"]["pick_file"], nullptr);
    EXPECT_EQ(state["answers"]["pick_save"], "/out.m3u8");
    const Json asked = state["asked"];
    // asked logs every dialog call in order, 4 before the answers were set and 5 after, with its
    // start folder, filter and suggested name.
    ASSERT_EQ(asked.size(), 9u);
    EXPECT_EQ(asked[1], (Json{{"dialog", "pick_files"},
                              {"start", "/start"},
                              {"filter", {{"label", "música"}, {"extensions", {"mp3", "flac"}}}}}));
    EXPECT_EQ(asked[3]["suggested_name"], "Lista.m3u8");
    EXPECT_EQ(asked[4]["start"], "/home");

    // Setting again replaces every answer.
    test::request(port_, "POST", "/test/dialogs", "{}");
    EXPECT_EQ(shell_->pick_folder(std::nullopt), std::nullopt);
}

TEST_F(HostShellTest, UrlsAreRecordedAndOpenOrFailAsTheTestSays) {
    // open_url succeeds and leaves reason untouched until a failure text is set. Then it returns
    // false and writes that text. A non-string "fail" gets 400, null clears it, and every URL is
    // recorded whether it opened or not.
    std::string reason = "untouched";
    EXPECT_TRUE(shell_->open_url("https://example.org/a?q=1", &reason));
    EXPECT_EQ(reason, "untouched");
    EXPECT_EQ(body_json(test::request(port_, "POST", "/test/urls", R"({"fail": "no browser"})")),
              (Json{{"ok", nullptr}}));
    EXPECT_FALSE(shell_->open_url("https://example.org/b", &reason));
    EXPECT_EQ(reason, "no browser");
    EXPECT_EQ(test::request(port_, "POST", "/test/urls", R"({"fail": 1})").status, 400);
    test::request(port_, "POST", "/test/urls", R"({"fail": null})");
    // A null reason pointer is accepted.
    EXPECT_TRUE(shell_->open_url("https://example.org/c", nullptr));
    EXPECT_EQ(
        body_json(test::request(port_, "GET", "/test/urls")),
        (Json{"https://example.org/a?q=1", "https://example.org/b", "https://example.org/c"}));
}

TEST_F(HostShellTest, DropsReachTheHandlerOnTheMainLoopBeforeTheAnswer) {
    // Without a handler a drop gets an error. With one, the handler runs on the main loop before
    // the HTTP answer returns, so events.back() is the event just posted.
    EXPECT_EQ(body_json(test::request(port_, "POST", "/test/drop", R"({"kind": "left"})")),
              (Json{{"err", "no drop handler is installed"}}));

    std::vector<DropEvent> events;  // main loop only
    bool off_main = false;
    shell_->set_drop_handler([&](const DropEvent& e) {
        off_main = off_main || !shell_->on_main_thread();
        events.push_back(e);
    });
    struct Case {
        const char* body;
        DropEvent::Kind kind;
        std::vector<std::filesystem::path> paths;
    };
    const Case cases[] = {
        {R"({"kind": "entered", "paths": ["/a.mp3", "/dir"]})",
         DropEvent::Kind::Entered,
         {"/a.mp3", "/dir"}},
        {R"({"kind": "moved"})", DropEvent::Kind::Moved, {}},
        {R"({"kind": "dropped", "paths": ["/a.mp3"]})", DropEvent::Kind::Dropped, {"/a.mp3"}},
        {R"({"kind": "left"})", DropEvent::Kind::Left, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(body_json(test::request(port_, "POST", "/test/drop", c.body)),
                  (Json{{"ok", nullptr}}));
        const DropEvent got = on_main(*shell_, [&] { return events.back(); });
        EXPECT_EQ(got.kind, c.kind);
        EXPECT_EQ(got.paths, c.paths);
    }
    // A kind in the wrong case, a missing kind, or paths that are not an array of strings get 400
    // and never reach the handler, so the count stays at 4.
    for (const char* bad :
         {R"({"kind": "Dropped"})", R"({"paths": []})", R"({"kind": "dropped", "paths": "/a"})",
          R"({"kind": "dropped", "paths": [1]})", "[]"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(test::request(port_, "POST", "/test/drop", bad).status, 400);
    }
    EXPECT_EQ(on_main(*shell_, [&] { return events.size(); }), 4u);
    EXPECT_FALSE(on_main(*shell_, [&] { return off_main; }));
}

}  // namespace
}  // namespace sonterra::host
