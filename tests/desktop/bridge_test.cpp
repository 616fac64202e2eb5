// The page side of the shell: a test page served from embedded assets calls commands through
// the bridge, receives events, and runs under the content security policy, while the window
// starts hidden and shows on request.

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "shell_fixture.h"

namespace sonterra::platform::test {
namespace {

using nlohmann::json;

// Order matters: early.js loads first so it can record policy violations, the inline script is
// expected to be blocked (inline-script-ran must be false), and test.js is deferred until the body
// exists. The style attribute on #styled is expected to apply, matching style-src 'unsafe-inline'.
constexpr std::string_view kIndex = R"html(<!doctype html>
<html><head><title>bridge</title>
<script src="early.js"></script>
<script>window.inlineRan = true;</script>
<script src="test.js" defer></script>
</head><body><h1>Sonterra — página de teste</h1>
<p id="styled" style="color: rgb(1, 2, 3)">olá</p></body></html>
)html";

// Registered before any other script runs, so the blocked inline script's violation is caught;
// exactly one, script-src-elem, is expected.
constexpr std::string_view kEarly = R"js(
window.violations = [];
document.addEventListener("securitypolicyviolation", (e) => {
    window.violations.push(e.effectiveDirective);
});
)js";

// Runs every check in sequence and sends each result back through the "report" command as JSON
// text; outcome turns a resolved or rejected promise into {ok} or {err}, so failures arrive as
// data too. Waiting for "soltou" marks the end of each emit round, and because stop() runs between
// the rounds, media must hold only the first round's two payloads. The link click tries to leave
// the app; after 300 ms location is expected unchanged.
constexpr std::string_view kTest = R"js(
const report = (name, value) => sonterra.invoke("report", { name, value: JSON.stringify(value) });
const outcome = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: e }));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
(async () => {
    await report("echo", await outcome(sonterra.invoke("echo", { text: "olá \u2028 \"x\"", n: 3 })));
    await report("no-args", await outcome(sonterra.invoke("echo")));
    await report("fail", await outcome(sonterra.invoke("fail", {})));
    await report("unknown", await outcome(sonterra.invoke("Echo", {})));
    await report("dropped", await outcome(sonterra.invoke("drop", {})));
    await report("later", await outcome(sonterra.invoke("later", { value: [1, "x", null] })));
    await report("bad-args", await outcome(sonterra.invoke("echo", [1, 2])));

    const media = [];
    const stop = await sonterra.listen("tecla-midia", (p) => media.push(p));
    const drop = new Promise((r) => sonterra.listen("soltou", r));
    await sonterra.invoke("emit", {});
    await report("soltou", await drop);  // emitted after the two tecla-midia
    stop();
    const again = new Promise((r) => sonterra.listen("soltou", r));
    await sonterra.invoke("emit", {});
    await again;
    await report("tecla-midia", media);  // the second round came after stop()
    await report("listen-no-handler", await outcome(sonterra.listen("x", 3)));

    await report("inline-script-ran", window.inlineRan === true);
    await report("violations", window.violations);
    await report("inline-style", getComputedStyle(document.getElementById("styled")).color);
    await report("charset", document.characterSet);
    await report("csp-header", await outcome(fetch("index.html").then(
        (r) => r.headers.get("content-security-policy"))));
    await report("missing-asset", await outcome(fetch("missing.js").then((r) => r.status)));

    const link = document.createElement("a");
    link.href = "https://example.invalid/";
    document.body.appendChild(link);
    link.click();
    await sleep(300);
    await report("location", location.href);

    await report("shown", await outcome(sonterra.invoke("show", {})));
    await report("done", true);
})().catch((e) => report("script-error", String(e)));
)js";

