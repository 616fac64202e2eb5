// The daily status check against a local HTTPS server with a test CA made by openssl, on a
// clock of the test's own; the update notice commands on the rig.

#include "app/boletim/boletim.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

#include "support/app_rig.h"
#include "support/https_server.h"

namespace sonterra::app {
namespace {

using namespace std::chrono_literals;
using test::AppRig;
using test::HttpsServer;
using test::TestCertificates;

// The clock starts 10 s before this (see now_), so after the thread's first 10 s sleep every check
// stamps status_checked_at with exactly this value.
constexpr std::uint64_t kStart = 1'000'000'000;  // the fake clock after the first 10 s

// Time that moves only when the thread sleeps: each sleep adds its length, and the sleeping
// thread waits there until the test lets it go on.
class StepClock final : public boletim::Clock {
  public:
    // Thrown out of sleep() once stop() is called, so the check thread unwinds from wherever it
    // waits; CheckThread catches it.
    struct Stopped {};

    std::uint64_t now() override { return now_.load(); }
    // Time moves before the thread blocks, so a test that sees N sleeps also sees the time they
    // add; the Nth sleep returns only once release_one() has been called N times in all.
    void sleep(std::chrono::seconds duration) override {
        std::unique_lock lock(mutex_);
        sleeps_.push_back(duration);
        now_ += static_cast<std::uint64_t>(duration.count());
        changed_.notify_all();
        const std::size_t mine = sleeps_.size();
        // Releases are counted, not consumed: a release_one() made before the first sleep, as the
        // thread tests below do, lets that sleep return at once.
        changed_.wait(lock, [&] { return stopping_ || released_ >= mine; });
        // Checked after the wait, so a stop ends the thread even when this sleep was also
        // released.
        if (stopping_) throw Stopped{};
    }

    // Waits until the thread has gone to sleep `count` times; false after 30 s.
    bool wait_for_sleeps(std::size_t count) {
        std::unique_lock lock(mutex_);
        // Returns the predicate's value, so after 30 s it is false and the caller's check fails
        // instead of hanging.
        return changed_.wait_for(lock, 30s, [&] { return sleeps_.size() >= count; });
    }
    void release_one() {
        std::lock_guard lock(mutex_);
        ++released_;
        changed_.notify_all();
    }
    void stop() {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        changed_.notify_all();
    }
    std::vector<std::chrono::seconds> sleeps() {
        std::lock_guard lock(mutex_);
        return sleeps_;
    }
    void set(std::uint64_t now) { now_ = now; }

  private:
    // Atomic so now() can be read without the mutex while sleep() advances it under the lock.
    std::atomic<std::uint64_t> now_{kStart - 10};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::chrono::seconds> sleeps_;
    // Number of release_one() calls; the kth sleep waits until this reaches k.
    std::size_t released_ = 0;
    bool stopping_ = false;
};

// The status-check thread on a library file of its own, with its clock and its log captured.
class CheckThread {
  public:
    // The thread starts at once and runs the check loop on this object's clock; a Stopped thrown
    // from sleep() is how it ends.
    CheckThread(const std::filesystem::path& library, boletim::Source source)
        : thread_([this, library, source = std::move(source)] {
              try {
                  boletim::consultar_de_vez_em_quando(library, source, clock);
              } catch (const StepClock::Stopped&) {
              }
          }) {}
    // Stops the clock first: otherwise the thread would stay blocked in sleep() and join() would
    // never return.
    ~CheckThread() {
        clock.stop();
        thread_.join();
    }
    // Declared before thread_, so it is built before the thread starts using it and destroyed only
    // after the join.
    StepClock clock;

