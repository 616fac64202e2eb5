#include "app/window_failure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// The folder is held by another process, whose library this one only reads: the box speaks the
// language saved there, and the library is left exactly as it was, or not made at all.
// What a folder's files hold, but for SQLite's shared-memory index, where every reader notes
// what it reads.
std::vector<std::pair<fs::path, std::string>> files_of(const fs::path& folder) {
    std::vector<std::pair<fs::path, std::string>> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().string().ends_with("-shm")) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        files.emplace_back(entry.path(), std::string(std::istreambuf_iterator<char>(in), {}));
    }
    std::sort(files.begin(), files.end());
    return files;
}

TEST(FolderInUse, TheBoxSpeaksTheOtherProcesssSavedLanguageAndLeavesItsLibraryAlone) {
    const test::TempDir dir("folder-in-use");
    const fs::path db = dir / "library.db";
    const std::string folder = dir.path().lexically_normal().string();
    EXPECT_EQ(folder_in_use_text(db, dir.path()), "Sonterra cannot start: the data folder " +
                                                      folder +
                                                      " is in use by another Sonterra process.");
    EXPECT_FALSE(fs::exists(db)) << "a library was made";

    struct Case {
        const char* saved;
        const char* language;
    };
    const Case cases[] = {{"de", "de"}, {"pt-PT", "pt-BR"}, {"", "en"}, {"xx", "en"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.saved);
        // The other process has its library open as it runs.
        auto library = library::Library::open(db);
        ASSERT_TRUE(library.has_value());
        ASSERT_TRUE(library->set_setting("locale", c.saved).has_value());
        const auto before = files_of(dir.path());
        EXPECT_EQ(
            folder_in_use_text(db, dir.path()),
            i18n::Translator(c.language).t_args("startup.folder_in_use", {{"folder", folder}}));
        EXPECT_TRUE(files_of(dir.path()) == before) << "the other process's files changed";
    }
    const fs::path broken = dir / "broken.db";
    std::ofstream(broken) << "this is not a database, it is a text file of some length";
    EXPECT_EQ(folder_in_use_text(broken, dir.path()).rfind("Sonterra cannot start: ", 0), 0u);
}

}  // namespace
}  // namespace sonterra::app