TEST(GtkShellBridge, CommandsEventsPolicyAndWindow) {
    std::map<std::string, json> reports;
    std::vector<std::thread> workers;
    // Each flag starts opposite to its expected value, so a callback that never ran fails its
    // check.
    bool visible_at_setup = true;
    bool had_window_at_setup = false;
    bool visible_before_show = true;
    bool visible_after_show = false;
    // Set only after build_or_fail returns; the callbacks capture this variable by reference and
    // read it when they run.
    GtkShell* shell = nullptr;

    GtkShellConfig config;
    config.assets = {
        Asset{"index.html", "text/html; charset=utf-8", kIndex},
        Asset{"/early.js", "text/javascript", kEarly},
        Asset{"test.js", "text/javascript", kTest},
    };
    // The main window must already exist here but not be visible yet.
    config.setup = [&](Shell& s) {
        had_window_at_setup = s.has_main_window();
        visible_at_setup = gtk_widget_get_visible(GTK_WIDGET(shell->main_window()));
    };
    // Returning true means the command was handled; returning false makes the bridge reject the
    // call with "unknown command: <name>", as the Echo report expects.
    config.dispatch = [&](Invocation inv) {
        const std::string& c = inv.command;
        if (c == "echo") {
            // The page gets its own argument object back; a call with no arguments arrives as {},
            // per the no-args report.
            inv.reply(true, inv.args_json);
        } else if (c == "fail") {
            inv.reply(false, "db-failed");
        } else if (c == "drop") {
            // handled, never answered: the invocation goes out of scope here
        } else if (c == "later") {
            // The worker holds a copy of inv and replies after 50 ms from off the main thread; the
            // page must still receive it, and only the first reply counts.
            workers.emplace_back([inv] {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                inv.reply(true, inv.args_json);
                inv.reply(false, "a second answer is ignored");
            });
        } else if (c == "emit") {
            // The payload carries a quote, "</script>" and the raw bytes of U+2028, which the page
            // must receive intact, as the soltou expectation shows.
            workers.emplace_back([inv, shell] {
                shell->emit("tecla-midia", "\"next\"");
                shell->emit("tecla-midia", "\"previous\"");
                shell->emit("soltou", R"({"added": 2, "text": "a\"b</script>)"
                                      "\xe2\x80\xa8"
                                      R"( ç"})");
                // Replying after the three emits means the page's invoke resolves only once the
                // events have been sent.
                inv.reply(true, "null");
            });
        } else if (c == "show") {
            // Read on the main thread before the worker asks to show, so the window must still be
            // hidden here.
            visible_before_show = gtk_widget_get_visible(GTK_WIDGET(shell->main_window()));
            workers.emplace_back([inv, shell] {
                shell->show_window();
                shell->focus_window();
                inv.reply(true, "null");
            });
        } else if (c == "report") {
            // value is JSON text inside the JSON arguments, so it is parsed a second time.
            const auto args = json::parse(inv.args_json);
            const std::string name = args.at("name");
            reports[name] = json::parse(args.at("value").get<std::string>());
            inv.reply(true, "null");
            // Either report ends the run: visibility is read now, and the window closes only after
            // a delay so the page can still receive this reply.
            if (name == "done" || name == "script-error") {
                GtkWidget* w = GTK_WIDGET(shell->main_window());
                // Requiring mapped as well as visible means the window actually reached the
                // screen.
                visible_after_show = gtk_widget_get_visible(w) && gtk_widget_get_mapped(w);
                // With SHELL_GTK_SCREENSHOT=<file.png>, the screen is saved once painted.
                if (const char* shot = std::getenv("SHELL_GTK_SCREENSHOT")) {
                    const std::string command = std::string("import -window root ") + shot;
                    // Waits 1500 ms for painting, requires the capture command to exit 0, then
                    // closes.
                    after(1500, [command, shell] {
                        EXPECT_EQ(std::system(command.c_str()), 0);
                        close_main_window(*shell);
                    });
                } else {
                    after(200, [shell] { close_main_window(*shell); });
                }
            }
        } else {
            return false;
        }
        return true;
    };

    auto owned = build_or_fail(std::move(config));
    ASSERT_TRUE(owned);
    shell = owned.get();
    // True only if the loop ended on its own before the 30-second limit.
    const bool ended_by_itself = run_with_limit(*shell, std::chrono::seconds(30));
    // Workers hold inv and the shell pointer, so they are joined before any check and before owned
    // is destroyed.
    for (auto& w : workers) w.join();
    EXPECT_TRUE(ended_by_itself) << "the page did not finish in time";
    // Closing the window from the report branch must have removed it.
    EXPECT_FALSE(shell->has_main_window());

    EXPECT_TRUE(had_window_at_setup);
    EXPECT_FALSE(visible_at_setup);
    EXPECT_FALSE(visible_before_show);
    EXPECT_TRUE(visible_after_show);

    EXPECT_FALSE(reports.contains("script-error")) << reports["script-error"];
    EXPECT_EQ(reports["echo"], json({{"ok", {{"text", "olá \u2028 \"x\""}, {"n", 3}}}}));
    EXPECT_EQ(reports["no-args"], json({{"ok", json::object()}}));
    EXPECT_EQ(reports["fail"], json({{"err", "db-failed"}}));
    // Both error texts come from the bridge itself, not from dispatch.
    EXPECT_EQ(reports["unknown"], json({{"err", "unknown command: Echo"}}));
    EXPECT_EQ(reports["dropped"], json({{"err", "the command ended without an answer"}}));
    EXPECT_EQ(reports["later"], json({{"ok", {{"value", {1, "x", nullptr}}}}}));
    EXPECT_EQ(reports["bad-args"], json({{"err", "invoke: the arguments must be an object"}}));

    EXPECT_EQ(reports["tecla-midia"], json({"next", "previous"}));
    EXPECT_EQ(reports["listen-no-handler"], json({{"err", "listen needs a handler function"}}));
    EXPECT_EQ(reports["soltou"], json({{"added", 2}, {"text", "a\"b</script>\u2028 ç"}}));

    EXPECT_EQ(reports["inline-script-ran"], json(false));
    // The only violation is from the inline script; the allowed inline style raises none.
    EXPECT_EQ(reports["violations"], json({"script-src-elem"}));
    EXPECT_EQ(reports["inline-style"], json("rgb(1, 2, 3)"));
    EXPECT_EQ(reports["charset"], json("UTF-8"));
    EXPECT_EQ(reports["csp-header"],
              json({{"ok", "default-src 'self'; style-src 'self' 'unsafe-inline'"}}));
    EXPECT_TRUE(reports["missing-asset"].contains("err")) << reports["missing-asset"];
    // The https link did not navigate away: the page still sits at its own scheme's address.
    EXPECT_EQ(reports["location"], json("sonterra://app/index.html"));
    EXPECT_EQ(reports["shown"], json({{"ok", nullptr}}));
    EXPECT_EQ(reports["done"], json(true));
}

}  // namespace
}  // namespace sonterra::platform::test