  private:
    std::thread thread_;
};

// One set of test certificates for every test, built on first use; SetUp calls it so they exist
// before any server or thread needs them.
const TestCertificates& certificates() {
    static const TestCertificates certs;
    return certs;
}

// The served status document: a JSON object with the keys "serial" and "latest".
std::string document(std::uint32_t serial, const std::string& latest) {
    return nlohmann::json{{"serial", serial}, {"latest", latest}}.dump();
}

class StatusCheck : public testing::Test {
  protected:
    void SetUp() override {
        // Nothing here may reach a proxy: every address is the loopback's own.
        for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
            ::unsetenv(name);
        }
        (void)certificates();
    }
    // An ASSERT in a void helper returns only from the helper; the test goes on after a failed
    // write.
    void seed(std::string_view key, std::string_view value) {
        ASSERT_TRUE(rig.lib().set_setting(key, value).has_value());
    }
    std::optional<std::string> setting(std::string_view key) { return rig.setting(key); }
    // The source trusts the test CA, the same one the servers here are built from.
    boletim::Source source_at(const std::string& address) const {
        return {address, certificates().ca()};
    }
    // Runs the thread to its second sleep: the first wake-up and its check are over.
    std::string first_wake(const boletim::Source& source) {
        testing::internal::CaptureStderr();
        thread.emplace(rig.library_path(), source);
        // EXPECT rather than ASSERT: googletest's ASSERT needs a function returning void, and this
        // one returns the log.
        EXPECT_TRUE(thread->clock.wait_for_sleeps(1));
        thread->clock.release_one();
        EXPECT_TRUE(thread->clock.wait_for_sleeps(2));
        return testing::internal::GetCapturedStderr();
    }

