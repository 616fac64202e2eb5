#include "app/separation/separation_worker.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <new>
#include <set>
#include <system_error>

#include "app/commands/errors.h"
#include "app/paths.h"
#include "app/startup.h"
#include "audio/import.h"
#include "core/diag.h"
#include "core/file.h"
#include "core/instrument.h"
#include "core/utf8.h"
#include "library/naming.h"
#include "platform/background.h"
#include "player/overview.h"
#include "player/player.h"
#include "player/thread.h"
#include "separation/demucs.h"
#include "separation/onnx.h"

namespace sonterra::app {

namespace fs = std::filesystem;
using library::Library;
using library::Song;
using library::db::Error;

std::string_view Progress::text(Stage stage) {
    switch (stage) {
        case Decoding:
            return "decoding";
        case Separating:
            return "separating";
        case Writing:
            return "writing";
    }
    return "";
}

namespace {

constexpr double kLimitMinutes = 20.0;
// How often the worker tries again by itself to put back in the queue a song the library
// would not take back.
constexpr auto kRequeueRetry = std::chrono::seconds(5);

void remove_quietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

fs::path staging_folder(const fs::path& instruments, const std::string& name) {
    return instruments / ("." + name + ".partial");
}

// Asks the system to put every file of `folder` on disk; errors are ignored.
void sync_files(const fs::path& folder) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        (void)::fsync(fd);
        ::close(fd);
    }
}

std::string whole_number(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.0f", value);
    return text;
}

template <class F>
void with_running(const SharedRunning& running, F&& change) {
    if (!running) return;
    if (auto record = running->lock()) change(**record);
}

// The library error that ends a pass, as engine_error shows it.
std::string library_error(const Error& e) { return "library: " + e.text(); }

// Steps of the job up to the stems on disk; a text is the song's failure message.
struct Written {
    std::string folder;
    std::uint64_t bytes = 0;
};
using JobStep = Result<Written, std::string>;

// Writes the six stems into the staging folder at once, one thread per stem.
Result<std::uint64_t, std::string> write_stems(const fs::path& staging,
                                               const separation::Stems& stems,
                                               const audio::OpusSettings& opus,
                                               const ProgressSink& progress, Progress& report) {
    using Written = Result<std::uint64_t, audio::WriteError>;
    std::array<std::future<Written>, core::kInstrumentCount> writers;
    for (core::Instrument instrument : core::Instrument::ALL) {
        const fs::path file = staging / (std::string(instrument.key()) + ".opus");
        const auto& samples = stems[instrument.index()];
        // Falls back to writing in this thread when the system has no thread to spare.
        writers[instrument.index()] =
            std::async(std::launch::async | std::launch::deferred, [file, &samples, &opus] {
                return audio::opus_write::write_file(file, samples, audio::opus_write::kSampleRate,
                                                     opus);
            });
    }
    std::uint64_t total = 0;
    std::optional<std::string> first_failure;
    for (core::Instrument instrument : core::Instrument::ALL) {
        const Written written = writers[instrument.index()].get();
        if (!written) {
            if (!first_failure)
                first_failure =
                    "writing " + std::string(instrument.key()) + ": " + written.error().text();
            continue;
        }
        total += *written;
        report.fraction = static_cast<float>(instrument.index() + 1) / 6.0f;
        progress(report);
    }
    if (first_failure) return fail(*first_failure);
    return total;
}

}  // namespace

std::vector<fs::path> model_dirs() {
    std::vector<fs::path> dirs;
    if (const char* models = std::getenv("SONTERRA_MODELS")) dirs.emplace_back(models);
    dirs.push_back(app_data_dir() / "models");
    if (const auto& resources = recursos()) dirs.push_back(*resources / "models");
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec && exe.has_parent_path()) {
        const fs::path parent = exe.parent_path();
        dirs.push_back(parent / "models");
        dirs.push_back(parent / ".." / "Resources" / "models");
    }
    dirs.emplace_back("models");
    return dirs;
}

bool has_model(std::span<const fs::path> dirs) {
    return std::any_of(dirs.begin(), dirs.end(), [](const fs::path& dir) {
        return core::is_regular_file(dir / kOnnxModelFile) ||
               core::is_regular_file(dir / kGgmlModelFile);
    });
}

std::unique_ptr<separation::Separator> find_engine(std::span<const fs::path> dirs) {
    for (const fs::path& dir : dirs) {
        const fs::path onnx = dir / kOnnxModelFile;
        // One thread per core, counted here: the runtime's own count comes out as one thread on
        // some machines (containers, some virtual machines), which separates several times
        // slower. The worker runs below every other thread, so the music loses nothing to it.
        if (core::is_regular_file(onnx)) {
            return std::make_unique<separation::OnnxDemucs>(onnx, platform::cores_to_use());
        }
        const fs::path ggml = dir / kGgmlModelFile;
        if (core::is_regular_file(ggml)) return std::make_unique<separation::DemucsCpp>(ggml);
    }
    return nullptr;
}

