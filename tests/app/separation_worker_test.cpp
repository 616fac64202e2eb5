/*
 * Tests the background separation worker and `separate_one`, its one-song job. The `Worker`
 * fixture gives each test a temporary root with data, models and instruments folders, points
 * SONTERRA_MODELS and SONTERRA_DATA at them and opens the library. Some tests spawn the worker
 * thread, wake it through a `Wake` channel, and poll the song's row and the shared `Running` state
 * until the song settles. Others call `separate_one` directly with a `Queue` holding a real ONNX
 * engine or one of the fake engines, `ShortBass` and `Throwing`. Together they cover progress,
 * folder naming and replacement, failures stored in the row, the length limit under a memory cap
 * in a forked child, thread priority and the choice of engine across model folders.
 */
#include "app/separation/separation_worker.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <new>
#include <stdexcept>
#include <thread>
#include <utility>

#include "../audio/fixtures.h"
#include "audio/opus_file.h"
#include "audio/song.h"
#include "core/instrument.h"
#include "player/overview.h"
#include "player/thread.h"
#include "separation/onnx.h"
#include "separation_fixture.h"
#include "support/as_any_user.h"
#include "support/library_access.h"

namespace sonterra::app {
namespace {

namespace fs = std::filesystem;
using library::Library;
using library::Song;

// The exact engine error expected when the chosen engine is the one for `kGgmlModelFile`; the test
// that uses it passes only in a build where that engine is not compiled in.
const std::string kGgmlUnavailable =
    "engine unavailable: demucs.cpp was not compiled in: run `git submodule update --init "
    "--depth 1 vendor/demucs.cpp` and rebuild";

// Each test gets its own temporary root; the worker and the test share `running_` and `cancel_`,
// and `TearDown` calls `stop()` so the thread ends before the members it uses are destroyed.
class Worker : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(data_);
        fs::create_directories(models_);
        // Set before the library opens and before any worker starts, so `model_dirs()` and the
        // worker see the test's folders.
        env_.set("SONTERRA_MODELS", models_.string()).set("SONTERRA_DATA", data_.string());
        auto opened = Library::open(data_ / "library.db");
        ASSERT_TRUE(opened.has_value());
        library_.emplace(std::move(*opened));
    }
    void TearDown() override { stop(); }

    // The worker opens the database by path on its own, so it and `library_` are separate
    // connections to one file.
    void start(fs::path overviews = {}) {
        auto [tx, rx] = core::channel<Wake>();
        wake_ = std::move(tx);
        auto spawned = spawn_separator(data_ / "library.db", instruments_, running_, cancel_,
                                       std::move(rx), std::move(overviews));
        ASSERT_TRUE(spawned.has_value());
        thread_ = std::move(*spawned);
    }
    void wake() { ASSERT_TRUE(wake_.send(Wake{})); }
    // Joining after the sender is dropped lets the worker finish the job in hand; a second call
    // only replaces an empty sender, since the thread is no longer joinable.
    void stop() {
        wake_ = core::Sender<Wake>();  // the worker ends when its last sender is gone
        if (thread_.joinable()) thread_.join();
    }
    // Unwraps both the result and the optional, so the id must name an existing row.
    Song song(std::int64_t id) { return **library_->song(id); }
    Running running() { return **running_->lock(); }
    // Used as the wait condition: queued and running states keep the test waiting, up to 60
    // seconds in `wait_until`.
    bool settled(std::int64_t id) {
        const auto state = song(id).separation_state;
        return state == library::SeparationState::Ready ||
               state == library::SeparationState::Failed;
    }

    test::TempDir root_{"worker"};
    fs::path data_ = root_.path() / "data";
    fs::path models_ = root_.path() / "models";
    fs::path instruments_ = root_.path() / "instruments";
    test::ScopedEnv env_;
    std::optional<Library> library_;
    SharedRunning running_ = std::make_shared<core::Guarded<Running>>();
    CancelFlag cancel_ = std::make_shared<std::atomic<bool>>(false);
    core::Sender<Wake> wake_;
    std::thread thread_;
};

