#include "app/window_failure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/diag.h"
#include "core/utf8.h"
#include "i18n/translator.h"
#include "library/library.h"
#include "support/scoped_env.h"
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
// what it reads, and an empty write-ahead log, which a reader of a closed library opens anew.
std::vector<std::pair<fs::path, std::string>> files_of(const fs::path& folder) {
    std::vector<std::pair<fs::path, std::string>> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().string();
        if (name.ends_with("-shm") || (name.ends_with("-wal") && fs::is_empty(entry.path()))) {
            continue;
        }
        std::ifstream in(entry.path(), std::ios::binary);
        files.emplace_back(entry.path(), std::string(std::istreambuf_iterator<char>(in), {}));
    }
    std::sort(files.begin(), files.end());
    return files;
}

// The system's languages, as the boxes read them when no saved choice can be.
test::ScopedEnv system_speaks(const char* language) {
    test::ScopedEnv env;
    env.set("LANGUAGE", language).set("LC_ALL", std::nullopt).set("LC_MESSAGES", std::nullopt);
    env.set("LANG", "C.UTF-8");
    return env;
}

TEST(FolderInUse, TheBoxSpeaksTheOtherProcesssSavedLanguageAndLeavesItsLibraryAlone) {
    const test::ScopedEnv env = system_speaks("es_MX:en");
    const test::TempDir dir("folder-in-use");
    const fs::path db = dir / "library.db";
    const std::string folder = dir.path().lexically_normal().string();
    EXPECT_EQ(folder_in_use_text(db, dir.path()),
              i18n::Translator("es").t_args("startup.folder_in_use", {{"folder", folder}}));
    EXPECT_FALSE(fs::exists(db)) << "a library was made";

    struct Case {
        const char* saved;
        const char* language;
    };
    // No choice saved: the system's language.
    const Case cases[] = {{"de", "de"}, {"pt-PT", "pt-BR"}, {"", "es"}, {"xx", "en"}};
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
    EXPECT_EQ(folder_in_use_text(broken, dir.path()),
              i18n::Translator("es").t_args("startup.folder_in_use", {{"folder", folder}}));
}

// Start-up ended before the window: the box quotes the log's line, in the language saved in a
// library that can be read (never changing it), else in the system's.
TEST(CannotStart, TheBoxQuotesTheLogsLineInTheSavedLanguageElseTheSystems) {
    const test::ScopedEnv env = system_speaks("de_AT:fr");
    const test::TempDir dir("cannot-start");
    const std::string line = "cannot open the library: database: file is not a database";
    const auto expected = [&](const char* language) {
        return i18n::Translator(language).t_args("startup.cannot_start", {{"reason", line}});
    };
    EXPECT_NE(expected("de"), expected("it"));
    EXPECT_NE(expected("de").find(line), std::string::npos);

    struct Case {
        const char* what;
        std::function<void(const fs::path& data)> prepare;
        bool names_folder = true;  // the failure had settled on the folder
        const char* language;
    };
    const Case cases[] = {
        {"a library with a saved choice",
         [](const fs::path& data) {
             auto library = library::Library::open(data / "library.db");
             ASSERT_TRUE(library && library->set_setting("locale", "it").has_value());
         },
         true, "it"},
        {"a library with no choice saved",
         [](const fs::path& data) { ASSERT_TRUE(library::Library::open(data / "library.db")); },
         true, "de"},
        {"a library that is not one",
         [](const fs::path& data) { std::ofstream(data / "library.db") << std::string(4096, 'x'); },
         true, "de"},
        {"no library", [](const fs::path&) {}, true, "de"},
        {"no folder fit to use, with a library there",
         [](const fs::path& data) {
             auto library = library::Library::open(data / "library.db");
             ASSERT_TRUE(library && library->set_setting("locale", "it").has_value());
         },
         false, "de"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path data = dir / std::to_string(&c - cases);
        fs::create_directory(data);
        c.prepare(data);
        const auto before = files_of(data);
        StartFailure failure{line, std::nullopt};
        if (c.names_folder) failure.data_dir = data;
        EXPECT_EQ(cannot_start_text(failure), expected(c.language));
        EXPECT_TRUE(files_of(data) == before) << "the folder's files changed";
    }
}

}  // namespace
}  // namespace sonterra::app