void remove_staging_folders(const fs::path& instruments) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(instruments, ec)) {
        const std::string name = core::utf8_lossy(entry.path().filename().native());
        if (name.size() >= 8 && name.starts_with('.') && name.ends_with(".partial")) {
            remove_quietly(entry.path());
        }
    }
}

Result<std::string, Error> free_folder_name(Library& library, const Song& song,
                                            const fs::path& instruments) {
    const std::string base =
        library::naming::sanitize(song.artist ? *song.artist + " - " + song.title : song.title);
    auto songs = library.songs();
    if (!songs) return fail(songs.error());
    std::set<std::string> others;
    for (const Song& other : *songs) {
        if (other.id != song.id && other.folder) others.insert(*other.folder);
    }
    auto taken = [&](const std::string& name) {
        return others.count(name) > 0 ||
               (name != song.folder && core::is_folder(instruments / name));
    };
    if (!taken(base)) return base;
    for (int n = 2; n <= 999; ++n) {
        std::string numbered = base + " (" + std::to_string(n) + ")";
        if (!taken(numbered)) return numbered;
    }
    return base + " (" + std::to_string(song.id) + ")";
}

namespace {

// Everything of the job up to the stems folder in place, or the song's failure message.
// Library errors other than those of naming come out as `stop`.
JobStep produce(Library& library, Queue& queue, const Song& song, const ProgressSink& progress,
                const std::atomic<bool>& cancel, bool& cancelled) {
    if (song.original_path.empty()) return fail(std::string("this song has no original on record"));
    const fs::path original(song.original_path);
    if (!core::is_regular_file(original))
        return fail("the original is not where it was: " + song.original_path);

    Progress report{song.title, song.id, 0.0f, Progress::Decoding};
    progress(report);
    const auto too_long = [](double minutes) {
        return "this file is " + whole_number(minutes) + " minutes long; the limit is " +
               whole_number(kLimitMinutes);
    };
    // Decoding stops at the first frame past the limit, so a longer file is never held whole.
    auto decoded = audio::import::decode_file(
        original, audio::Bound{audio::memory_bound().frames, kLimitMinutes * 60});
    if (!decoded) {
        const audio::ImportError& error = decoded.error();
        const double known = std::max(error.decoded_seconds, error.stated_seconds) / 60.0;
        if (error.kind == audio::ImportError::Kind::TooLong && known > kLimitMinutes)
            return fail(too_long(known));
        return fail("reading the original: " + error.text());
    }
    const std::uint64_t frames = decoded->frames();
    const std::uint32_t rate = decoded->sample_rate == 0 ? 1 : decoded->sample_rate;
    const double minutes = static_cast<double>(frames) / rate / 60.0;
    if (minutes > kLimitMinutes) return fail(too_long(minutes));
    (void)library.set_audio_facts(song.id, static_cast<std::int64_t>(frames), rate);
    report.fraction = 1.0f;
    progress(report);
    report.stage = Progress::Separating;
    report.fraction = 0.0f;
    progress(report);

    auto stems = queue.engine->separate(decoded->samples, rate, [&](float f) {
        report.fraction = f;
        progress(report);
        return !cancel.load();
    });
    if (!stems) {
        if (stems.error().kind == separation::SeparateError::Kind::Cancelled) {
            cancelled = true;
            return Written{};
        }
        return fail(stems.error().text());
    }
    decoded->samples = {};  // the original is no longer needed while the stems are written

    const std::uint64_t expected = separation::stem_samples(frames, rate);
    for (core::Instrument instrument : core::Instrument::ALL) {
        const auto& stem = (*stems)[instrument.index()];
        if (stem.size() != expected) {
            return fail("the engine returned " + std::to_string(stem.size()) +
                        " samples for instrument " + std::string(instrument.key()) + "; " +
                        std::to_string(expected) + " expected at 48000 Hz for " +
                        std::to_string(frames) + " input frames at " + std::to_string(rate) +
                        " Hz");
        }
    }

    report.stage = Progress::Writing;
    report.fraction = 0.0f;
    progress(report);
    auto name = free_folder_name(library, song, queue.instruments);
    if (!name) return fail("choosing a folder: " + name.error().text());

    const fs::path staging = staging_folder(queue.instruments, *name);
    remove_quietly(staging);
    std::error_code ec;
    fs::create_directories(staging, ec);
    if (ec) return fail("creating the folder: " + ec.message());

    auto bytes = write_stems(staging, *stems, queue.opus, progress, report);
    if (!bytes) {
        remove_quietly(staging);
        return fail(bytes.error());
    }

    fs::path final_folder = queue.instruments / *name;
    if (song.folder == *name) {
        remove_quietly(final_folder);  // new stems replace the old
        std::error_code gone;
        if (fs::symlink_status(final_folder, gone).type() != fs::file_type::not_found) {
            // What could not be removed (a folder made unreadable, say) keeps its name; the new
            // stems take another, as when a name is taken.
            Song elsewhere = song;
            elsewhere.folder.reset();
            name = free_folder_name(library, elsewhere, queue.instruments);
            if (!name) {
                remove_quietly(staging);
                return fail("choosing a folder: " + name.error().text());
            }
            final_folder = queue.instruments / *name;
        }
    }
    sync_files(staging);
    // Recorded first, so that a stop between the rename and the song's update leaves a folder
    // that start-up recognises as this song's instead of separating it again into another.
    (void)library.note_separation_folder(song.id, *name);
    fs::rename(staging, final_folder, ec);
    if (ec) {
        remove_quietly(staging);
        (void)library.note_separation_folder(song.id, song.folder);
        return fail("moving the folder into place: " + ec.message());
    }
    return Written{*name, *bytes};
}

// The new stems decoded and measured as the player's load measures them, and what it measured
// kept where the player looks for it, so that the song plays at once the first time it is
// loaded. Measured on the files as written, not on the engine's samples, which the encoder
// changed a little: the gain a load computes from it is the gain of a whole load. Nothing is
// kept when they cannot be read (the load then decodes them whole, as it always could).
void measure_for_the_player(const Queue& queue, std::int64_t song, const std::string& folder) {
    const fs::path stems = queue.instruments / folder;
    const auto stamps = player::stamps_of(player::stem_files(stems));
    if (!stamps) return;
    auto material = player::decode_stems(stems, nullptr);
    if (!material) return;
    const std::uint64_t frames = material->stems[0].frames();
    player::Measured measured;
    if (material->measured) {
        measured = std::move(*material->measured);
    } else {
        std::array<const float*, core::kInstrumentCount> tracks{};
        for (std::size_t i = 0; i < core::kInstrumentCount; ++i)
            tracks[i] = material->stems[i].samples.data();
        measured = player::Measured{player::waveform_of(frames, tracks),
                                    player::loudness_of(frames, audio::opus_file::kRate, tracks)};
    }
    (void)player::write_overview(
        player::overview_file(queue.overviews, song, true),
        player::Overview{frames, audio::opus_file::kRate, std::move(measured), *stamps});
}

}  // namespace