TEST_F(Worker, AQueuedSongBecomesReadyAndItsFolderAppearsWhole) {
    test::make_graph("scale", models_ / kOnnxModelFile);
    const fs::path original = root_.path() / "intro.wav";
    test::make_song(original, 3.0);
    const auto id = test::add_song(*library_, original.string(), "Band", "Intro");
    // The first two are dot-named `.partial` folders, which the worker clears; "x.partial" has no
    // leading dot and must survive, as the checks at the end show.
    for (const char* leftover : {".Band - Intro.partial", ".partial", "x.partial"}) {
        fs::create_directories(instruments_ / leftover);
        test::write_text(instruments_ / leftover / "vocals.opus", "half");
    }

    // Watches the final folder: whenever it exists it must hold all six stems.
    std::atomic<bool> watching{true}, saw_partial{false};
    // Polls without sleeping to catch the final folder at any moment; if the folder exists but
    // `audio::Song::locate` fails, stems were visible before all six were in place.
    std::thread watcher([&] {
        while (watching) {
            const fs::path folder = instruments_ / "Band - Intro";
            std::error_code ec;
            if (fs::exists(folder, ec) && !audio::Song::locate(folder)) saw_partial = true;
        }
    });
    start();
    wake();
    ASSERT_TRUE(test::wait_until([&] { return settled(id); }));
    // The watcher keeps running until the worker has also cleared its stage, so the whole job is
    // watched and not just the part before the row turns ready.
    ASSERT_TRUE(test::wait_until([&] { return !running().stage; }));
    watching = false;
    watcher.join();

    const Song done = song(id);
    ASSERT_EQ(done.separation_state, library::SeparationState::Ready) << *done.separation_error;
    EXPECT_EQ(done.folder, "Band - Intro");
    // 3.0 s at 44100 Hz is 132300 frames, the original's length; the stems decode at 48000 Hz, so
    // each holds 3.0 × 48000 = 144000 frames.
    EXPECT_EQ(done.duration_frames, 132300);
    EXPECT_EQ(done.sample_rate, 44100);
    EXPECT_FALSE(saw_partial);
    const fs::path folder = instruments_ / "Band - Intro";
    std::uintmax_t bytes = 0;
    for (core::Instrument instrument : core::Instrument::ALL) {
        const fs::path stem = folder / audio::stem_file_name(instrument);
        EXPECT_EQ(std::system(("opusinfo '" + stem.string() + "' >/dev/null 2>&1").c_str()), 0);
        auto decoded = audio::opus_file::decode_file(stem);
        ASSERT_TRUE(decoded.has_value()) << decoded.error().text();
        EXPECT_EQ(decoded->frames(), 144000u) << instrument.key();
        bytes += fs::file_size(stem);
    }
    // The row's byte count must equal the sum of the six stem file sizes.
    EXPECT_EQ(done.instruments_bytes, static_cast<std::int64_t>(bytes));
    EXPECT_FALSE(fs::exists(instruments_ / ".Band - Intro.partial"));
    EXPECT_FALSE(fs::exists(instruments_ / ".partial"));
    EXPECT_TRUE(fs::exists(instruments_ / "x.partial"));

    // After a job, `Running` keeps only the id of the last finished song; the current song,
    // fraction and engine error are back to empty.
    const Running r = running();
    EXPECT_EQ(r.last_finished, id);
    EXPECT_EQ(r.song_id, std::nullopt);
    EXPECT_EQ(r.fraction, 0.0f);
    EXPECT_EQ(r.engine_error, std::nullopt);
}

// New stems are measured before the song is ready, on the files as written, as the player's
// load would measure them, and kept where the player looks: the first load plays them at once
// with the gain a whole load gives.
TEST_F(Worker, NewStemsAreMeasuredForThePlayerBeforeTheSongIsReady) {
    test::make_graph("scale", models_ / kOnnxModelFile);
    const fs::path original = root_.path() / "verse.wav";
    test::make_song(original, 3.0);
    const auto id = test::add_song(*library_, original.string(), "Band", "Verse");
    const fs::path overviews = data_ / "overviews";
    start(overviews);
    wake();
    ASSERT_TRUE(test::wait_until([&] { return settled(id); }));
    ASSERT_EQ(song(id).separation_state, library::SeparationState::Ready);

    const fs::path folder = instruments_ / *song(id).folder;
    // The overview is keyed by the stems' stamps, so an overview written for other files would not
    // read back.
    const auto stamps = player::stamps_of(player::stem_files(folder));
    ASSERT_TRUE(stamps);
    const auto kept = player::read_overview(player::overview_file(overviews, id, true), *stamps);
    ASSERT_TRUE(kept) << "no overview of the new stems";
    // `decode_stems` is the player's own load; its measurement must equal what the worker stored,
    // frame count and 48000 Hz included.
    auto loaded = player::decode_stems(folder, nullptr);
    ASSERT_TRUE(loaded) << loaded.error().text();
    ASSERT_TRUE(loaded->measured);
    EXPECT_EQ(*kept, (player::Overview{loaded->stems[0].frames(), 48000,
                                       std::move(*loaded->measured), *stamps}));
    EXPECT_EQ(kept->frames, 144000u);
}

