#include "app/window_failure.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "core/diag.h"
#include "core/utf8.h"
#include "i18n/translator.h"
#include "library/library.h"
#include "support/temp_dir.h"

namespace sonterra::app {
namespace {

namespace fs = std::filesystem;

TEST(WindowFailure, TheBoxSpeaksTheSavedLanguage) {
    const test::TempDir dir("window-failure");
    const fs::path db = dir / "library.db";
    const std::string english = window_failure_text(db);
    EXPECT_EQ(english.rfind("Sonterra could not open its window. The details are in ", 0), 0u)
        << english;
    // The log path the box names; empty until start-up sets it.
    const std::string log = core::utf8_lossy(core::diario().native());
    struct Case {
        const char* saved;
        const char* language;  // the catalogue the box must come from
    };
    const Case cases[] = {{"fr", "fr"}, {"pt-PT", "pt-BR"}, {"", "en"}, {"xx", "en"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.saved);
        {
            auto library = library::Library::open(db);
            ASSERT_TRUE(library.has_value());
            ASSERT_TRUE(library->set_setting("locale", c.saved).has_value());
        }
        const std::string expected =
            i18n::Translator(c.language).t_args("startup.window_failed", {{"log", log}});
        EXPECT_EQ(window_failure_text(db), expected);
        EXPECT_EQ(expected == english, std::string_view(c.language) == "en");
    }
    // A library that cannot be read: English.
    const fs::path broken = dir / "broken.db";
    std::ofstream(broken) << "this is not a database, it is a text file of some length";
    EXPECT_EQ(window_failure_text(broken), english);
}

}  // namespace
}  // namespace sonterra::app