Result<JobOutcome, Error> separate_one(Library& library, Queue& queue, const Song& song,
                                       const ProgressSink& progress,
                                       const std::atomic<bool>& cancel) {
    bool cancelled = false;
    JobStep step = fail(std::string());
    // A job that dies (memory included) fails its song instead of the thread.
    try {
        step = produce(library, queue, song, progress, cancel, cancelled);
    } catch (const std::bad_alloc&) {
        step = fail(separation::SeparateError::out_of_memory().text());
    } catch (const std::exception& e) {
        step = fail(separation::SeparateError::failed(e.what()).text());
    }
    if (cancelled) return JobOutcome::Cancelled;

    if (!step) {
        auto failed = library.fail_separation(song.id, step.error());
        if (!failed) return fail(failed.error());
        return JobOutcome::Failed;
    }

    if (!queue.overviews.empty()) measure_for_the_player(queue, song.id, step->folder);
    auto ready =
        library.finish_separation(song.id, step->folder, static_cast<std::int64_t>(step->bytes));
    if (!ready) return fail(ready.error());
    return JobOutcome::Ready;
}

namespace {

// Builds the engine from the first model found; on success staging folders of interrupted
// jobs go.
std::optional<Queue> build_queue(const fs::path& instruments, const SharedRunning& running) {
    const std::vector<fs::path> dirs = model_dirs();
    auto engine = find_engine(dirs);
    if (!engine) {
        std::string searched;
        for (const fs::path& dir : dirs) {
            if (!searched.empty()) searched += ", ";
            searched += core::utf8_lossy(dir.native());
        }
        (void)core::falhou(code::kNoEngine, "procurei em " + searched);
        with_running(running, [](Running& r) { r.engine_error = std::string(code::kNoEngine); });
        return std::nullopt;
    }
    remove_staging_folders(instruments);
    with_running(running, [](Running& r) { r.engine_error.reset(); });
    return Queue{instruments, std::move(engine), audio::OpusSettings{48000, 160000, 10}, {}};
}

// One pass over the queue; the error that ended it, as engine_error shows it, if any.
std::optional<std::string> run_pass(Library& library, Queue& queue, const SharedRunning& running,
                                    const std::atomic<bool>& cancel) {
    const ProgressSink sink = [&running](const Progress& p) {
        with_running(running, [&](Running& r) {
            r.song_id = p.song_id;
            r.stage = std::string(Progress::text(p.stage));
            r.fraction = p.fraction;
        });
    };
    for (;;) {
        if (auto ready = queue.engine->available(); !ready) return ready.error().text();
        auto next = library.claim_next_queued();
        if (!next) return library_error(next.error());
        if (!*next) return std::nullopt;  // none queued, or taken off the queue meanwhile
        const Song song = std::move(**next);

        auto outcome = separate_one(library, queue, song, sink, cancel);
        if (!outcome) {
            // Back in the queue, so that the status tells the truth and a later pass retries.
            // When the library refuses that too, the song is kept in mind until it takes it.
            if (!library.requeue_separation(song.id))
                with_running(running, [&](Running& r) { r.requeue_pending = song.id; });
            return library_error(outcome.error());
        }
        if (*outcome == JobOutcome::Cancelled) {
            if (auto undone = library.cancel_separation(song.id); !undone)
                return library_error(undone.error());
            return std::nullopt;
        }
        with_running(running, [&](Running& r) { r.last_finished = song.id; });
        if (cancel.load()) return std::nullopt;
    }
}

// Puts back in the queue the song a pass gave up on without the library taking it back; the
// error that ends this wake-up, when the library still refuses.
std::optional<std::string> put_back(Library& library, const SharedRunning& running) {
    std::optional<std::int64_t> id;
    with_running(running, [&](Running& r) { id = r.requeue_pending; });
    if (!id) return std::nullopt;
    // A row that no longer says "running" (queued again, cancelled) changes nothing.
    if (auto requeued = library.requeue_separation(*id); !requeued)
        return library_error(requeued.error());
    with_running(running, [&](Running& r) {
        if (r.requeue_pending == id) r.requeue_pending.reset();
    });
    return std::nullopt;
}

// Waits for a wake-up; while a song waits to be put back in the queue, for kRequeueRetry at
// most, so that it is separated once the library takes writes again. False when every sender
// is gone.
bool next_wake(core::Receiver<Wake>& wake, const SharedRunning& running) {
    bool pending = false;
    with_running(running, [&](Running& r) { pending = r.requeue_pending.has_value(); });
    if (!pending) return wake.recv().has_value();
    auto woken = wake.recv_for(kRequeueRetry);
    return woken || woken.error() == core::RecvError::Timeout;
}

}  // namespace