// The worker and the runtime's pool, which it starts and which keeps the worker's name, run
// at SCHED_IDLE; the threads that started it do not.
TEST_F(Worker, InferenceRunsBelowEveryOtherThread) {
    test::make_graph("scale", models_ / kOnnxModelFile);
    const fs::path original = root_.path() / "intro.wav";
    test::make_song(original, 2.0);
    const auto id = test::add_song(*library_, original.string(), "Band", "Intro");
    start();
    wake();
    ASSERT_TRUE(test::wait_until([&] { return settled(id); }));
    ASSERT_EQ(song(id).separation_state, library::SeparationState::Ready);

    int separator_threads = 0;
    // Each thread of this process has an entry under /proc/self/task; its comm file holds the
    // thread name, and the entry's name is the thread id that `sched_getscheduler` takes.
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::string name;
        std::getline(std::ifstream(task.path() / "comm"), name);
        const int policy = sched_getscheduler(std::stoi(task.path().filename().string()));
        // Linux keeps at most 15 characters of a thread name, so only a prefix is matched.
        if (name.rfind("sonterra-separ", 0) == 0) {
            ++separator_threads;
            EXPECT_EQ(policy, SCHED_IDLE) << name;
        } else {
            EXPECT_NE(policy, SCHED_IDLE) << name;
        }
    }
    EXPECT_GE(separator_threads, 2);  // the worker and at least one of the pool's threads
}

TEST_F(Worker, ProgressTempoAndReplacedStems) {
    const fs::path graph = models_ / "scale.onnx";
    test::make_graph("scale", graph);
    // A `Queue` built by hand holds the instruments folder, an engine and an empty third member;
    // `separate_one` then runs on this thread without the worker.
    Queue queue{instruments_, std::make_unique<separation::OnnxDemucs>(graph, 0), {}};
    const fs::path original = root_.path() / "long.wav";
    test::make_song(original, 7.0);  // 308,700 frames: two segments
    // Marked running, as the worker marks a song it hands to `separate_one`.
    const auto id = test::add_song(*library_, original.string(), "Band", "Intro", "running");

    std::vector<std::pair<std::string, float>> seen;
    // The sink records every progress step; the list expected below fixes their order and values.
    const ProgressSink sink = [&](const Progress& p) {
        EXPECT_EQ(p.song_id, id);
        EXPECT_EQ(p.title, "Intro");
        seen.emplace_back(Progress::text(p.stage), p.fraction);
    };
    std::atomic<bool> cancel{false};
    // The last field false marks a measured tempo, which separation removes; the manual tempo
    // saved later has it true and is kept.
    ASSERT_TRUE(library_->save_tempo(id, {120, 0.5, 4, 0.9, 0.1, false}).has_value());
    auto outcome = separate_one(*library_, queue, song(id), sink, cancel);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(*outcome, JobOutcome::Ready) << song(id).separation_error.value_or("");
    // 7.0 s at 44100 Hz is 308700 frames in two segments, hence separating at 0, 0.5 and 1;
    // writing moves by 1/6 for each of the six stems.
    const std::vector<std::pair<std::string, float>> expected = {
        {"decoding", 0.0f},   {"decoding", 1.0f},   {"separating", 0.0f}, {"separating", 0.5f},
        {"separating", 1.0f}, {"writing", 0.0f},    {"writing", 1 / 6.f}, {"writing", 2 / 6.f},
        {"writing", 3 / 6.f}, {"writing", 4 / 6.f}, {"writing", 5 / 6.f}, {"writing", 1.0f}};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(*library_->load_tempo(id), std::nullopt);  // a measured tempo goes

    // Separated again under the same name: the folder is reused, the manual tempo stays.
    const library::Tempo manual{100, 0.0, 3, std::nullopt, std::nullopt, true};
    ASSERT_TRUE(library_->save_tempo(id, manual).has_value());
    // A stray file in the old folder shows that the folder is rebuilt, not written over.
    test::write_text(instruments_ / "Band - Intro" / "stale.txt", "old");
    outcome = separate_one(
        *library_, queue, song(id), [](const Progress&) {}, cancel);
    ASSERT_EQ(outcome, JobOutcome::Ready);
    EXPECT_EQ(song(id).folder, "Band - Intro");
    EXPECT_FALSE(fs::exists(instruments_ / "Band - Intro" / "stale.txt"));
    EXPECT_EQ(*library_->load_tempo(id), manual);
}

