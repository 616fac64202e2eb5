/*
 * Registers the tempo commands and carries them out. detect_tempo finds a song's drums stem,
 * measures it with measure_drums and stores the result as a detected grid. tempo_info and
 * clear_manual_tempo read the stored row through with_stored_tempo, set_tempo stores a manual
 * grid, and preview_tempo writes the grid only into the player's shared state. Library reads and
 * writes happen under lock_library, and a stored grid goes to aplicar_grade_se_for_a_atual with
 * the song's id. measure_drums feeds the detector while the stem is still decoding, and falls back
 * to converting the whole decoded stem.
 */
#include "app/tempo/tempo_commands.h"

#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "app/app.h"
#include "app/commands/errors.h"
#include "app/commands/library_lock.h"
#include "app/commands/table.h"
#include "app/playback/load_song.h"
#include "core/diag.h"
#include "core/file.h"
#include "core/numeric.h"
#include "tempo/resample.h"

namespace sonterra::app {

TempoView TempoView::of(const library::Tempo& tempo) {
    // Copies every field except confidence.
    return {tempo.bpm, tempo.first_beat, tempo.beats_per_bar, tempo.stability, tempo.manual};
}

Json TempoView::to_json() const {
    Json view = Json::object();
    view["bpm"] = bpm;
    view["first_beat"] = first_beat;
    view["beats_per_bar"] = beats_per_bar;
    // A missing stability goes out as JSON null, not as an absent key.
    view["stability"] = stability ? Json(*stability) : Json(nullptr);
    view["manual"] = manual;
    return view;
}

Result<std::optional<tempo::TempoEstimate>, audio::ImportError> measure_drums(
    const std::filesystem::path& drums) {
    std::vector<float> input;
    {
        // The stem decodes on a thread of its own while this one converts what has arrived.
        audio::import::BackgroundDecode decoding(drums);
        audio::opus_file::Progress& progress = decoding.progress();
        std::optional<std::vector<float>> streamed;
        // Streaming is used only when the decoder has learned the frame count and the rate is
        // kRate; otherwise expected is 0 and streaming is off, so a stem at another rate, for
        // example, is converted only after decoding ends.
        const std::int64_t expected = decoding.wait_until([&] { return progress.known.load(); }) &&
                                              progress.rate.load() == audio::opus_file::kRate
                                          ? static_cast<std::int64_t>(progress.expected.load())
                                          : 0;
        if (expected > 0) {
            // Gives the detector frames from..to as mono: it waits until that many frames have
            // decoded, then reads the interleaved stereo buffer under progress.moving, so from 100
            // to 200 reads the 200 floats starting at index 200.
            const tempo::MonoSource arriving = [&](std::int64_t from, std::int64_t to, float* dst) {
                const auto needed = static_cast<std::uint64_t>(to);
                // A false wait ends this source with false.
                if (!decoding.wait_until([&] { return progress.frames.load() >= needed; }))
                    return false;
                const std::lock_guard lock(progress.moving);
                // Under the lock, a buffer marked gone or null is not read and the source answers
                // false.
                if (progress.gone || progress.samples == nullptr) return false;
                tempo::mix_to_mono(std::span(progress.samples + 2 * from,
                                             static_cast<std::size_t>(2 * (to - from))),
                                   dst);
                return true;
            };
            // Can come back empty; the whole decoded stem is then converted below.
            streamed = tempo::to_detector_input(expected, audio::opus_file::kRate, arriving);
        }
        // Waits for decoding to end; a decode error fails the command even when frames have
        // already streamed.
        auto decoded = decoding.result();
        if (!decoded) return fail(std::move(decoded.error()));
        // What arrived counts only if the stem ended where its last page said.
        if (streamed && decoded->frames() == static_cast<std::uint64_t>(expected) &&
            decoded->sample_rate == audio::opus_file::kRate) {
            input = std::move(*streamed);
        } else {
            // Fallback, for example when expected was 0 or the stem ended short of the count: the
            // full decoded samples at their own rate.
            input = tempo::to_detector_input(decoded->samples, decoded->sample_rate);
        }
    }  // the decoded stem is let go before the detector builds its own large matrices
    return tempo::detect_mono(input);
}

namespace {

// The drums stem sits directly in the song's stem folder; the player's other layouts are not
// looked at here.
constexpr const char* kDrumsFile = "drums.opus";

Outcome detect_tempo(const Call& call) {
    auto id = call.args.integer("id");
    if (!id) return fail(id.error());
    App& app = call.app;

    // The library is locked twice, once to read the folder and once to save, and measuring runs
    // between the two with no lock held.
    std::optional<std::string> folder;
    {
        auto library = lock_library(app);
        if (!library) return fail(library.error());
        auto song = (*library)->song(*id);
        if (!song) return fail(code::db_failed(song.error()));
        if (!*song) return fail(core::falhou(code::kSongMissing, "song " + std::to_string(*id)));
        folder = (*song)->folder;
    }  // decoding and measuring take seconds: nobody waits on the library meanwhile

    // A song with no folder and a folder without drums.opus both fail with kNoDrums.
    if (!folder) return fail(std::string(code::kNoDrums));
    const std::filesystem::path drums = app.instruments / *folder / kDrumsFile;
    if (!core::is_regular_file(drums)) return fail(std::string(code::kNoDrums));

    auto measured = measure_drums(drums);
    // A decode failure is reported under kDbFailed, with the import error's text.
    if (!measured) return fail(core::falhou(code::kDbFailed, measured.error().text()));
    // The detector found no pulse, so nothing is stored.
    if (!*measured) return fail(std::string(code::kNoPulse));
    const tempo::TempoEstimate& estimate = **measured;

    library::Tempo row;
    row.bpm = estimate.bpm;
    row.first_beat = estimate.first_beat;
    // Detection gives no meter, so the row is stored with 4 beats per bar.
    row.beats_per_bar = 4;
    row.confidence = estimate.confidence;
    row.stability = estimate.stability;
    row.manual = false;
    {
        auto library = lock_library(app);
        if (!library) return fail(library.error());
        // Reads the stored row again under this lock, so a manual grid set meanwhile stays.
        auto saved = (*library)->save_detected_tempo(*id, row);
        if (!saved) return fail(code::db_failed(saved.error()));
    }
    // Unlike set_tempo, called after the library lock is let go.
    aplicar_grade_se_for_a_atual(app, *id, row);
    // Answers with the measured bpm alone.
    return Json(estimate.bpm);
}

// The stored tempo of the song the arguments' `id` names, given to `use` with the library still
// locked and the id; null for a song that has none.
template <typename Use>
Outcome with_stored_tempo(const Call& call, Use use) {
    auto id = call.args.integer("id");
    if (!id) return fail(id.error());
    auto library = lock_library(call.app);
    if (!library) return fail(library.error());
    auto stored = (*library)->load_tempo(*id);
    if (!stored) return fail(code::db_failed(stored.error()));
    // With no stored row the answer is null and `use` is not called.
    if (!*stored) return Json(nullptr);
    // The library stays locked while `use` runs, so it can write the row it was given.
    return use(**library, *id, std::move(**stored));
}

Outcome tempo_info(const Call& call) {
    return with_stored_tempo(call, [](library::Library&, std::int64_t, library::Tempo row) {
        return Outcome(TempoView::of(row).to_json());
    });
}

Outcome set_tempo(const Call& call) {
    auto id = call.args.integer("id");
    if (!id) return fail(id.error());
    auto bpm = call.args.number64("bpm");
    if (!bpm) return fail(bpm.error());
    auto first_beat = call.args.number64("firstBeat");
    if (!first_beat) return fail(first_beat.error());
    App& app = call.app;

    auto library = lock_library(app);
    if (!library) return fail(library.error());
    auto stored = (*library)->load_tempo(*id);
    if (!stored) return fail(code::db_failed(stored.error()));

    library::Tempo row;
    // An existing row keeps its beats_per_bar, confidence and stability; with no row, the defaults
    // of library::Tempo stand.
    if (*stored) {
        row.beats_per_bar = (*stored)->beats_per_bar;
        row.confidence = (*stored)->confidence;
        row.stability = (*stored)->stability;
    }
    row.bpm = *bpm;
    row.first_beat = *first_beat;
    row.manual = true;
    if (auto saved = (*library)->save_tempo(*id, row); !saved) {
        return fail(code::db_failed(saved.error()));
    }
    // Still under the library lock: the library is always taken before the current song.
    aplicar_grade_se_for_a_atual(app, *id, row);
    return Json(nullptr);
}

Outcome preview_tempo(const Call& call) {
    auto bpm = call.args.number64("bpm");
    if (!bpm) return fail(bpm.error());
    auto first_beat = call.args.number64("firstBeat");
    if (!first_beat) return fail(first_beat.error());

    // Writes only the player's shared state; nothing goes to the library.
    player::Shared& shared = *call.app.controls;
    // Keeps the meter of a grid already set, otherwise 4: a 3-beat grid previewed at 90 bpm stays
    // at 3 beats per bar.
    const std::uint32_t beats_per_bar = shared.has_grid() ? shared.beats_per_bar.load() : 4;
    shared.bpm.store(core::narrow_f32(*bpm));
    shared.first_beat.store(core::narrow_f32(*first_beat));
    shared.beats_per_bar.store(beats_per_bar);
    // Stored last, after the grid values.
    shared.grid_set.store(true);
    return Json(nullptr);
}

Outcome clear_manual_tempo(const Call& call) {
    return with_stored_tempo(
        call, [](library::Library& library, std::int64_t id, library::Tempo row) -> Outcome {
            // Only the manual flag changes; bpm, first beat and the rest are saved as they were.
            row.manual = false;
            if (auto saved = library.save_tempo(id, row); !saved) {
                return fail(code::db_failed(saved.error()));
            }
            return Json(nullptr);
        });
}

}  // namespace

void add_tempo_commands(std::vector<Command>& table) {
    // preview_tempo, which touches only the player state, is the one Sync entry; the rest use the
    // library and are Async.
    table.push_back({"detect_tempo", Kind::Async, detect_tempo});
    table.push_back({"tempo_info", Kind::Async, tempo_info});
    table.push_back({"set_tempo", Kind::Async, set_tempo});
    table.push_back({"preview_tempo", Kind::Sync, preview_tempo});
    table.push_back({"clear_manual_tempo", Kind::Async, clear_manual_tempo});
}

}  // namespace sonterra::app
