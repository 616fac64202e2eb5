#include "app/window_failure.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "library/library.h"

namespace sonterra::app {
namespace {

namespace fs = std::filesystem;

TEST(WindowFailure, TheBoxSpeaksTheSavedLanguage) {
    const fs::path dir = fs::temp_directory_path() / ("sonterra-wf-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path db = dir / "library.db";
    const std::string english = window_failure_text(db);
    EXPECT_EQ(english.rfind("Sonterra could not open its window. The details are in ", 0), 0u)
        << english;
    struct Case {
        const char* saved;
        bool english;
    };
    const Case cases[] = {{"fr", false}, {"pt-PT", false}, {"", true}, {"xx", true}};
    for (const Case& c : cases) {
        {
            auto library = library::Library::open(db);
            ASSERT_TRUE(library.has_value());
            ASSERT_TRUE(library->set_setting("locale", c.saved).has_value());
        }
        EXPECT_EQ(window_failure_text(db) == english, c.english) << c.saved;
    }
    // A library that cannot be read: English.
    const fs::path broken = dir / "broken.db";
    std::ofstream(broken) << "this is not a database, it is a text file of some length";
    EXPECT_EQ(window_failure_text(broken), english);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace sonterra::app