// The old stems in a folder made unreadable cannot be removed: they stay as they are, and the new
// ones go to a folder of another name, as when the name is taken.
TEST_F(Worker, StemsThatCannotBeReplacedStayAndTheNewOnesTakeAnotherName) {
    const fs::path graph = models_ / "scale.onnx";
    test::make_graph("scale", graph);
    Queue queue{instruments_, std::make_unique<separation::OnnxDemucs>(graph, 0), {}};
    const fs::path original = root_.path() / "intro.wav";
    test::make_song(original, 2.0);
    const auto id = test::add_song(*library_, original.string(), "Band", "Intro", "running");
    std::atomic<bool> cancel{false};
    const auto quiet = [](const Progress&) {};
    ASSERT_EQ(separate_one(*library_, queue, song(id), quiet, cancel), JobOutcome::Ready);
    const fs::path old = instruments_ / "Band - Intro";
    ASSERT_EQ(song(id).folder, "Band - Intro");
    const auto old_vocals = audio::testing::read_bytes(old / "vocals.opus");

    // With no permissions the old folder can be neither read nor cleared, so the worker must take
    // another name.
    fs::permissions(old, fs::perms::none);
    {
        // Held only for the separation; the permissions are restored afterwards so the temporary
        // root can be removed.
        const test::AsAnyUser as_any_user;
        const auto outcome = separate_one(*library_, queue, song(id), quiet, cancel);
        EXPECT_EQ(outcome, JobOutcome::Ready) << song(id).separation_error.value_or("");
    }
    fs::permissions(old, fs::perms::owner_all);
    const Song again = song(id);
    EXPECT_EQ(again.separation_state, library::SeparationState::Ready);
    EXPECT_EQ(again.folder, "Band - Intro (2)");
    EXPECT_TRUE(audio::Song::locate(instruments_ / "Band - Intro (2)"));
    EXPECT_TRUE(audio::Song::locate(old));
    EXPECT_EQ(audio::testing::read_bytes(old / "vocals.opus"), old_vocals);
    // The write to the other name leaves no partial folder behind.
    EXPECT_FALSE(fs::exists(instruments_ / ".Band - Intro.partial"));
}

// An engine that answers with one sample too few for the bass.
class ShortBass final : public separation::Separator {
  public:
    std::string_view name() const override { return "short"; }
    Result<void, separation::SeparateError> available() const override { return {}; }
    Result<separation::Stems, separation::SeparateError> separate(
        std::span<const float> samples, std::uint32_t rate,
        const separation::ProgressFn&) override {
        separation::Stems stems;
        // The samples are interleaved stereo, so half their count is the frame count that
        // `stem_samples` takes.
        for (auto& stem : stems) stem.assign(separation::stem_samples(samples.size() / 2, rate), 0);
        // Index 2 is the bass, as the expected error names it: 2.0 s at 48000 Hz is 96000 frames,
        // giving 192000 samples, and one is dropped for 191999.
        stems[2].pop_back();
        return stems;
    }
};

