/*
 * Tests the separation queue commands, the stem-space commands and the restart recovery against a
 * real library file, sometimes with a real worker thread. Rig builds an App, swaps its wake sender
 * for a fresh channel and keeps the receiver, so a test can either count the wakes the commands
 * send or hand the receiver to spawn_separator. Restart instead builds Prepared by hand, spawning
 * the worker before calling setup. Tests that start a worker end it by replacing the app's wake
 * sender with an empty one and joining the thread. Small "scale" graphs and short generated songs
 * keep the real passes brief.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "app/app.h"
#include "app/commands/errors.h"
#include "app/separation/separation_worker.h"
#include "app/setup.h"
#include "audio/song.h"
#include "core/instrument.h"
#include "separation/onnx.h"
#include "separation_fixture.h"
#include "support/app_rig.h"
#include "support/as_any_user.h"
#include "support/library_access.h"

namespace sonterra::app {
namespace {

namespace fs = std::filesystem;
using library::SeparationState;

// Writes one placeholder file per instrument, named by audio::stem_file_name, for the first
// `count` instruments. The default makes a complete folder; a smaller count makes a partial one,
// which the commands treat as not separated.
void make_stems(const fs::path& folder, std::size_t count = core::kInstrumentCount) {
    fs::create_directories(folder);
    for (std::size_t i = 0; i < count; ++i)
        test::write_text(folder / audio::stem_file_name(core::Instrument::at(i)), "opus");
}

// An App on a library file, so that a worker can open the same database.
struct Rig {
    // Members are built in declaration order, so `root`, `instruments` and `rig` exist before this
    // body runs. The swap sends every wake the commands raise into `wakes` until start_worker
    // moves it to a worker.
    Rig() {
        fs::create_directories(instruments);
        auto [tx, rx] = core::channel<Wake>();
        *rig->app->wake_separator.lock_anyway() = std::move(tx);
        wakes = std::move(rx);
    }
    // Joins the worker, if any, so no thread outlives the temporary folder.
    ~Rig() { stop_worker(); }

    library::Library& lib() { return *lib_guard(); }
    // Each helper takes the library guard only for the full expression it appears in, so no lock
    // is held while a command runs.
    core::Guarded<library::Library>::Guard lib_guard() { return rig->app->library.lock_anyway(); }
    std::int64_t song(const std::string& path, std::optional<std::string> artist,
                      const std::string& title, const std::string& state = "none",
                      std::optional<std::string> folder = std::nullopt) {
        // Inserts a row in the given separation state; "none" is the default, and `folder` names
        // the stems folder under `instruments`.
        return test::add_song(*lib_guard(), path, artist, title, state, folder);
    }
    // Assumes the row exists; tests call it only with ids they created.
    library::Song row(std::int64_t id) { return **lib_guard()->song(id); }
    // Empties the receiver without blocking, so each call counts only the wakes sent since the
    // previous call.
    int drained_wakes() {
        int n = 0;
        while (wakes.try_recv()) ++n;
        return n;
    }
    Json ok(const std::string& name, const std::string& args = "{}") {
        return rig->ok(name, args.c_str());
    }
    std::string err(const std::string& name, const std::string& args = "{}") {
        return rig->err(name, args.c_str());
    }

    // Moves `wakes` into the worker; after this drained_wakes no longer sees what is sent.
    void start_worker() {
        auto spawned = spawn_separator(rig->library_path(), instruments, rig->app->running,
                                       rig->app->cancel, std::move(wakes));
        ASSERT_TRUE(spawned.has_value());
        worker = std::move(*spawned);
    }
    // An empty folder of models that the worker's search looks in first (while `env` lives).
    fs::path models_folder(test::ScopedEnv& env) {
        const fs::path models = root.path() / "models";
        fs::create_directories(models);
        env.set("SONTERRA_MODELS", models.string());
        return models;
    }
    // Dropping the app's sender closes the wake channel; the join relies on the worker leaving its
    // loop once that channel has no sender.
    void stop_worker() {
        *rig->app->wake_separator.lock_anyway() = core::Sender<Wake>();
        if (worker.joinable()) worker.join();
    }

    test::TempDir root{"separation-commands"};
    fs::path instruments = root.path() / "instruments";
    core::Receiver<Wake> wakes;
    // Built with `instruments` and a library on disk, so that a worker's own connection and the
    // app see the same rows.
    std::optional<test::AppRig> rig{
        test::RigOptions{.instruments = instruments, .library_file = true}};
    std::thread worker;
};

// Every answered enqueue sends one wake, even one answering false; an unknown id sends none.
TEST(QueueCommands, EnqueueWakesTheWorkerWhateverTheAnswer) {
    Rig r;
    make_stems(r.instruments / "Done");
    const auto done = r.song("/d.wav", std::nullopt, "Done", "ready", "Done");
    const auto failed = r.song("/f.wav", std::nullopt, "F", "failed");
    ASSERT_TRUE(
        test::execute(r.lib(), "UPDATE songs SET separation_error = 'x' WHERE id = ?1", {failed}));

    // The row is "ready" and its folder holds every stem, so nothing is queued; the answer is
    // false, yet the worker is still woken.
    EXPECT_EQ(r.ok("enqueue_separation", R"({"id": )" + std::to_string(done) + "}"), false);
    EXPECT_EQ(r.drained_wakes(), 1);
    // Its folder removed by hand, the same song can be separated again.
    fs::remove_all(r.instruments / "Done");
    EXPECT_EQ(r.ok("enqueue_separation", R"({"id": )" + std::to_string(done) + "}"), true);
    EXPECT_EQ(r.drained_wakes(), 1);
    EXPECT_EQ(r.row(done).separation_state, SeparationState::Queued);
    // A failed song is queued again and its stored error is cleared.
    EXPECT_EQ(r.ok("enqueue_separation", R"({"id": )" + std::to_string(failed) + "}"), true);
    EXPECT_EQ(r.drained_wakes(), 1);
    EXPECT_EQ(r.row(failed).separation_state, SeparationState::Queued);
    EXPECT_EQ(r.row(failed).separation_error, std::nullopt);
    // Id 999 matches no row: the answer is db-failed and no wake follows.
    EXPECT_EQ(r.err("enqueue_separation", R"({"id": 999})"), "db-failed");
    EXPECT_EQ(r.drained_wakes(), 0);
    EXPECT_NE(r.err("enqueue_separation", "{}"), "db-failed");  // the argument error
}

// The model put in place after the worker found none: a status asked for right after the song
// is queued, before the worker wakes, no longer says the model is missing; without a model it
// still does.
TEST(QueueCommands, AModelPutInPlaceSilencesTheMissingModelAtOnce) {
    // The same body runs once with a model file and once without one.
    for (const bool model : {true, false}) {
        Rig r;
        test::ScopedEnv env;
        const fs::path models = r.models_folder(env);
        // Points the data folder under the test's temporary root.
        env.set("SONTERRA_DATA", (r.root.path() / "data").string());
        if (model) test::make_graph("scale", models / kOnnxModelFile);
        const auto id = r.song("/a.wav", std::nullopt, "A");
        for (const char* command : {"enqueue_separation", "enqueue_all_missing"}) {
            (*r.rig->app->running->lock())->engine_error = std::string(code::kNoEngine);
            r.ok(command, std::string(command) == "enqueue_separation"
                              ? R"({"id": )" + std::to_string(id) + "}"
                              : "{}");
            EXPECT_EQ(r.ok("separation_status")["running"]["engine_error"],
                      model ? Json(nullptr) : Json("no-engine"))
                << command << (model ? " with a model" : " without one");
        }
    }
}

// Only songs on the open set list count. Each is counted once, and a song counts if its folder
// lacks a stem or is missing.
TEST(QueueCommands, EnqueueAllMissingTakesTheOpenListSongsWithoutStems) {
    Rig r;
    make_stems(r.instruments / "Whole");
    make_stems(r.instruments / "Partial", 5);
    const auto plain = r.song("/a.wav", std::nullopt, "A");
    const auto whole = r.song("/b.wav", std::nullopt, "B", "ready", "Whole");
    const auto partial = r.song("/c.wav", std::nullopt, "C", "ready", "Partial");
    const auto failed = r.song("/e.wav", std::nullopt, "E", "failed");
    r.song("/outside.wav", std::nullopt, "Not in the list");
    // The list holds plain, whole, partial, plain again, failed and then gone. Whole is complete
    // and plain repeats, so four songs are queued, while the song outside the list is left alone.
    const auto list = *r.lib().open_playlist();
    for (auto id : {plain, whole, partial, plain, failed})
        ASSERT_TRUE(r.lib().append_to_set_list(list, id).has_value());

    // A "ready" song whose folder lacks a stem, or is gone, is not separated: queued too.
    const auto gone = r.song("/g.wav", std::nullopt, "G", "ready", "Gone");
    ASSERT_TRUE(r.lib().append_to_set_list(list, gone).has_value());
    EXPECT_EQ(r.ok("enqueue_all_missing"), 4);
    EXPECT_EQ(r.drained_wakes(), 1);
    for (auto id : {plain, failed, partial, gone})
        EXPECT_EQ(r.row(id).separation_state, SeparationState::Queued) << id;
    EXPECT_EQ(r.row(whole).separation_state, SeparationState::Ready);

    // With only the complete song left on the list nothing is queued, but the command still sends
    // one wake.
    ASSERT_TRUE(r.lib().rewrite_set_list(list, std::vector<std::int64_t>{whole}).has_value());
    EXPECT_EQ(r.ok("enqueue_all_missing"), 0);
    EXPECT_EQ(r.drained_wakes(), 1);
}

// Status reports the running record, the queue and the failed songs. Cancel takes queued songs
// back to "none" and raises the cancel flag, but leaves the running song's row alone.
TEST(QueueCommands, StatusAndCancel) {
    Rig r;
    const auto running = r.song("/r.wav", "Band", "Run", "running");
    const auto q1 = r.song("/q1.wav", std::nullopt, "Q1", "queued");
    const auto q2 = r.song("/q2.wav", std::nullopt, "Q2", "queued");
    const auto q3 = r.song("/q3.wav", std::nullopt, "Q3", "queued");
    const auto f1 = r.song("/f1.wav", "Band", "F1", "failed");
    const auto f2 = r.song("/f2.wav", std::nullopt, "F2", "failed");
    ASSERT_TRUE(test::execute(
        r.lib(), "UPDATE songs SET separation_error = 'bad file' WHERE id = ?1", {f1}));
    {
        auto record = r.rig->app->running->lock_anyway();
        *record = Running{running, "separating", 0.25f, std::nullopt, 7, std::nullopt};
    }
    auto id = [](std::int64_t n) { return std::to_string(n); };
    // "queued" counts the running song with the three queued ones (4), while queued_ids lists only
    // the rows still "queued". f2 has no stored error, so it reports separation-failed.
    EXPECT_EQ(r.ok("separation_status").dump(),
              R"({"running":{"song_id":)" + id(running) +
                  R"(,"stage":"separating","fraction":0.25,"engine_error":null,"last_finished":7},)"
                  R"("queued":4,"queued_ids":[)" +
                  id(q1) + "," + id(q2) + "," + id(q3) + R"(],"failed":[{"id":)" + id(f1) +
                  R"(,"artist":"Band","title":"F1","error":"bad file"},{"id":)" + id(f2) +
                  R"(,"artist":null,"title":"F2","error":"separation-failed"}]})");

    // Three queued rows go back to "none". The running song stays "running" and learns of the
    // cancel only through the flag, and no wake is sent.
    EXPECT_EQ(r.ok("cancel_separation"), 3);
    EXPECT_TRUE(r.rig->app->cancel->load());
    EXPECT_EQ(r.row(running).separation_state, SeparationState::Running);
    EXPECT_EQ(r.row(q2).separation_state, SeparationState::None);
    EXPECT_EQ(r.drained_wakes(), 0);
    const Json status = r.ok("separation_status");
    // After the cancel, the running song alone is counted in the queue.
    EXPECT_EQ(status["queued"], 1);
    EXPECT_EQ(status["queued_ids"], Json::array());
}

// A cancel while the worker is separating undoes the song: no folder, nothing left in
// `instruments`, and the flag cleared once the pass ends. A cancel while it is writing is too
// late: the song still ends ready.
TEST(QueueCommands, CancelDuringSeparatingAndDuringWriting) {
    Rig r;
    test::ScopedEnv env;
    test::make_graph("scale", r.models_folder(env) / kOnnxModelFile);
    const fs::path original = r.root.path() / "long.wav";
    // A 90-second song keeps the separating stage long enough for the status poll to catch it.
    test::make_song(original, 90.0);
    const auto first = r.song(original.string(), "Band", "First");
    const auto second = r.song(original.string(), "Band", "Second");
    r.start_worker();
    // Reads the stage from the status; it is null once no pass runs.
    auto stage = [&] { return r.ok("separation_status")["running"]["stage"]; };

    ASSERT_TRUE(r.ok("enqueue_separation", R"({"id": )" + std::to_string(first) + "}"));
    ASSERT_TRUE(test::wait_until([&] { return stage() == "separating"; }));
    // 0 because the song is running, not queued; the raised flag alone stops it.
    EXPECT_EQ(r.ok("cancel_separation"), 0);
    ASSERT_TRUE(
        test::wait_until([&] { return r.row(first).separation_state == SeparationState::None; }));
    EXPECT_EQ(r.row(first).folder, std::nullopt);
    ASSERT_TRUE(test::wait_until([&] { return stage().is_null(); }));
    EXPECT_TRUE(fs::is_empty(r.instruments));
    EXPECT_FALSE(r.rig->app->cancel->load());

    ASSERT_TRUE(r.ok("enqueue_separation", R"({"id": )" + std::to_string(second) + "}"));
    // Waits with a longer limit, since the whole separating stage must pass first.
    ASSERT_TRUE(test::wait_until([&] { return stage() == "writing"; }, 120));
    // The answer is ignored; what matters is that the writing stage does not obey it.
    r.ok("cancel_separation");
    ASSERT_TRUE(
        test::wait_until([&] { return r.row(second).separation_state == SeparationState::Ready; }));
    EXPECT_EQ(r.ok("separation_status")["running"]["last_finished"], second);
    // The finished stems sit in a folder named "Artist - Title".
    EXPECT_TRUE(audio::Song::locate(r.instruments / "Band - Second"));
}

// The cancel raises its flag, then waits for the library another command holds; meanwhile the
// worker, woken by an earlier enqueue, claims the song the cancel meant to take off the queue.
TEST(QueueCommands, ACancelRacingTheStartOfAPassStopsItsFirstSong) {
    Rig r;
    test::ScopedEnv env;
    test::make_graph("scale", r.models_folder(env) / kOnnxModelFile);
    const fs::path original = r.root.path() / "long.wav";
    test::make_song(original, 10.0);
    const auto id = r.song(original.string(), "Band", "Raced", "queued");
    r.start_worker();

    std::future<std::optional<test::Answer>> cancelled;
    {
        // Holding the app's library lock makes the cancel command block right after it raises its
        // flag.
        auto held = r.rig->app->library.lock();
        ASSERT_TRUE(held);
        cancelled =
            std::async(std::launch::async, [&] { return r.rig->dispatch("cancel_separation"); });
        // Waits until the cancel has raised its flag and is blocked on the library.
        ASSERT_TRUE(test::wait_until([&] { return r.rig->app->cancel->load(); }));
        // Wakes the worker directly, because the song was inserted already "queued" and no enqueue
        // command ran.
        ASSERT_TRUE((*r.rig->app->wake_separator.lock())->send(Wake{}));
        // The worker opens its own connection to the library file, so it can claim the song while
        // the app's lock is held; the held guard only reads the row.
        ASSERT_TRUE(test::wait_until([&] {
            return (*held)->song(id).value()->separation_state != SeparationState::Queued;
        }));
    }
    // Releasing the lock lets the cancel finish; by then nothing is left queued for it to take
    // back.
    const auto answer = cancelled.get();
    ASSERT_TRUE(answer && answer->ok);
    EXPECT_EQ(answer->result, "0");  // the worker had claimed it already

    ASSERT_TRUE(
        test::wait_until([&] { return r.row(id).separation_state != SeparationState::Running; }));
    // An empty stage means the pass has ended.
    ASSERT_TRUE(test::wait_until([&] { return !r.rig->app->running->lock_anyway()->stage; }));
    const library::Song song = r.row(id);
    // The claimed song was stopped by the flag all the same: back to "none", no folder, and not
    // recorded as finished.
    EXPECT_EQ(song.separation_state, SeparationState::None);
    EXPECT_EQ(song.folder, std::nullopt);
    EXPECT_EQ(r.rig->app->running->lock_anyway()->last_finished, std::nullopt);
    EXPECT_FALSE(r.rig->app->cancel->load());
    EXPECT_TRUE(fs::is_empty(r.instruments));
}

// Without a model the songs stay queued and the page still offers the cancel, which no pass
// runs to obey. A song queued once the model is there must not be stopped by it.
TEST(QueueCommands, ACancelWhileNoEngineDoesNotStopASongQueuedOnceAModelIsThere) {
    Rig r;
    test::ScopedEnv env;
    const fs::path models = r.models_folder(env);
    env.set("SONTERRA_DATA", (r.root.path() / "data").string());
    const fs::path original = r.root.path() / "song.wav";
    test::make_song(original, 10.0);
    const auto id = r.song(original.string(), "Band", "Later");
    const std::string args = R"({"id": )" + std::to_string(id) + "}";
    r.start_worker();
    auto status = [&] { return r.ok("separation_status"); };

    // With an empty models folder the worker reports no-engine and leaves the song queued.
    ASSERT_EQ(r.ok("enqueue_separation", args), true);
    ASSERT_TRUE(
        test::wait_until([&] { return status()["running"]["engine_error"] == "no-engine"; }));
    EXPECT_EQ(status()["queued_ids"], Json::array({id}));
    // The cancel takes the song off the queue. The flag stays raised, since no pass ran to clear
    // it.
    EXPECT_EQ(r.ok("cancel_separation"), 1);
    EXPECT_EQ(r.row(id).separation_state, SeparationState::None);
    EXPECT_TRUE(r.rig->app->cancel->load());

    // The model arrives, and the song is queued again.
    test::make_graph("scale", models / kOnnxModelFile);
    // This enqueue follows the model's arrival, so the flag raised earlier must not stop the pass
    // it starts.
    ASSERT_EQ(r.ok("enqueue_separation", args), true);
    ASSERT_TRUE(test::wait_until([&] {
        const auto state = r.row(id).separation_state;
        // Waits for the pass to end either way, so that a wrong outcome fails the checks below
        // instead of timing out.
        return state != SeparationState::Queued && state != SeparationState::Running;
    }));
    EXPECT_EQ(r.row(id).separation_state, SeparationState::Ready);
    EXPECT_EQ(status()["running"]["last_finished"], id);
    EXPECT_EQ(status()["running"]["engine_error"], nullptr);
    EXPECT_FALSE(r.rig->app->cancel->load());
}

TEST(StemSpace, OverviewOrdersTheSacrificeAndFindsOrphans) {
    Rig r;
    // Defaults from an empty library: no space used, empty lists and the stock settings.
    EXPECT_EQ(r.ok("settings_overview").dump(),
              R"({"space_used":0,"sacrifice":[],"orphans":[],"count_in_bars":2,)"
              R"("master_gain":0.63,"normalize":true,"update_notice":true,)"
              R"("loudness_target":-14.0,"locale":""})");

    const fs::path present = r.root.path() / "present.wav";
    test::write_text(present, "x");
    const auto small = r.song(present.string(), std::nullopt, "Small", "ready", "S");
    const auto played = r.song(present.string(), "Band", "Played", "ready", "P");
    const auto gone = r.song("/nonexistent/gone.wav", std::nullopt, "Gone", "ready", "G");
    r.song("/nonexistent/none.wav", std::nullopt, "None");
    // Sets small to 10 bytes and played to 100, and every other row to 50. Only played gets a
    // last_played of yesterday; the CASE has no ELSE, so the others stay NULL.
    ASSERT_TRUE(
        test::execute(r.lib(),
                      "UPDATE songs SET instruments_bytes = CASE id WHEN ?1 THEN 10 WHEN ?2 THEN "
                      "100 ELSE 50 END, "
                      "last_played = CASE id WHEN ?2 THEN datetime('now', '-1 day') END",
                      {small, played}));

    const Json view = r.ok("settings_overview");
    // 160 = 10 + 100 + 50 from the three ready songs; the "none" song's 50 is not counted.
    EXPECT_EQ(view["space_used"], 160);
    std::vector<std::int64_t> order;
    for (const auto& s : view["sacrifice"]) order.push_back(s["id"]);
    // Gone comes first although it is larger than small, and played comes last although it was
    // played most recently.
    EXPECT_EQ(order, (std::vector<std::int64_t>{gone, small, played}));
    EXPECT_EQ(view["sacrifice"][2].dump(), R"({"id":)" + std::to_string(played) +
                                               R"(,"artist":"Band","title":"Played","bytes":100})");
    // Only gone is an orphan: the "none" song's original is missing too, but it has no stems.
    ASSERT_EQ(view["orphans"].size(), 1u);
    EXPECT_EQ(view["orphans"][0]["id"], gone);

    struct Case {
        std::optional<std::string> update_notice;
        bool expected;
    };
    // "0" turns the notice off; "1", "yes" and a missing key all leave it on.
    for (const Case& c :
         {Case{"0", false}, Case{"1", true}, Case{"yes", true}, Case{std::nullopt, true}}) {
        // Deleting the key first makes the missing case a real absence and not the previous value.
        ASSERT_TRUE(test::execute(r.lib(), "DELETE FROM settings WHERE key = 'update_notice'"));
        if (c.update_notice) {
            ASSERT_TRUE(r.lib().set_setting("update_notice", *c.update_notice).has_value());
        }
        EXPECT_EQ(r.ok("settings_overview")["update_notice"], c.expected);
    }
    ASSERT_TRUE(r.lib().set_setting("locale", "de").has_value());
    ASSERT_TRUE(r.lib().set_setting("master_gain", "0.4").has_value());
    EXPECT_EQ(r.ok("settings_overview")["locale"], "de");
    // The stored text "0.4" comes back as the number 0.4.
    EXPECT_EQ(r.ok("settings_overview")["master_gain"].dump(), "0.4");
}

TEST(StemSpace, DeleteTakesOnlyACompleteFolderOfItsOwn) {
    Rig r;
    // Folders a hostile or broken row could name, each holding six stems.
    make_stems(r.instruments);
    make_stems(r.root.path());
    make_stems(r.root.path() / "victim");
    struct Case {
        std::string folder;
    };
    // Empty, ".", "..", a relative escape and an absolute path: each is refused with
    // no-instruments, the row stays ready, and all three complete folders survive.
    const Case unsafe[] = {
        {""}, {"."}, {".."}, {"../victim"}, {(r.root.path() / "victim").string()}};
    for (const Case& c : unsafe) {
        // The title includes the folder so that each case gets its own row.
        const auto id = r.song("/x.wav", std::nullopt, "X" + c.folder, "ready", c.folder);
        EXPECT_EQ(r.err("delete_song_instruments", R"({"id": )" + std::to_string(id) + "}"),
                  "no-instruments")
            << c.folder;
        EXPECT_EQ(r.row(id).separation_state, SeparationState::Ready);
    }
    // audio::Song::locate serves here as the check that a folder still holds its stems.
    EXPECT_TRUE(audio::Song::locate(r.instruments));
    EXPECT_TRUE(audio::Song::locate(r.root.path()));
    EXPECT_TRUE(audio::Song::locate(r.root.path() / "victim"));

    make_stems(r.instruments / "Partial", 5);
    const auto partial = r.song("/p.wav", std::nullopt, "P", "ready", "Partial");
    // A folder missing a stem is refused and left in place.
    EXPECT_EQ(r.err("delete_song_instruments", R"({"id": )" + std::to_string(partial) + "}"),
              "no-instruments");
    EXPECT_TRUE(fs::exists(r.instruments / "Partial"));

    make_stems(r.instruments / "Busy");
    const auto busy = r.song("/b.wav", std::nullopt, "B", "queued", "Busy");
    // A queued song's stems are kept; the error names the folder and the reason.
    EXPECT_EQ(r.err("delete_song_instruments", R"({"id": )" + std::to_string(busy) + "}"),
              (r.instruments / "Busy").string() + ": the song is queued for separation");
    EXPECT_TRUE(audio::Song::locate(r.instruments / "Busy"));

    make_stems(r.instruments / "Ready");
    make_stems(r.instruments / "NoBytes");
    const auto ready = r.song("/r.wav", std::nullopt, "R", "ready", "Ready");
    const auto no_bytes = r.song("/n.wav", std::nullopt, "N", "ready", "NoBytes");
    ASSERT_TRUE(
        test::execute(r.lib(), "UPDATE songs SET instruments_bytes = 4321 WHERE id = ?1", {ready}));
    // The answer is the row's instruments_bytes. The folder goes, and the row returns to "none"
    // with no folder.
    EXPECT_EQ(r.ok("delete_song_instruments", R"({"id": )" + std::to_string(ready) + "}"), 4321);
    EXPECT_FALSE(fs::exists(r.instruments / "Ready"));
    EXPECT_EQ(r.row(ready).separation_state, SeparationState::None);
    EXPECT_EQ(r.row(ready).folder, std::nullopt);
    // A row with no size recorded answers 0, and afterwards no ready song remains, so space_used
    // is 0.
    EXPECT_EQ(r.ok("delete_song_instruments", R"({"id": )" + std::to_string(no_bytes) + "}"), 0);
    EXPECT_EQ(r.ok("settings_overview")["space_used"], 0);
    EXPECT_EQ(r.err("delete_song_instruments", R"({"id": 999})"), "song-missing");
}

// A folder the program may not look into, or one holding something it may not remove: what can
// go goes, the answer and the log name what stayed and why, and the row says whether the song
// still has its stems.
TEST(StemSpace, DeleteRemovesWhatCanGoAndSaysWhatCouldNot) {
    const test::AsAnyUser as_any_user;  // before the rig, whose workers run the command
    Rig r;
    const fs::path locked = r.instruments / "Locked";
    make_stems(locked);
    const auto unreadable = r.song("/l.wav", std::nullopt, "L", "ready", "Locked");
    const fs::path notes = r.instruments / "Noted" / "notes";
    make_stems(r.instruments / "Noted");
    fs::create_directories(notes);
    test::write_text(notes / "take 1.txt", "slower");
    const auto noted = r.song("/n.wav", std::nullopt, "N", "ready", "Noted");
    for (const auto id : {unreadable, noted}) {
        ASSERT_TRUE(
            test::execute(r.lib(), "UPDATE songs SET instruments_bytes = 99 WHERE id = ?1", {id}));
    }
    // Locked cannot be listed at all; in Noted only the notes subfolder is closed, so its stems
    // stay reachable.
    fs::permissions(locked, fs::perms::none);
    fs::permissions(notes, fs::perms::none);

    struct Case {
        std::int64_t id;
        fs::path stays;  // what the answer names
        SeparationState state;
        std::optional<std::string> folder;
    };
    const Case cases[] = {
        // Nothing in it could be seen, so nothing went: the stems are still the song's.
        {unreadable, locked, SeparationState::Ready, "Locked"},
        // The stems went; the folder stays for the notes only.
        {noted, notes, SeparationState::None, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stays);
        testing::internal::CaptureStderr();
        const std::string answer =
            r.err("delete_song_instruments", R"({"id": )" + std::to_string(c.id) + "}");
        const std::string logged = testing::internal::GetCapturedStderr();
        // The answer names the path that stayed, and the same text is logged to stderr with a
        // newline.
        EXPECT_EQ(answer, c.stays.string() + ": Permission denied");
        EXPECT_EQ(logged, answer + "\n");
        EXPECT_EQ(r.row(c.id).separation_state, c.state);
        EXPECT_EQ(r.row(c.id).folder, c.folder);
        EXPECT_TRUE(fs::exists(c.stays));
    }
    EXPECT_FALSE(fs::exists(r.instruments / "Noted" / "vocals.opus"));
    // 99 is Locked's size alone, since Noted's row went back to "none".
    EXPECT_EQ(r.ok("settings_overview")["space_used"], 99);

    // Readable again, the stems are whole and go as any others.
    fs::permissions(locked, fs::perms::owner_all);
    fs::permissions(notes, fs::perms::owner_all);
    EXPECT_TRUE(audio::Song::locate(locked));
    // With its permissions restored, the Locked song deletes like any other and answers its 99
    // bytes.
    EXPECT_EQ(r.ok("delete_song_instruments", R"({"id": )" + std::to_string(unreadable) + "}"), 99);
    EXPECT_FALSE(fs::exists(locked));
}

// No window: the setup step starts no show fallback that would outlive the test.
class Windowless : public test::FakeShell {
  public:
    bool has_main_window() const override { return false; }
};

// A data folder with a model, a song file and a library, started again as the program does:
// the worker's thread first, then the setup step.
struct Restart {
    // The library is opened directly on the file so tests can write rows before start(). The
    // models folder gets a real graph.
    Restart() {
        fs::create_directories(models);
        env.set("SONTERRA_MODELS", models.string()).set("SONTERRA_LIBRARY", std::nullopt);
        test::make_graph("scale", models / kOnnxModelFile);
        test::make_song(original, 2.0);
        auto opened = library::Library::open(db);
        if (!opened) throw std::runtime_error(opened.error().text());
        library.emplace(std::move(*opened));
    }
    ~Restart() {
        // Only a started Restart has a worker to stop.
        if (!app) return;
        *app->wake_separator.lock_anyway() = core::Sender<Wake>();
        worker.join();
    }
    void start() {
        // Moves the library out of `library`; after start, rows must be read through `app`.
        Prepared prepared{root.path(),         db,      instruments, {}, player::Controls::create(),
                          std::move(*library), nullptr, nullptr,     {}};
        // The worker and the app share the running record and the cancel flag through these
        // pointers.
        prepared.running = std::make_shared<core::Guarded<Running>>();
        prepared.cancel = std::make_shared<std::atomic<bool>>(false);
        auto [tx, rx] = core::channel<Wake>();
        prepared.wake_separator = std::move(tx);
        auto spawned =
            spawn_separator(db, instruments, prepared.running, prepared.cancel, std::move(rx));
        ASSERT_TRUE(spawned.has_value());
        worker = std::move(*spawned);
        // setup's stderr output is captured and discarded.
        testing::internal::CaptureStderr();
        app = setup(shell, std::move(prepared), {"sonterra"}, registry);
        testing::internal::GetCapturedStderr();
    }
    library::Song row(std::int64_t id) { return **app->library.lock_anyway()->song(id); }
    // True once the song has reached an end state, ready or failed.
    bool settled(std::int64_t id) {
        const auto state = row(id).separation_state;
        return state == SeparationState::Ready || state == SeparationState::Failed;
    }

    test::TempDir root{"recovery"};
    test::ScopedEnv env;
    fs::path models = root.path() / "models", instruments = root.path() / "instruments";
    fs::path original = root.path() / "intro.wav", db = root.path() / "library.db";
    std::optional<library::Library> library;
    Windowless shell;
    StateRegistry registry;
    std::shared_ptr<App> app;
    std::thread worker;
};

// A song left "running" with a hidden partial folder is separated again at start. The partial
// folder is gone afterwards and the song is recorded as last finished.
TEST(Recovery, WhatAKilledProcessLeftIsSeparatedOnTheNextStart) {
    Restart r;
    const auto id = test::add_song(*r.library, r.original.string(), "Band", "Intro", "running");
    make_stems(r.instruments / ".Band - Intro.partial", 3);

    r.start();
    EXPECT_TRUE(
        test::wait_until([&] { return r.row(id).separation_state == SeparationState::Ready; }));
    EXPECT_TRUE(audio::Song::locate(r.instruments / "Band - Intro"));
    EXPECT_FALSE(fs::exists(r.instruments / ".Band - Intro.partial"));
    EXPECT_TRUE(
        test::wait_until([&] { return r.app->running->lock_anyway()->last_finished == id; }));
}

// Between the rename of the stems' folder and the update of the song's row a stop leaves the
// same as a library that refuses the update: the stems in place, the song "running". The next
// start keeps those stems; it neither separates again nor leaves them behind.
TEST(Recovery, StemsInPlaceBeforeAStopAreKeptAtTheNextStart) {
    Restart r;
    const auto id = test::add_song(*r.library, r.original.string(), "Band", "Intro");
    // The trigger makes any update to "ready" fail, just as a full disk would.
    ASSERT_TRUE(test::execute(*r.library,
                              "CREATE TRIGGER refuse_ready BEFORE UPDATE OF separation_state ON "
                              "songs WHEN NEW.separation_state = 'ready' BEGIN SELECT "
                              "RAISE(ABORT, 'database or disk is full'); END"));
    // The queue is built by hand so that one pass can run without a worker before the restart.
    Queue queue{r.instruments,
                std::make_unique<separation::OnnxDemucs>(r.models / kOnnxModelFile, 0),
                audio::OpusSettings{48000, 160000, 10}};
    auto claimed = r.library->claim_next_queued();
    ASSERT_TRUE(claimed && *claimed);
    std::atomic<bool> cancel{false};
    // The pass fails at the row update, after the stems folder is already in place.
    ASSERT_FALSE(separate_one(
        *r.library, queue, **claimed, [](const Progress&) {}, cancel));
    const fs::path folder = r.instruments / "Band - Intro";
    ASSERT_TRUE(audio::Song::locate(folder));
    // The trigger is dropped so the restart can mark the song ready.
    ASSERT_TRUE(test::execute(*r.library, "DROP TRIGGER refuse_ready"));
    // Sums the stem file sizes so the row's instruments_bytes after the restart can be checked
    // exactly.
    std::uintmax_t bytes = 0;
    for (core::Instrument instrument : core::Instrument::ALL)
        bytes += fs::file_size(folder / audio::stem_file_name(instrument));
    // The timestamp shows whether the restart wrote the stems again.
    const auto stamp = fs::last_write_time(folder / "vocals.opus");

    r.start();
    ASSERT_TRUE(test::wait_until([&] { return r.settled(id); }));
    ASSERT_TRUE(test::wait_until([&] { return !r.app->running->lock_anyway()->stage; }));
    const library::Song song = r.row(id);
    EXPECT_EQ(song.separation_state, SeparationState::Ready);
    EXPECT_EQ(song.folder, "Band - Intro");
    EXPECT_EQ(song.instruments_bytes, static_cast<std::int64_t>(bytes));
    EXPECT_EQ(song.separation_error, std::nullopt);
    EXPECT_EQ(fs::last_write_time(folder / "vocals.opus"), stamp);  // not made again
    EXPECT_FALSE(fs::exists(r.instruments / "Band - Intro (2)"));
    // The song was kept without a pass finishing, so nothing is recorded as last finished.
    EXPECT_EQ(r.app->running->lock_anyway()->last_finished, std::nullopt);
}

// A library error ends the pass (the disk is full); the song goes back to the queue instead of
// staying "running" for ever, and the next wake-up separates it.
TEST(QueueCommands, ASongWhosePassFailedInTheLibraryIsQueuedAgain) {
    Rig r;
    test::ScopedEnv env;
    test::make_graph("scale", r.models_folder(env) / kOnnxModelFile);
    const fs::path original = r.root.path() / "song.wav";
    test::make_song(original, 2.0);
    const auto id = r.song(original.string(), "Band", "Full");
    // Refuses the "ready" update, so the pass ends with a library error.
    ASSERT_TRUE(test::execute(r.lib(),
                              "CREATE TRIGGER refuse_ready BEFORE UPDATE OF separation_state ON "
                              "songs WHEN NEW.separation_state = 'ready' BEGIN SELECT "
                              "RAISE(ABORT, 'database or disk is full'); END"));
    r.start_worker();
    const std::string args = R"({"id": )" + std::to_string(id) + "}";
    ASSERT_EQ(r.ok("enqueue_separation", args), true);
    auto status = [&] { return r.ok("separation_status"); };
    ASSERT_TRUE(test::wait_until([&] {
        const Json s = status();
        return s["running"]["engine_error"].is_string() && s["running"]["stage"].is_null();
    }));
    // The library's error reaches the status as the engine error once the pass has ended.
    EXPECT_EQ(status()["running"]["engine_error"], "library: database: database or disk is full");
    EXPECT_EQ(r.row(id).separation_state, SeparationState::Queued);
    EXPECT_EQ(status()["queued_ids"], Json::array({id}));

    ASSERT_TRUE(test::execute(r.lib(), "DROP TRIGGER refuse_ready"));
    // The trigger is gone; a new enqueue wakes the worker, which finishes the song.
    ASSERT_EQ(r.ok("enqueue_separation", args), true);
    ASSERT_TRUE(
        test::wait_until([&] { return r.row(id).separation_state == SeparationState::Ready; }));
    EXPECT_EQ(r.row(id).folder, "Band - Full");
    // The retry leaves no second folder with a "(2)" suffix.
    EXPECT_FALSE(fs::exists(r.instruments / "Band - Full (2)"));
}

// The library refuses to mark the song ready and then to put it back in the queue, as a full
// disk does (tests/app/full_disk has the disk itself): the song is queued all the same, and a
// cancel takes it off the queue like any queued song, so that no later pass separates it.
TEST(QueueCommands, ASongTheLibraryWouldNotTakeBackIsQueuedUntilACancel) {
    Rig r;
    test::ScopedEnv env;
    test::make_graph("scale", r.models_folder(env) / kOnnxModelFile);
    const fs::path original = r.root.path() / "song.wav";
    test::make_song(original, 2.0);
    const auto stopped = r.song(original.string(), "Band", "Stopped");
    // Refuses both ways out of "running", to ready and back to queued, so the row stays "running".
    ASSERT_TRUE(test::execute(r.lib(),
                              "CREATE TRIGGER full BEFORE UPDATE OF separation_state ON songs "
                              "WHEN OLD.separation_state = 'running' AND NEW.separation_state IN "
                              "('ready', 'queued') BEGIN SELECT RAISE(ABORT, 'database or disk is "
                              "full'); END"));
    r.start_worker();
    const auto enqueue = [&](std::int64_t id) {
        return r.ok("enqueue_separation", R"({"id": )" + std::to_string(id) + "}");
    };
    ASSERT_EQ(enqueue(stopped), true);
    auto status = [&] { return r.ok("separation_status"); };
    ASSERT_TRUE(test::wait_until([&] {
        const Json s = status();
        return s["running"]["engine_error"].is_string() && s["running"]["stage"].is_null();
    }));
    EXPECT_EQ(r.row(stopped).separation_state, SeparationState::Running);  // as the row says
    Json s = status();
    // The status counts the song as queued and lists it, even though its row says "running" and no
    // pass holds it.
    EXPECT_EQ(s["running"]["song_id"], nullptr);
    EXPECT_EQ(s["queued"], 1);
    EXPECT_EQ(s["queued_ids"], Json::array({stopped}));

    // Cancel takes it off the queue like any queued song: the row goes to "none" and the count
    // drops to 0.
    EXPECT_EQ(r.ok("cancel_separation"), 1);
    EXPECT_EQ(r.row(stopped).separation_state, SeparationState::None);
    s = status();
    EXPECT_EQ(s["queued"], 0);
    EXPECT_EQ(s["queued_ids"], Json::array());

    ASSERT_TRUE(test::execute(r.lib(), "DROP TRIGGER full"));
    const auto next = r.song(original.string(), "Band", "Next");
    // Once the trigger is gone, a later pass separates only the new song, and the cancelled one
    // stays "none".
    ASSERT_EQ(enqueue(next), true);
    ASSERT_TRUE(
        test::wait_until([&] { return r.row(next).separation_state == SeparationState::Ready; }));
    EXPECT_EQ(r.row(stopped).separation_state, SeparationState::None);
}

}  // namespace
}  // namespace sonterra::app
