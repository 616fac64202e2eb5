// library.db replaced under an open library (a backup put back, a sync tool's rename, a
// removal): the old session writes nothing more, and nothing of its write-ahead log reaches the
// file that now has the name, at its close or after a stop without one.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "files.h"
#include "library/library.h"

namespace sonterra::library {
namespace {

namespace fs = std::filesystem;
using testing::read_bytes;
using testing::TempDir;

std::int64_t add(Library& lib, const std::string& title, std::uint64_t hash) {
    auto id = lib.add_song_from_file("/music/" + title + ".mp3", Fingerprint{1, hash},
                                     InferredName{title, std::nullopt, false});
    EXPECT_TRUE(id.has_value()) << id.error().text();
    return id ? *id : 0;
}

std::vector<std::string> titles(Library& lib) {
    const auto songs = lib.songs();
    std::vector<std::string> out;
    for (const Song& song : *songs) out.push_back(song.title);
    return out;
}

std::uintmax_t size_or_zero(const fs::path& p) {
    std::error_code ec;
    const auto size = fs::file_size(p, ec);
    return ec ? 0 : size;
}

// A library of its own at `path`, closed: a backup as a user would put it back.
void make_backup(const fs::path& path) {
    auto lib = Library::open(path);
    ASSERT_TRUE(lib.has_value());
    const auto id = add(*lib, "Restored", 100);
    ASSERT_TRUE(lib->save_lyrics(id, "restored words"));
}

// The session's library, with writes of its own still in the write-ahead log.
Library session(const fs::path& path) {
    auto lib = Library::open(path);
    EXPECT_TRUE(lib.has_value());
    const auto id = add(*lib, "Old", 1);
    EXPECT_TRUE(lib->save_lyrics(id, "old words"));
    EXPECT_GT(size_or_zero(fs::path(path.string() + "-wal")), 0u);
    return std::move(*lib);
}

enum class Way { RenamedOver, MovedAsideAndReplaced, Removed };

void replace(const fs::path& name, const fs::path& backup, Way way) {
    switch (way) {
        case Way::RenamedOver:
            fs::rename(backup, name);
            break;
        case Way::MovedAsideAndReplaced:
            fs::rename(name, name.string() + ".bak");
            fs::rename(backup, name);
            break;
        case Way::Removed:
            fs::remove(name);
            break;
    }
}

TEST(ReplacedFile, WritesStopAndTheFileUnderTheNameIsLeftAsItWas) {
    for (Way way : {Way::RenamedOver, Way::MovedAsideAndReplaced, Way::Removed}) {
        SCOPED_TRACE(static_cast<int>(way));
        TempDir dir;
        const fs::path name = dir / "library.db";
        const fs::path backup = dir / "restored.db";
        make_backup(backup);
        const std::string restored = read_bytes(backup);
        {
            Library lib = session(name);
            EXPECT_FALSE(lib.replaced());
            const auto flag = lib.replacement_flag();
            replace(name, backup, way);

            // What is read is still the library opened; nothing more is written to it.
            EXPECT_EQ(titles(lib), std::vector<std::string>{"Old"});
            auto refused = lib.add_song_from_file("/music/After.mp3", Fingerprint{1, 2},
                                                  InferredName{"After", std::nullopt, false});
            ASSERT_FALSE(refused.has_value());
            EXPECT_EQ(refused.error().text(), "database: " + std::string(db::kReplacedText));
            EXPECT_TRUE(lib.replaced());
            EXPECT_TRUE(flag->load());
            EXPECT_FALSE(lib.set_setting("volume", "0.5").has_value());
            EXPECT_EQ(titles(lib), std::vector<std::string>{"Old"});

            // While it is open, the name is not opened again: the new file would share its log.
            auto again = Library::open(name);
            ASSERT_FALSE(again.has_value());
            EXPECT_EQ(again.error().text(), "database: " + std::string(db::kReplacedText));
        }
        EXPECT_EQ(size_or_zero(fs::path(name.string() + "-wal")), 0u);
        if (way == Way::Removed) {
            EXPECT_FALSE(fs::exists(name));
            auto fresh = Library::open(name);  // the next start
            ASSERT_TRUE(fresh.has_value()) << fresh.error().text();
            EXPECT_TRUE(titles(*fresh).empty());
            continue;
        }
        EXPECT_EQ(read_bytes(name), restored);
        auto next = Library::open(name);  // the next start
        ASSERT_TRUE(next.has_value()) << next.error().text();
        EXPECT_EQ(titles(*next), std::vector<std::string>{"Restored"});
        EXPECT_EQ(*next->lyrics((*next->songs())[0].id), "restored words");
        if (way == Way::MovedAsideAndReplaced) {
            // The file moved aside holds all the session wrote before the replacement.
            auto aside = Library::open(name.string() + ".bak");
            ASSERT_TRUE(aside.has_value());
            EXPECT_EQ(titles(*aside), std::vector<std::string>{"Old"});
            EXPECT_EQ(*aside->lyrics((*aside->songs())[0].id), "old words");
        }
    }
}

// A process that ends without closing its library (as the program does) after a refused write
// leaves no log to be read into the file that has the name at the next start.
TEST(ReplacedFile, AStopAfterARefusedWriteLeavesNothingForTheNextStart) {
    TempDir dir;
    const fs::path name = dir / "library.db";
    const fs::path backup = dir / "restored.db";
    make_backup(backup);
    const std::string restored = read_bytes(backup);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Library lib = session(name);
        fs::rename(backup, name);
        const bool refused = !lib.set_setting("volume", "0.5").has_value();
        ::_exit(refused ? 0 : 1);  // no close, no destructor
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the write was not refused";

    EXPECT_EQ(read_bytes(name), restored);
    auto next = Library::open(name);
    ASSERT_TRUE(next.has_value()) << next.error().text();
    EXPECT_EQ(titles(*next), std::vector<std::string>{"Restored"});
    EXPECT_EQ(*next->lyrics((*next->songs())[0].id), "restored words");
}

TEST(ReplacedFile, ALibraryInMemoryOrLeftInPlaceIsNeverReplaced) {
    auto memory = Library::open(":memory:");
    ASSERT_TRUE(memory.has_value());
    add(*memory, "Song", 1);
    EXPECT_FALSE(memory->replaced());

    TempDir dir;
    {
        Library lib = session(dir / "library.db");
        // A second connection to the same file, as the separation thread has.
        auto second = Library::open(dir / "library.db");
        ASSERT_TRUE(second.has_value());
        add(*second, "Second", 2);
        add(lib, "Third", 3);
        EXPECT_FALSE(lib.replaced());
        EXPECT_FALSE(second->replaced());
    }
    auto next = Library::open(dir / "library.db");
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(titles(*next), (std::vector<std::string>{"Old", "Second", "Third"}));
}

}  // namespace
}  // namespace sonterra::library