TEST_F(Worker, FailuresEndInTheSongsRow) {
    const fs::path graph = models_ / "wrong-shape.onnx";
    test::make_graph("wrong-shape", graph);
    const fs::path good = root_.path() / "good.wav";
    test::make_song(good, 2.0, 48000);
    const fs::path text = root_.path() / "notes.wav";
    test::write_text(text, "not audio at all, only words\n");
    const fs::path long_one = root_.path() / "long.wav";
    // 1218 s is 20 minutes 18 seconds, just over the limit; the message states whole minutes,
    // hence "20 minutes long".
    test::run("sox -R -n -r 8000 -c 1 -b 16 '" + long_one.string() + "' synth 1218 sine 100");

    struct Case {
        std::string path;
        bool short_engine;
        std::string message;  // the start of the stored error
    };
    // Each case's stored error must begin with its message: no path, a missing file, a file that
    // is not audio, too long, a graph with five stems instead of six, and a short bass.
    const Case cases[] = {
        {"", false, "this song has no original on record"},
        {"/nonexistent/song.wav", false, "the original is not where it was: /nonexistent/song.wav"},
        {text.string(), false, "reading the original: "},
        {long_one.string(), false, "this file is 20 minutes long; the limit is 20"},
        {good.string(), false,
         "separation failed: the graph returned [1, 5, 2, 343980] and this build expects [1, 6, "
         "2, 343980]"},
        {good.string(), true,
         "the engine returned 191999 samples for instrument bass; 192000 expected at 48000 Hz "
         "for 96000 input frames at 48000 Hz"},
    };
    std::atomic<bool> cancel{false};
    for (const Case& c : cases) {
        // A fresh `Queue` for each case, so one case's engine never serves the next.
        Queue queue{instruments_, nullptr, {}};
        if (c.short_engine) {
            queue.engine = std::make_unique<ShortBass>();
        } else {
            queue.engine = std::make_unique<separation::OnnxDemucs>(graph, 0);
        }
        const auto id = test::add_song(*library_, c.path, std::nullopt, "Song", "running");
        auto outcome = separate_one(
            *library_, queue, song(id), [](const Progress&) {}, cancel);
        ASSERT_EQ(outcome, JobOutcome::Failed) << c.message;
        const Song failed = song(id);
        EXPECT_EQ(failed.separation_state, library::SeparationState::Failed);
        ASSERT_TRUE(failed.separation_error.has_value());
        EXPECT_EQ(failed.separation_error->substr(0, c.message.size()), c.message);
        // Every case fails before anything is written, so the instruments folder is never even
        // created.
        EXPECT_FALSE(fs::exists(instruments_)) << "nothing written for " << c.message;
    }
}

// The data segment this process uses, in bytes.
std::uint64_t data_in_use() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        // VmData is given in kB, hence the factor 1024; 0 comes back if the line is absent.
        if (line.starts_with("VmData:")) return std::stoull(line.substr(7)) * 1024;
    }
    return 0;
}

