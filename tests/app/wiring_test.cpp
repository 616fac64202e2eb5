/*
 * Checks that Wiring refuses any invocation before connect, and an unknown command name after it.
 * It also checks that stop waits until an asynchronous command already dispatched has delivered
 * its answer, and that calling stop again is harmless.
 */
#include "app/wiring.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/fake_shell.h"

namespace sonterra::app {
namespace {

struct Answered {
    bool ok = false;
    std::string text;
};

// The callback writes its answer into `into` by reference, so that optional must outlive the
// dispatch.
platform::Invocation invocation(const std::string& name, std::optional<Answered>& into) {
    return {name, "{}", [&into](bool ok, std::string text) { into = Answered{ok, text}; }};
}

TEST(Wiring, DispatchesOnceConnectedAndStopsAfterWhatIsUnderWay) {
    test::FakeShell shell;
    Wiring wiring;
    std::optional<Answered> early;
    EXPECT_FALSE(wiring.dispatch(invocation("pause", early)));
    EXPECT_FALSE(early.has_value());

    wiring.connect(shell);
    EXPECT_FALSE(wiring.dispatch(invocation("no_such_command", early)));
    // An asynchronous command runs on a worker; stopping waits for its answer.
    std::optional<Answered> overview;
    ASSERT_TRUE(wiring.dispatch(invocation("settings_overview", overview)));
    wiring.stop();
    ASSERT_TRUE(overview.has_value());
    EXPECT_FALSE(overview->ok);
    EXPECT_EQ(overview->text, kNoStateText);
    wiring.stop();
}

}  // namespace
}  // namespace sonterra::app