    // On disk, since the check thread opens the library by path while the test reads its settings
    // through the rig.
    AppRig rig{{.library_file = true}};
    // Empty until first_wake; reset() stops and joins the thread, so nothing it runs is still
    // going when the test reads settings.
    std::optional<CheckThread> thread;
};

TEST_F(StatusCheck, AFirstStartFetchesAfterTenSecondsThenLooksEverySixHours) {
    // The version has a leading space and a trailing newline, to show that the stored value is
    // trimmed.
    HttpsServer server(certificates(), HttpsServer::Mode::File, document(3, " 0.2.0\n"));
    testing::internal::CaptureStderr();
    thread.emplace(rig.library_path(), source_at(server.address()));
    ASSERT_TRUE(thread->clock.wait_for_sleeps(1));
    EXPECT_EQ(server.requests(100ms), 0);  // nothing before the first sleep ends
    thread->clock.release_one();
    ASSERT_TRUE(thread->clock.wait_for_sleeps(2));
    const std::string log = testing::internal::GetCapturedStderr();
    // 21,600 s is six hours.
    EXPECT_EQ(thread->clock.sleeps(), (std::vector<std::chrono::seconds>{10s, 21'600s}));
    EXPECT_EQ(server.requests(), 1);
    EXPECT_EQ(setting("latest_version"), "0.2.0");  // trimmed at both ends
    EXPECT_EQ(setting("status_serial"), "3");
    // The check stamps the clock's time when it ran: kStart, just after the 10 s sleep.
    EXPECT_EQ(setting("status_checked_at"), std::to_string(kStart));
    EXPECT_EQ(log, "boletim 3: a versão mais nova é 0.2.0\n");

    // Six hours later a day has not passed: no fetch; four wake-ups on, it has.
    for (int wake = 0; wake < 4; ++wake) {
        // Each release ends one six-hour sleep: wake-ups 0 to 2 fall 6, 12 and 18 hours after the
        // check, and wake-up 3 reaches 86,400 s, the first to fetch again.
        thread->clock.release_one();
        ASSERT_TRUE(thread->clock.wait_for_sleeps(3 + wake));
        EXPECT_EQ(server.requests(), wake < 3 ? 1 : 2) << "wake-up " << wake;
    }
    // The second fetch stamps its own time: kStart + 86,400.
    EXPECT_EQ(setting("status_checked_at"), std::to_string(kStart + 4 * 21'600));
}

TEST_F(StatusCheck, ADayPassedOrAClockSetBackFetches) {
    struct Case {
        const char* checked_at;  // none: absent
        bool fetches;
    };
    // The first wake is at kStart = 1,000,000,000; 999,913,601 is 86,399 s earlier, under a day,
    // so that case alone skips the fetch.
    const Case cases[] = {
        {nullptr, true},      {"999913601", false},  // 86,399 s ago
        {"999913600", true},                         // 86,400 s ago
        {"1000000500", true},                        // in the future
        {"yesterday", true},                         // unreadable: 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.checked_at == nullptr ? "absent" : c.checked_at);
        // Stops the previous case's thread before its settings are rewritten.
        thread.reset();
        // Resets the serial that the previous case's document stored.
        ASSERT_TRUE(rig.lib().set_setting("status_serial", "0").has_value());
        if (c.checked_at != nullptr) seed("status_checked_at", c.checked_at);
        HttpsServer server(certificates(), HttpsServer::Mode::File, document(9, "0.3.0"));
        first_wake(source_at(server.address()));
        EXPECT_EQ(server.requests(), c.fetches ? 1 : 0);
        // A fetch stamps kStart; a skipped one leaves the seeded value, or its absence, untouched.
        EXPECT_EQ(setting("status_checked_at"),
                  c.fetches
                      ? std::optional<std::string>(std::to_string(kStart))
                      : (c.checked_at ? std::optional<std::string>(c.checked_at) : std::nullopt));
        thread.reset();
        ASSERT_TRUE(rig.lib().set_setting("status_checked_at", "0").has_value());
    }
}

TEST_F(StatusCheck, ADocumentWhoseSerialIsNotNewerChangesOnlyTheTimeOfTheCheck) {
    // The stored serial equals the served one (5), so the served 0.9.0 must not replace 0.1.5.
    seed("status_serial", "5");
    seed("latest_version", "0.1.5");
    HttpsServer server(certificates(), HttpsServer::Mode::File, document(5, "0.9.0"));
    // Nothing is logged when the document is not applied.
    EXPECT_EQ(first_wake(source_at(server.address())), "");
    EXPECT_EQ(server.requests(), 1);
    EXPECT_EQ(setting("status_serial"), "5");
    EXPECT_EQ(setting("latest_version"), "0.1.5");
    EXPECT_EQ(setting("status_checked_at"), std::to_string(kStart));
}

// Every failure logs its one line, counts as a check, and changes nothing else.
TEST_F(StatusCheck, EachFailureLogsItsLineAndCountsAsACheck) {
    seed("status_serial", "2");
    seed("latest_version", "0.1.1");
    // Started before the failing cases and asked only after them.
    HttpsServer trusted(certificates(), HttpsServer::Mode::File, document(8, "0.4.0"));
    struct Case {
        const char* name;
        std::function<std::unique_ptr<HttpsServer>()> server;
        std::function<std::string(const HttpsServer&)> address;
        std::string line_starts;  // the start of the one line logged
        bool contacted;
    };
    const auto https = [](const HttpsServer& s) { return s.address(); };
    // Returns a factory, not a server, so each case's server is built inside the loop and lives
    // only for that case.
    const auto serve = [](HttpsServer::Mode mode, std::string body, bool trusted_cert) {
        return
            [=] { return std::make_unique<HttpsServer>(certificates(), mode, body, trusted_cert); };
    };
    // 10,485,761 bytes is 10 × 1,048,576 + 1, one byte past 10 MiB; a negative serial makes JSON
    // that is valid yet no status document.
    const Case cases[] = {
        {"a certificate from no trusted CA",
         serve(HttpsServer::Mode::File, document(8, "0.4.0"), false), https,
         "boletim: não deu para consultar: ", false},
        {"a plain HTTP address", serve(HttpsServer::Mode::File, document(8, "0.4.0"), true),
         [](const HttpsServer& s) { return "http://127.0.0.1:" + std::to_string(s.port()); },
         "boletim: não deu para consultar: ", false},
        {"a redirect", serve(HttpsServer::Mode::Redirect, "", true), https,
         "boletim: não deu para consultar: HTTP status 301", true},
        {"a body one byte too long",
         serve(HttpsServer::Mode::File, std::string(10'485'761, ' '), true), https,
         "boletim: resposta ilegível: ", true},
        {"a body that is not a status document",
         serve(HttpsServer::Mode::File, R"({"serial": -1, "latest": "0.4.0"})", true), https,
         "boletim: a resposta não é um boletim", true},
        {"a body that is not UTF-8", serve(HttpsServer::Mode::File, "{\"latest\": \"\xff\"}", true),
         https, "boletim: resposta ilegível: ", true},
        {"a server that never answers", serve(HttpsServer::Mode::Silent, "", true), https,
         "boletim: não deu para consultar: ", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts long overdue (0 is far before kStart), so the first wake-up always
        // tries a fetch.
        seed("status_checked_at", "0");
        auto server = c.server();
        const auto started = std::chrono::steady_clock::now();
        const std::string log = first_wake(source_at(c.address(*server)));
        const auto took = std::chrono::steady_clock::now() - started;
        // Stops the thread before the settings are read, so the next case starts with none
        // running.
        thread.reset();
        EXPECT_TRUE(log.starts_with(c.line_starts)) << log;
        // Exactly one newline: a failure writes one line and no more.
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
        EXPECT_EQ(server->requests() > 0, c.contacted);
        EXPECT_EQ(setting("status_checked_at"), std::to_string(kStart));
        EXPECT_EQ(setting("status_serial"), "2");
        EXPECT_EQ(setting("latest_version"), "0.1.1");
        // "imed out" matches both "Timed out" and "timed out".
        if (std::string_view(c.name) == "a server that never answers") {
            EXPECT_TRUE(log.find("imed out") != std::string::npos) << log;
            EXPECT_LT(took, 30s);  // cut by the limit, not left hanging
        }
    }
    // The same thread with a good server applies its document.
    seed("status_checked_at", "0");
    // With the stamp back at 0 the good server, up through all the cases, is fetched from and its
    // document applied.
    first_wake(source_at(trusted.address()));
    EXPECT_EQ(setting("latest_version"), "0.4.0");
    EXPECT_EQ(setting("status_serial"), "8");
}

TEST(StatusCheckThread, ALibraryThatCannotBeOpenedEndsTheThreadWithItsLine) {
    StepClock clock;
    // Released ahead: the call runs on the test thread, so nothing else could release a sleep it
    // might reach.
    clock.release_one();
    testing::internal::CaptureStderr();
    // Called directly rather than through CheckThread; it returns after writing its line.
    boletim::consultar_de_vez_em_quando("/nonexistent/folder/library.db",
                                        {"https://127.0.0.1:9", {}}, clock);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "boletim: não deu para abrir o banco nesta thread\n");
}

// A server under ".invalid" can never be found: the thread neither waits nor looks it up, it
// says so once and ends.
TEST(StatusCheckThread, AServerUnderInvalidIsNeverAsked) {
    // .invalid in any case, with a port, with a trailing dot or as the whole host all count.
    for (const char* server :
         {"https://status.sonterra.invalid", "https://Status.Example.INVALID:8443",
          "https://x.invalid./", "https://invalid"}) {
        SCOPED_TRACE(server);
        EXPECT_TRUE(boletim::never_resolves(server));
        StepClock clock;
        clock.release_one();
        testing::internal::CaptureStderr();
        // The library can't be opened either, yet only the .invalid line is logged, so that check
        // comes first.
        boletim::consultar_de_vez_em_quando("/nonexistent/folder/library.db", {server, {}}, clock);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  std::string("boletim: ") + server +
                      " fica sob .invalid e nunca resolve; a consulta diária não roda\n");
        // No sleeps: the thread ends before even its first wait.
        EXPECT_EQ(clock.sleeps(), std::vector<std::chrono::seconds>{});
    }
    // Only the host's last label counts: .invalid in a path, a label starting with "invalid" or a
    // suffix such as "invalidx" does not.
    for (const char* server :
         {"https://invalid.example.com", "https://status.invalidx", "https://127.0.0.1:9",
          "https://[::1]:443", "https://example.com/x.invalid"}) {
        EXPECT_FALSE(boletim::never_resolves(server)) << server;
    }
}

TEST(StatusDocument, OnlyASerialAndAVersionTextMakeADocument) {
    // 4294967295 is the largest 32-bit unsigned value; one more is rejected below.
    EXPECT_EQ(boletim::read_status(R"({"serial": 4294967295, "latest": "1.0"})")->serial,
              4294967295u);
    EXPECT_EQ(boletim::read_status(R"({"latest": "1.0", "serial": 1, "notes": "x"})")->version,
              "1.0");
    // Rejected: empty text, non-objects, a missing key, a serial out of 32-bit range, given as
    // text or as a fraction, a non-text version, and bytes after the object.
    for (const char* body :
         {"", "null", "[]", R"({"serial": 1})", R"({"latest": "1"})",
          R"({"serial": 4294967296, "latest": "1"})", R"({"serial": "1", "latest": "1"})",
          R"({"serial": 1.5, "latest": "1"})", R"({"serial": 1, "latest": 2})",
          R"({"serial": 1, "latest": "1"} x)"}) {
        EXPECT_FALSE(boletim::read_status(body).has_value()) << body;
    }
}

TEST(UpdateNotice, PartsAndTheComparisonWithTheRunningVersion) {
    using Parts = std::vector<std::uint32_t>;
    // partes splits on '.', '+' and '-' and reads each part as a number; empty or non-numeric
    // parts give 0, as does a value past 4294967295.
    EXPECT_EQ(boletim::partes(""), Parts{0});
    EXPECT_EQ(boletim::partes("0.1.0+5"), (Parts{0, 1, 0, 5}));
    EXPECT_EQ(boletim::partes(".2..x-"), (Parts{0, 2, 0, 0, 0}));
    EXPECT_EQ(boletim::partes("4294967295.4294967296"), (Parts{4294967295u, 0}));
    EXPECT_EQ(boletim::partes("1.-3"), (Parts{1, 0, 3}));

    AppRig rig;
    // The answer expected when the stored version is newer; "latest" is filled in per case.
    const nlohmann::ordered_json view = {{"latest", nullptr},
                                         {"current", "0.1.0"},
                                         {"reinstall", "update.reinstall_linux"},
                                         {"reinstall_why", nullptr}};
    EXPECT_EQ(rig.ok("versao_nova"), nullptr);  // nothing known yet
    for (const char* older : {"0.1.0", "0.1", "0.1.0.0", "0.0.9", "0.1.0-beta"}) {
        ASSERT_TRUE(rig.lib().set_setting("latest_version", older).has_value());
        EXPECT_EQ(rig.ok("versao_nova"), nullptr) << older;
    }
    for (const char* newer : {"0.1.1", "0.2", "1", "0.1.0+5"}) {
        ASSERT_TRUE(rig.lib().set_setting("latest_version", newer).has_value());
        auto expected = view;
        expected["latest"] = newer;
        // Compared as dumped text, so key order matters; ordered_json keeps the order written
        // above.
        EXPECT_EQ(rig.invoke("versao_nova").result, expected.dump()) << newer;
    }
    // The switch silences the notice only; "7" reads as on.
    for (auto [notice, shows] :
         {std::pair{"0", false}, std::pair{"7", true}, std::pair{"off", true}}) {
        // Only "0" turns the notice off; "off" shows it like any other value.
        ASSERT_TRUE(rig.lib().set_setting("update_notice", notice).has_value());
        EXPECT_EQ(rig.ok("versao_nova").is_null(), !shows) << notice;
    }
    // With the library poisoned the notice answers null, not an error.
    test::poison(rig.app->library);
    EXPECT_EQ(rig.ok("versao_nova"), nullptr);
}

TEST(UpdateNotice, TheSwitchIsStoredAsOneOrZero) {
    AppRig rig;
    ASSERT_TRUE(rig.lib().set_setting("latest_version", "0.2.0").has_value());
    EXPECT_EQ(rig.ok("set_update_notice", {{"on", false}}), nullptr);
    EXPECT_EQ(rig.setting("update_notice"), "0");
    // Off hides the notice even though 0.2.0 is newer than the running version.
    EXPECT_EQ(rig.ok("versao_nova"), nullptr);
    EXPECT_EQ(rig.ok("set_update_notice", {{"on", true}}), nullptr);
    EXPECT_EQ(rig.setting("update_notice"), "1");
    EXPECT_EQ(rig.ok("versao_nova")["latest"], "0.2.0");
    // A non-boolean "on" is rejected with some error text.
    EXPECT_NE(rig.err("set_update_notice", {{"on", "yes"}}), "");
    test::poison(rig.app->library);
    EXPECT_EQ(rig.err("set_update_notice", {{"on", true}}), "library-gone");
}

TEST(UpdateNotice, TheDownloadPageIsInTheInterfaceLanguage) {
    const std::string site(boletim::product_site());
    // An https address ending in "/", so a folder and "#download" can be appended as they are.
    ASSERT_TRUE(site.starts_with("https://") && site.ends_with("/")) << site;
    AppRig rig;
    // pt-BR has a folder of its own but plain pt does not, and en uses the site root.
    const std::pair<const char*, const char*> cases[] = {
        {"de", "de/"}, {"pt-BR", "pt/"}, {"es", "es/"}, {"fr", "fr/"},
        {"it", "it/"}, {"en", ""},       {"pt", ""},
    };
    for (const auto& [tag, folder] : cases) {
        **rig.app->locale.lock() = tag;
        EXPECT_EQ(rig.ok("abrir_download"), nullptr);
        // The fake shell records each opened URL; the last one is this case's.
        EXPECT_EQ(rig.shell.urls.back(), site + folder + "#download") << tag;
    }
    // A failing shell makes the command answer open-failed and log that with the shell's reason.
    rig.shell.url_failure = "no browser";
    testing::internal::CaptureStderr();
    EXPECT_EQ(rig.err("abrir_download"), "open-failed");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "open-failed: no browser\n");
}

}  // namespace
}  // namespace sonterra::app
