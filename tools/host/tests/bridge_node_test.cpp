/*
 * Runs a Node script against a live HostShell and checks that it exits with status 0 and prints
 * "bridge ok". The dispatcher answers echo with its arguments, fail with an error code, later from
 * its own thread after a delay, and emit by sending an event from another thread before replying.
 * Those threads are collected under a mutex and joined after the shell stops. The test is skipped
 * when /usr/bin/node is not executable.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "host/host_shell.h"

namespace sonterra::host {
namespace {

using Json = nlohmann::json;

constexpr const char* kNode = "/usr/bin/node";

// The bridge script in Node's own fetch against a real host: what a browser does, without one.
TEST(BridgeInNode, InvokeAndListenWorkFromJavaScript) {
    if (::access(kNode, X_OK) != 0) GTEST_SKIP() << kNode << " is not installed";

    HostShell shell({{"/index.html", "text/html; charset=utf-8",
                      "<!DOCTYPE html><html><head><title>t</title></head><body></body></html>"}});
    std::mutex threads_mutex;
    std::vector<std::thread> threads;
    shell.set_dispatcher([&](platform::Invocation inv) {
        const Json args = Json::parse(inv.args_json);
        if (inv.command == "echo") {
            inv.reply(true, args.dump());
        } else if (inv.command == "fail") {
            inv.reply(false, args.value("code", ""));
        } else if (inv.command == "later") {
            // Answers in reverse order of n, from other threads.
            const int n = args.value("n", 0);
            std::lock_guard lock(threads_mutex);
            threads.emplace_back([inv, n] {
                // n = 0 waits 120 ms and n = 3 waits 30 ms, so the highest n answers first.
                std::this_thread::sleep_for(std::chrono::milliseconds(30 * (4 - n)));
                inv.reply(true, std::to_string(n));
            });
        } else if (inv.command == "emit") {
            std::lock_guard lock(threads_mutex);
            threads.emplace_back([&shell, inv, args] {
                shell.emit(args.at("event").get<std::string>(), args.at("payload").dump());
                inv.reply(true, "null");
            });
        } else {
            // Any other command is left unhandled by returning false.
            return false;
        }
        return true;
    });
    auto port = shell.start(0);
    ASSERT_TRUE(port.has_value()) << port.error();

    const std::string command = std::string(kNode) + " " + SONTERRA_HOST_TEST_DIR +
                                "/bridge_test.mjs http://127.0.0.1:" + std::to_string(*port) +
                                "/ 2>&1";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, n);
    const int status = ::pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    EXPECT_NE(output.find("bridge ok"), std::string::npos) << output;

    shell.stop();
    // Joined only after shell.stop; the emit threads use shell by reference, which is still alive
    // here.
    for (auto& t : threads) t.join();
}

}  // namespace
}  // namespace sonterra::host
