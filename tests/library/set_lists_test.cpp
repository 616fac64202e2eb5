/*
 * Tests set lists against a fresh in-memory library holding five songs. Exactly one open, unsaved
 * playlist exists, and its id is remembered as text in the open_playlist setting. New lists get
 * numbered names when a name is taken, and the reorder operations keep item positions dense from
 * zero. The fixture reads the set_lists and set_list_items tables directly through
 * test::connection to check stored rows the API does not show, and it marks a list saved by
 * updating its row. Further tests check that failures leave no change and no open transaction, and
 * that operations join a caller's transaction.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library/library.h"
#include "library/settings.h"
#include "support/library_access.h"

namespace sonterra::library {
namespace {

using Ids = std::vector<std::int64_t>;

class SetListsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto opened = Library::open(":memory:");
        ASSERT_TRUE(opened.has_value());
        // The library sits in an optional so that it is built in SetUp, where ASSERT can end the
        // test, rather than in a constructor.
        lib_.emplace(std::move(*opened));
        // Paths, fingerprints {n, n} and titles S1 to S5 differ for each song, so songs_[0] to
        // songs_[4] map to S1 to S5.
        for (std::uint64_t n = 1; n <= 5; ++n) {
            auto id = lib().add_song_from_file("/" + std::to_string(n) + ".mp3", {n, n},
                                               InferredName{"S" + std::to_string(n), {}, true});
            ASSERT_TRUE(id.has_value());
            songs_.push_back(*id);
        }
    }
    Library& lib() { return *lib_; }

    // A list holding `content`, made as the import does.
    std::int64_t list_of(const Ids& content) {
        // Every list made here is named "list" and left unsaved, so the next start_open_playlist
        // replaces it; each case gets a fresh list and the old one disappears.
        const auto id = *lib().start_open_playlist("list");
        for (auto s : content) EXPECT_TRUE(lib().append_to_set_list(id, s).has_value());
        return id;
    }
    std::string name_of(std::int64_t id) {
        // Reads the stored row itself, so the raw name and saved flag are checked rather than what
        // the API chooses to return.
        return **test::connection(lib()).query_text("SELECT name FROM set_lists WHERE id = ?1",
                                                    {id});
    }
    std::int64_t saved_flag(std::int64_t id) {
        return **test::connection(lib()).query_integer("SELECT saved FROM set_lists WHERE id = ?1",
                                                       {id});
    }
    void save(std::int64_t id, const char* name) {
        // start_open_playlist keeps a saved list and replaces an unsaved one, so this flag decides
        // whether a list survives the next start.
        ASSERT_TRUE(test::execute(lib(), "UPDATE set_lists SET name = ?1, saved = 1 WHERE id = ?2",
                                  {name, id}));
    }
    Ids positions(std::int64_t id) {
        // After any change these are expected to be exactly 0 to n-1 in order.
        Ids out;
        auto stmt = test::connection(lib()).prepare(
            "SELECT position FROM set_list_items WHERE set_list_id = ?1 ORDER BY position");
        EXPECT_TRUE(stmt->bind(1, id));
        while (*stmt->step()) out.push_back(*stmt->row().integer(0));
        return out;
    }

    std::optional<Library> lib_;
    Ids songs_;
};

TEST_F(SetListsTest, TheFirstOpenListIsCreatedOnceAndRemembered) {
    // The first call creates an unsaved list with the default name and stores its id; later calls
    // return that id and add no row, leaving a count of 1.
    const auto id = lib().open_playlist();
    ASSERT_TRUE(id.has_value()) << id.error().text();
    EXPECT_EQ(name_of(*id), "sem título");
    EXPECT_EQ(saved_flag(*id), 0);
    EXPECT_EQ(**lib().setting(settings::kOpenPlaylist), std::to_string(*id));
    EXPECT_EQ(*lib().open_playlist(), *id);
    EXPECT_EQ(*lib().open_playlist(), *id);
    EXPECT_EQ(**test::connection(lib()).query_integer("SELECT count(*) FROM set_lists"), 1);
}

TEST_F(SetListsTest, UnusableStoredIdsStartANewList) {
    // Non-numeric text, trailing garbage as in "12abc", an empty value, and the id of a list that
    // does not exist all make open_playlist start a new list and store its id.
    for (const char* stored : {"x", "", "12abc", "999"}) {
        ASSERT_TRUE(lib().set_setting(settings::kOpenPlaylist, stored));
        const auto id = *lib().open_playlist();
        EXPECT_EQ(**lib().setting(settings::kOpenPlaylist), std::to_string(id)) << stored;
    }
    // A deleted list (SQLite may give the new list the same id again).
    const auto before = *lib().open_playlist();
    ASSERT_TRUE(lib().append_to_set_list(before, songs_[0]));
    ASSERT_TRUE(lib().delete_set_list(before));
    EXPECT_EQ(**test::connection(lib()).query_integer("SELECT count(*) FROM set_list_items"), 0);
    const auto after = *lib().open_playlist();
    // rfind at 0 checks only that the name begins with the default name, because a numbered
    // default is also allowed.
    EXPECT_EQ(name_of(after).rfind("sem título", 0), 0u);
    EXPECT_EQ(saved_flag(after), 0);
    EXPECT_TRUE(lib().set_list_order(after)->empty());
    EXPECT_EQ(**lib().setting(settings::kOpenPlaylist), std::to_string(after));
    // A missing id counts as success.
    EXPECT_TRUE(lib().delete_set_list(4242));  // missing: not an error
}

TEST_F(SetListsTest, StartingReplacesAnUnsavedListAndKeepsASavedOne) {
    const auto unsaved = *lib().open_playlist();
    ASSERT_TRUE(lib().append_to_set_list(unsaved, songs_[0]));
    // A blank name gives the default name, and the unsaved list is deleted together with its item,
    // leaving one list and no items.
    const auto next = *lib().start_open_playlist("   ");
    EXPECT_EQ(name_of(next), "sem título");  // it may take the name of the list it replaced
    EXPECT_EQ(**test::connection(lib()).query_integer("SELECT count(*) FROM set_lists"), 1);
    EXPECT_EQ(**test::connection(lib()).query_integer("SELECT count(*) FROM set_list_items"), 0);

    save(next, "Gig");
    ASSERT_TRUE(lib().append_to_set_list(next, songs_[1]));
    // The name is trimmed of spaces and the newline. The saved "Gig" list keeps its item, and the
    // new list becomes the open one.
    const auto third = *lib().start_open_playlist("  Rehearsal \n");
    EXPECT_EQ(name_of(third), "Rehearsal");
    EXPECT_EQ(name_of(next), "Gig");
    EXPECT_EQ(*lib().set_list_order(next), Ids{songs_[1]});
    EXPECT_EQ(*lib().open_playlist(), third);
}

TEST_F(SetListsTest, TakenNamesGetNumbers) {
    // Numbers start at 2: one taken "Gig" gives "Gig (2)", and with both taken " Gig " is trimmed
    // and gets "Gig (3)".
    const auto gig = *lib().start_open_playlist("Gig");
    save(gig, "Gig");
    const auto second = *lib().start_open_playlist("Gig");
    EXPECT_EQ(name_of(second), "Gig (2)");
    save(second, "Gig (2)");
    const auto third = *lib().start_open_playlist(" Gig ");
    EXPECT_EQ(name_of(third), "Gig (3)");
    // A name is taken whether its list is saved or not; here the unsaved "Gig (3)" is the
    // list being replaced, so it is gone before the search.
    EXPECT_EQ(name_of(*lib().start_open_playlist("Gig")), "Gig (3)");
}

TEST(DefaultListName, IsTheDefaultOrItNumberedAsAStartNumbersIt) {
    // A default name matches only exactly, in case and spacing, or with " (n)" where n runs from 2
    // to 999 and has no leading zero.
    const std::pair<const char*, bool> cases[] = {
        {"sem título", true},      {"sem título (2)", true},     {"sem título (999)", true},
        {"sem título (1)", false}, {"sem título (1000)", false}, {"sem título (02)", false},
        {"sem título (2", false},  {"sem título 2", false},      {"sem títulos", false},
        {"Sem título", false},     {" sem título", false},       {"", false},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(is_default_list_name(name), expected) << name;
    // What a start without a name gives is recognised, numbered or not.
    auto lib = *Library::open(":memory:");
    // Each new list is saved under its own name, so the next start without a name must number the
    // default, and that numbered form must still be recognised.
    for (int i = 0; i < 3; ++i) {
        const auto id = *lib.start_open_playlist("  ");
        EXPECT_TRUE(is_default_list_name(**lib.set_list_name(id)));
        ASSERT_TRUE(lib.save_set_list_as(id, **lib.set_list_name(id)));
    }
    // An unknown id gives an empty optional, not an error.
    EXPECT_EQ(*lib.set_list_name(12345), std::nullopt);
}

TEST_F(SetListsTest, AllNumberedNamesTakenIsNameTakenAndChangesNothing) {
    // Takes "Full" and every "Full (2)" to "Full (999)" with a recursive CTE, so no free numbered
    // name is left for a start named "Full".
    ASSERT_TRUE(test::connection(lib()).execute_batch(
        "WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL SELECT i + 1 FROM n WHERE i < 999) "
        "INSERT INTO set_lists (name, created_at, saved) "
        "SELECT 'Full (' || i || ')', datetime('now'), 1 FROM n;"
        "INSERT INTO set_lists (name, created_at, saved) VALUES ('Full', datetime('now'), 1);"));
    const auto open = *lib().open_playlist();
    ASSERT_TRUE(lib().append_to_set_list(open, songs_[2]));
    // The failed start must leave no transaction open and must keep the unsaved open list with its
    // item.
    auto r = lib().start_open_playlist("Full");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), "a playlist is already called \"Full\"");
    EXPECT_FALSE(test::connection(lib()).in_transaction());
    // The unsaved open list was not lost to the failed start.
    EXPECT_EQ(*lib().open_playlist(), open);
    EXPECT_EQ(*lib().set_list_order(open), Ids{songs_[2]});
}

TEST_F(SetListsTest, MovesClampTheirTarget) {
    const auto& s = songs_;
    struct Case {
        std::int64_t from, to;
        Ids expected;
    };
    // Targets are clamped to 0..4: to 99 moves song 0 to the end, and to -3 becomes 0, so moving
    // from 0 changes nothing. A from outside the list, such as 7 or -1, also leaves the order
    // unchanged.
    const Case cases[] = {
        {0, 99, {s[1], s[2], s[3], s[4], s[0]}}, {0, -3, {s[0], s[1], s[2], s[3], s[4]}},
        {7, 0, {s[0], s[1], s[2], s[3], s[4]}},  {-1, 0, {s[0], s[1], s[2], s[3], s[4]}},
        {4, 0, {s[4], s[0], s[1], s[2], s[3]}},  {1, 3, {s[0], s[2], s[3], s[1], s[4]}},
        {3, 1, {s[0], s[3], s[1], s[2], s[4]}},  {2, 4, {s[0], s[1], s[3], s[4], s[2]}},
    };
    for (const auto& c : cases) {
        // A fresh five-song list for each case; list_of replaces the previous case's unsaved list.
        const auto id = list_of(songs_);
        ASSERT_TRUE(lib().move_in_set_list(id, c.from, c.to));
        EXPECT_EQ(*lib().set_list_order(id), c.expected) << c.from << " -> " << c.to;
        EXPECT_EQ(positions(id), (Ids{0, 1, 2, 3, 4}));
    }
}

TEST_F(SetListsTest, RemovalsAndAppendsLeaveNoGaps) {
    const auto id = list_of({songs_[0], songs_[1], songs_[2]});
    // Removing index 1 closes the gap, so positions are 0 and 1; indexes outside the list succeed
    // and change nothing.
    ASSERT_TRUE(lib().remove_from_set_list(id, 1));
    EXPECT_EQ(*lib().set_list_order(id), (Ids{songs_[0], songs_[2]}));
    EXPECT_EQ(positions(id), (Ids{0, 1}));
    for (std::int64_t outside : {-1, 2, 100}) ASSERT_TRUE(lib().remove_from_set_list(id, outside));
    EXPECT_EQ(positions(id), (Ids{0, 1}));

    // append returns the new item's position, 2 and then 3 here, and the same song may be added
    // twice.
    EXPECT_EQ(*lib().append_to_set_list(id, songs_[3]), 2);
    EXPECT_EQ(*lib().append_to_set_list(id, songs_[3]), 3);  // duplicates are the caller's call
    auto listed = lib().set_list_songs(id);
    ASSERT_TRUE(listed.has_value());
    std::vector<std::string> titles;
    for (const auto& song : *listed) titles.push_back(song.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"S1", "S3", "S4", "S4"}));
    EXPECT_TRUE(*lib().set_list_contains(id, songs_[3]));
    EXPECT_FALSE(*lib().set_list_contains(id, songs_[1]));

    const auto empty = *lib().start_open_playlist("empty");
    // The first item of an empty list goes to position 0.
    EXPECT_EQ(*lib().append_to_set_list(empty, songs_[4]), 0);
}

TEST_F(SetListsTest, AppendRefusesMissingSongsAndLists) {
    const auto id = *lib().open_playlist();
    // A missing song gives a message with its id, and a missing list gives a database error;
    // neither writes an item.
    auto no_song = lib().append_to_set_list(id, 999);
    ASSERT_FALSE(no_song.has_value());
    EXPECT_EQ(no_song.error().text(), "no song with id 999");
    auto no_list = lib().append_to_set_list(777, songs_[0]);
    ASSERT_FALSE(no_list.has_value());
    EXPECT_TRUE(no_list.error().is<db::Error::Database>());
    EXPECT_EQ(**test::connection(lib()).query_integer("SELECT count(*) FROM set_list_items"), 0);
}

TEST_F(SetListsTest, AFailedRewriteLeavesTheListAsItWas) {
    const auto id = list_of({songs_[0], songs_[1]});
    // The whole rewrite fails, the earlier order stays, and no transaction is left open.
    const Ids bad = {songs_[2], 12345, songs_[3]};  // 12345 is no song: the foreign key refuses
    auto r = lib().rewrite_set_list(id, bad);
    ASSERT_FALSE(r.has_value());
    EXPECT_FALSE(test::connection(lib()).in_transaction());
    EXPECT_EQ(*lib().set_list_order(id), (Ids{songs_[0], songs_[1]}));

    // Duplicates are kept and positions are renumbered from 0.
    ASSERT_TRUE(lib().rewrite_set_list(id, Ids{songs_[4], songs_[4], songs_[0]}));
    EXPECT_EQ(*lib().set_list_order(id), (Ids{songs_[4], songs_[4], songs_[0]}));
    EXPECT_EQ(positions(id), (Ids{0, 1, 2}));
}

TEST_F(SetListsTest, OperationsComposeWithACallersTransaction) {
    // An import registers songs and appends them inside its own transaction.
    const auto id = *lib().open_playlist();
    {
        // tx goes out of scope without a commit, so each of the writes below must have joined it
        // instead of committing on its own; the checks after the block find none of them.
        auto tx = db::Transaction::begin(test::connection(lib()));
        ASSERT_TRUE(tx.has_value());
        ASSERT_TRUE(lib().append_to_set_list(id, songs_[0]));
        ASSERT_TRUE(lib().rewrite_set_list(id, Ids{songs_[1], songs_[0]}));
        core::Mixer mix;
        ASSERT_TRUE(lib().save_mixer(songs_[1], mix));
        // rolled back as a whole
    }
    EXPECT_TRUE(lib().set_list_order(id)->empty());
    EXPECT_EQ(**test::connection(lib()).query_integer("SELECT count(*) FROM fader"), 0);
}

// set_lists returns only saved lists, ordered without regard to case, so "Alpha" comes before
// "beta".
TEST_F(SetListsTest, SavedListsAreSortedWithoutCaseAndNeverShowTheOpenOne) {
    const auto open = *lib().open_playlist();
    for (const char* name : {"beta", "Alpha", "gamma", "Delta"}) {
        const auto id = *lib().start_open_playlist(name);
        save(id, name);
    }
    (void)open;
    const auto unsaved = *lib().start_open_playlist("zzz unsaved");
    auto lists = lib().set_lists();
    ASSERT_TRUE(lists.has_value());
    std::vector<std::string> names;
    for (const auto& [id, name] : *lists) {
        EXPECT_NE(id, unsaved);
        names.push_back(name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "beta", "Delta", "gamma"}));
}

}  // namespace
}  // namespace sonterra::library