void run_separator(const fs::path& library_path, const fs::path& instruments,
                   const SharedRunning& running, const CancelFlag& cancel,
                   core::Receiver<Wake> wake, const fs::path& overviews) {
    auto library = Library::open(library_path);
    if (!library) {
        const std::string failed = code::db_failed(library.error());
        with_running(running, [&](Running& r) { r.engine_error = failed; });
        return;
    }
    std::optional<Queue> queue;
    while (next_wake(wake, running)) {
        while (wake.try_recv()) {
        }
        if (auto error = put_back(*library, running)) {
            with_running(running, [&](Running& r) { r.engine_error = *error; });
            continue;
        }
        if (!queue) {
            queue = build_queue(instruments, running);
            if (!queue) continue;
            queue->overviews = overviews;
        }
        with_running(running, [](Running& r) { r.engine_error.reset(); });
        // A flag left from before this pass is lowered, so a cancel made while nothing ran
        // stops no later song. A cancel still waiting for the library when this pass claims its
        // first song raises the flag again once it has emptied the queue, and so stops that song.
        cancel->store(false);
        if (auto error = run_pass(*library, *queue, running, *cancel)) {
            with_running(running, [&](Running& r) { r.engine_error = *error; });
            queue.reset();
        }
        cancel->store(false);  // once the pass is over
        with_running(running, [](Running& r) {
            r.song_id.reset();
            r.stage.reset();
            r.fraction = 0.0f;
        });
    }
}

Result<std::thread, std::string> spawn_separator(fs::path library_path, fs::path instruments,
                                                 SharedRunning running, CancelFlag cancel,
                                                 core::Receiver<Wake> wake, fs::path overviews) {
    auto receiver = std::make_shared<core::Receiver<Wake>>(std::move(wake));
    return core::spawn_named("sonterra-separator", [library_path = std::move(library_path),
                                                    instruments = std::move(instruments),
                                                    running = std::move(running),
                                                    cancel = std::move(cancel), receiver,
                                                    overviews = std::move(overviews)] {
        // Inference fills every processor for minutes while a song may be playing: this
        // thread and the runtime's pool, which it starts, take only what the rest leaves.
        (void)platform::run_in_background();
        run_separator(library_path, instruments, running, cancel, std::move(*receiver), overviews);
    });
}

}  // namespace sonterra::app