TEST_F(Worker, ASongOverTheLimitIsRefusedBeforeItIsHeldWhole) {
    // Ten hours, which decoded would take 2.3 GB.
    const fs::path original = root_.path() / "ten hours.wav";
    // 10 × 3600 s at 8000 Hz is 288,000,000 frames.
    audio::testing::write_sparse_wav(original, 10 * 3600, 8000);
    const auto id = test::add_song(*library_, original.string(), std::nullopt, "Long", "running");

    // Separated in a child with half a gigabyte of room to grow.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // 512 << 20 is 536,870,912 bytes above what the child already uses, far less than decoding
        // the whole file would take.
        const rlim_t room = data_in_use() + (rlim_t{512} << 20);
        const rlimit limit{room, room};
        // Exit code 2 tells a failed `setrlimit` apart from 1, a separation that did not fail;
        // `_exit` skips the test framework's teardown and destructors in the child.
        if (::setrlimit(RLIMIT_DATA, &limit) != 0) ::_exit(2);
        Queue queue{instruments_, std::make_unique<ShortBass>(), {}};
        std::atomic<bool> cancel{false};
        auto outcome = separate_one(
            *library_, queue, song(id), [](const Progress&) {}, cancel);
        ::_exit(outcome && *outcome == JobOutcome::Failed ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(song(id).separation_state, library::SeparationState::Failed);
    // 36000 s is 600 minutes, refused on length before the audio is held whole.
    EXPECT_EQ(song(id).separation_error, "this file is 600 minutes long; the limit is 20");
}

// An engine whose next call throws `thrown`, if set, and otherwise answers silence.
class Throwing final : public separation::Separator {
  public:
    std::function<void()> thrown;

    std::string_view name() const override { return "throwing"; }
    Result<void, separation::SeparateError> available() const override { return {}; }
    Result<separation::Stems, separation::SeparateError> separate(
        std::span<const float> samples, std::uint32_t rate,
        const separation::ProgressFn&) override {
        // `std::exchange` empties `thrown` before it is called, so each armed throw fires once and
        // the next call answers silence.
        if (auto once = std::exchange(thrown, nullptr)) once();
        separation::Stems stems;
        for (auto& stem : stems) stem.assign(separation::stem_samples(samples.size() / 2, rate), 0);
        return stems;
    }
};

TEST_F(Worker, AnExceptionFromTheJobFailsOnlyItsSong) {
    const fs::path original = root_.path() / "a.wav";
    test::make_song(original, 1.5);
    struct Case {
        std::function<void()> thrown;
        std::string message;
    };
    // `bad_alloc` gets its own message; any other exception's text follows "separation failed: ".
    const Case cases[] = {
        {[] { throw std::bad_alloc(); },
         "not enough memory: separation peaks near 2 GB, and a smaller segment does not lower "
         "it"},
        {[] { throw std::runtime_error("tensor arena exhausted"); },
         "separation failed: tensor arena exhausted"},
    };
    std::atomic<bool> cancel{false};
    auto engine = std::make_unique<Throwing>();
    Throwing& throwing = *engine;
    // One `Queue` and engine serve all cases; `throwing` still refers to the engine after the
    // move, so each case can arm it.
    Queue queue{instruments_, std::move(engine), {}};
    for (const Case& c : cases) {
        const auto failed =
            test::add_song(*library_, original.string(), "Band", "Thrown", "running");
        throwing.thrown = c.thrown;
        auto outcome = separate_one(
            *library_, queue, song(failed), [](const Progress&) {}, cancel);
        ASSERT_EQ(outcome, JobOutcome::Failed) << c.message;
        EXPECT_EQ(song(failed).separation_state, library::SeparationState::Failed);
        EXPECT_EQ(song(failed).separation_error, c.message);
        // A job that throws leaves no folder on its row.
        EXPECT_EQ(song(failed).folder, std::nullopt);

        // The same engine goes on with the next song.
        const auto next = test::add_song(*library_, original.string(), "Band", "Next", "running");
        outcome = separate_one(
            *library_, queue, song(next), [](const Progress&) {}, cancel);
        ASSERT_EQ(outcome, JobOutcome::Ready) << song(next).separation_error.value_or("");
        EXPECT_TRUE(audio::Song::locate(instruments_ / *song(next).folder)) << c.message;
    }
}

TEST_F(Worker, AnUnusableGraphFailsSongsAndTheWorkerGoesOn) {
    // The graph's output has the wrong name, so each song fails when its output is read, not when
    // the engine loads.
    test::make_graph("wrong-name", models_ / kOnnxModelFile);
    const fs::path original = root_.path() / "a.wav";
    test::make_song(original, 1.5);
    const auto first = test::add_song(*library_, original.string(), std::nullopt, "A");
    start();
    wake();
    ASSERT_TRUE(test::wait_until([&] { return settled(first); }));
    EXPECT_EQ(song(first).separation_error,
              "separation failed: reading the output: the graph has no output named \"stems\" "
              "(it has sources)");

    fs::remove(models_ / kOnnxModelFile);
    test::make_graph("scale", models_ / kOnnxModelFile);
    // The cached session still holds the old graph; a new file needs a new engine, and the
    // worker is alive to say so through the next song.
    const auto second = test::add_song(*library_, original.string(), std::nullopt, "B");
    wake();
    ASSERT_TRUE(test::wait_until([&] { return settled(second); }));
    // Whatever the second song's outcome, `last_finished` shows that the worker took it after the
    // first failure.
    EXPECT_EQ(running().last_finished, second);
}

TEST_F(Worker, WithoutAModelNothingRunsUntilOneIsThere) {
    const fs::path original = root_.path() / "a.wav";
    test::make_song(original, 1.5);
    const auto id = test::add_song(*library_, original.string(), "Band", "Intro");
    // Capture starts before `start()` so the worker's log line about the missing model is caught.
    testing::internal::CaptureStderr();
    start();
    wake();
    ASSERT_TRUE(test::wait_until([&] { return running().engine_error.has_value(); }));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(running().engine_error, "no-engine");
    // Without an engine the song stays queued; it is not failed.
    EXPECT_EQ(song(id).separation_state, library::SeparationState::Queued);
    std::string searched;
    // Rebuilt the way the log lists the folders, joined by ", ".
    for (const fs::path& dir : model_dirs())
        searched += (searched.empty() ? "" : ", ") + dir.string();
    EXPECT_NE(log.find("no-engine: procurei em " + searched), std::string::npos) << log;
    // The search order is SONTERRA_MODELS, then models under SONTERRA_DATA, then a relative
    // "models".
    EXPECT_EQ(model_dirs().front(), models_);
    EXPECT_EQ(model_dirs()[1], data_ / "models");
    EXPECT_EQ(model_dirs().back(), fs::path("models"));

    // A wake after the model appears makes the worker look for an engine again and clears
    // `engine_error`.
    test::make_graph("scale", models_ / kOnnxModelFile);
    wake();
    ASSERT_TRUE(test::wait_until([&] { return settled(id); }));
    EXPECT_EQ(song(id).separation_state, library::SeparationState::Ready);
    EXPECT_EQ(running().engine_error, std::nullopt);
}

TEST_F(Worker, TheFirstFolderWithAModelWinsEvenWithTheGgmlFile) {
    // The first model folder holds only `kGgmlModelFile` and the second only the ONNX graph; the
    // first folder with any model decides, so its engine wins.
    test::write_text(models_ / kGgmlModelFile, "ggml");
    fs::create_directories(data_ / "models");
    test::make_graph("scale", data_ / "models" / kOnnxModelFile);
    EXPECT_EQ(find_engine(model_dirs())->name(), "htdemucs_6s");
    test::make_graph("scale", models_ / kOnnxModelFile);
    EXPECT_EQ(find_engine(model_dirs())->name(), "htdemucs_6s-onnx");  // ONNX first in a folder
    // With the ONNX file gone, the worker gets the engine for `kGgmlModelFile`, which is
    // unavailable here, and leaves the song queued.
    fs::remove(models_ / kOnnxModelFile);

    const fs::path original = root_.path() / "a.wav";
    test::make_song(original, 1.5);
    const auto id = test::add_song(*library_, original.string(), "Band", "Intro");
    start();
    wake();
    ASSERT_TRUE(test::wait_until([&] { return running().engine_error.has_value(); }));
    EXPECT_EQ(running().engine_error, kGgmlUnavailable);
    EXPECT_EQ(song(id).separation_state, library::SeparationState::Queued);
}

TEST(FreeFolderName, NumbersNamesThatAreTaken) {
    test::TempDir root("names");
    auto lib = Library::open(":memory:");
    ASSERT_TRUE(lib.has_value());
    const auto id = test::add_song(*lib, "/a.wav", "Band", "Intro", "running");
    // With no artist, the folder name is the sanitized title alone.
    const auto solo = test::add_song(*lib, "/b.wav", std::nullopt, "Solo: Take 1", "running");
    auto name = [&](std::int64_t song) {
        return *free_folder_name(*lib, **lib->song(song), root.path());
    };
    EXPECT_EQ(name(id), "Band - Intro");
    EXPECT_EQ(name(solo), library::naming::sanitize("Solo: Take 1"));

    // A name already held in another song's row is taken, so "(2)" is offered.
    test::add_song(*lib, "/c.wav", "Band", "Intro", "ready", "Band - Intro");
    EXPECT_EQ(name(id), "Band - Intro (2)");
    // A folder that exists on disk also takes its name, even with no row behind it.
    fs::create_directories(root.path() / "Band - Intro (2)");
    EXPECT_EQ(name(id), "Band - Intro (3)");
    // The song's own folder is no obstacle to it.
    ASSERT_TRUE(
        test::execute(*lib, "UPDATE songs SET folder = 'Band - Intro (2)' WHERE id = ?1", {id}));
    EXPECT_EQ(name(id), "Band - Intro (2)");
}

}  // namespace
}  // namespace sonterra::app
