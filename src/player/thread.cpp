/*
 * Runs the player thread: finds and decodes a song's six stems and serves load, facts and unload
 * commands on one Player. spawn_player creates the Shared block, sends its Controls back once,
 * then handles commands until the request channel ends. A load tries, in order, stems already
 * described by a stored overview (loaded while they arrive), a full parallel decode of the stems,
 * and the original recording. During a full decode the calling thread measures the mix while the
 * workers decode, and keeps the result only if it covers the whole, equal-length material. Loading
 * progress reaches the other threads through loading_done and loading_total in Shared.
 */
#include "player/thread.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "audio/opus_file.h"
#include "audio/song.h"
#include "core/file.h"

namespace sonterra::player {

namespace fs = std::filesystem;

std::string StemError::text() const {
    // The Lengths text lists the frame counts in instrument order, e.g. "the instruments have
    // different lengths: [100, 100, 99, 100, 100, 100]".
    switch (kind) {
        case Kind::NoFolder:
            return "no folder with the six instruments under " + detail;
        case Kind::Missing:
            return key + " is missing: " + detail;
        case Kind::Decode:
            return key + ": " + detail;
        case Kind::Lengths: {
            std::string list = "[";
            for (std::size_t i = 0; i < lengths.size(); ++i) {
                if (i > 0) list += ", ";
                list += std::to_string(lengths[i]);
            }
            return "the instruments have different lengths: " + list + "]";
        }
    }
    return detail;
}

std::vector<fs::path> stem_files(const fs::path& folder) {
    std::vector<fs::path> files;
    // Paths come in instrument order, index 0 to kInstrumentCount - 1, the order decode_stems and
    // stamps_of use too.
    for (std::size_t i = 0; i < core::kInstrumentCount; ++i)
        files.push_back(folder / audio::stem_file_name(core::Instrument::at(i)));
    return files;
}

std::optional<fs::path> find_stem_folder(const fs::path& folder) {
    const fs::path stems = folder / "stems";
    // The search order is stems/htdemucs_6s, then the other folders under stems/ in sorted order,
    // then the song folder itself.
    if (audio::Song::locate(stems / "htdemucs_6s")) return stems / "htdemucs_6s";
    // Other layouts under stems/, in byte order of their names so that the choice does not
    // depend on the order the file system lists them in.
    std::vector<fs::path> candidates;
    std::error_code ec;
    // A listing error, such as stems/ not existing, ends the loop with the candidates found so
    // far; the song folder is still tried afterwards.
    for (fs::directory_iterator it(stems, ec), end; !ec && it != end; it.increment(ec)) {
        if (core::is_folder(it->path())) candidates.push_back(it->path());
    }
    std::sort(candidates.begin(), candidates.end(),
              [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
    for (const fs::path& c : candidates) {
        if (audio::Song::locate(c)) return c;
    }
    if (audio::Song::locate(folder)) return folder;
    return std::nullopt;
}

// Decodes the six stems, each on its own thread, and measures the mix from this thread while they
// run. Progress is published only when shared is not null. A missing file, a decode error or
// unequal lengths fails the whole load.
Result<Material, StemError> decode_stems(const fs::path& folder, Shared* shared) {
    using Outcome = Result<audio::DecodedAudio, StemError>;
    std::array<std::optional<Outcome>, core::kInstrumentCount> outcomes;
    // Stems finish in any order; the count is raised and published under one lock, so the
    // progress only ever rises, to 6 when all six are decoded.
    std::mutex progress;
    std::uint32_t done = 0;

    // The six share the memory set aside for one song.
    const audio::Bound stem_bound = audio::memory_bound(core::kInstrumentCount);
    // One progress record per stem, written by its worker and read by the measuring loop: known
    // and expected give the promised length; frames, samples (read under the moving lock) and gone
    // give the decoded part.
    std::array<audio::opus_file::Progress, core::kInstrumentCount> arrived;
    // Counts the workers that have finished, whether they succeeded or failed; it tells the
    // measuring loop when to make its last round.
    std::atomic<std::size_t> finished = 0;
    auto decode_one = [&](std::size_t i) {
        const core::Instrument instrument = core::Instrument::at(i);
        const std::string key(instrument.key());
        const fs::path file = folder / audio::stem_file_name(instrument);
        // A missing file is a Missing error with its path as the detail; failed stems never raise
        // the progress.
        if (!core::is_regular_file(file)) {
            outcomes[i] = fail(StemError{StemError::Kind::Missing, key, file.string(), {}});
        } else if (auto decoded = audio::opus_file::decode_file(file, stem_bound, &arrived[i]);
                   !decoded) {
            outcomes[i] = fail(StemError{StemError::Kind::Decode, key, decoded.error().text(), {}});
        } else {
            outcomes[i] = std::move(*decoded);
            const std::lock_guard lock(progress);
            ++done;
            if (shared != nullptr) {
                shared->loading_done.store(done);
                shared->loading_total.store(6);
            }
        }
        finished.fetch_add(1);
    };

    // The six decode at once; the outcome is the one of decoding them in order: the first
    // failing instrument's error.
    std::vector<std::thread> workers;
    for (std::size_t i = 0; i < core::kInstrumentCount; ++i) {
        try {
            workers.emplace_back(decode_one, i);
        } catch (const std::system_error&) {
            // When no thread can be started, this stem decodes on the calling thread, before the
            // remaining workers start.
            decode_one(i);
        }
    }

    // Meanwhile this thread measures the mix as far as all six have come, when their last pages
    // promise one length; what it measured counts only if they end with that length.
    std::optional<Measure> measure;
    bool measuring = true;
    // The workers are joined whatever happens here; the measurement is then taken afterwards.
    try {
        while (measuring) {
            // Sampled before this round's reads, so a round that began after every worker finished
            // reads their final frame counts and then ends the loop.
            const bool last_round = finished.load() == core::kInstrumentCount;
            if (!measure) {
                const bool all_known = std::all_of(arrived.begin(), arrived.end(),
                                                   [](const auto& a) { return a.known.load(); });
                if (all_known) {
                    // Measurement starts only when all six promise the same nonzero length; e.g.
                    // 480000 against 479040 abandons it for this load.
                    const std::uint64_t length = arrived[0].expected.load();
                    const bool one_length =
                        length > 0 &&
                        std::all_of(arrived.begin(), arrived.end(),
                                    [&](const auto& a) { return a.expected.load() == length; });
                    if (one_length) {
                        measure.emplace(length, audio::opus_file::kRate);
                    } else {
                        measuring = false;
                    }
                } else if (last_round) {
                    measuring = false;
                }
            }
            if (measure) {
                // All six locks are held together, so no pointer or frame count changes during
                // advance. ready is the least progress, e.g. frames of 9600 and 12000 give 9600,
                // capped at the measured length.
                std::unique_lock<std::mutex> locks[core::kInstrumentCount];
                std::array<const float*, core::kInstrumentCount> tracks{};
                std::uint64_t ready = measure->frames();
                for (std::size_t i = 0; i < core::kInstrumentCount; ++i) {
                    locks[i] = std::unique_lock(arrived[i].moving);
                    tracks[i] = arrived[i].samples;
                    ready = std::min(ready, arrived[i].frames.load());
                }
                // A stem marked gone discards the whole measurement and stops measuring.
                if (std::any_of(arrived.begin(), arrived.end(),
                                [](const auto& a) { return a.gone; })) {
                    measure.reset();
                    measuring = false;
                } else if (std::none_of(tracks.begin(), tracks.end(),
                                        [](const float* t) { return !t; })) {
                    measure->advance(tracks, ready);
                }
            }
            if (last_round) break;
            // Polls every 2 ms while still measuring; once measuring stops, the loop keeps
            // spinning until the last round.
            if (measuring) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    } catch (const std::exception&) {
        // A throw drops the measurement; the workers are still joined on the next line.
        measure.reset();
    }
    for (auto& w : workers) w.join();

    Material material;
    material.is_stems = true;
    for (std::size_t i = 0; i < core::kInstrumentCount; ++i) {
        // Outcomes are checked in instrument order, so the error returned is the first failing
        // instrument's, whichever thread failed first.
        if (!*outcomes[i]) return fail(std::move(outcomes[i]->error()));
        material.stems[i] = std::move(**outcomes[i]);
    }
    std::array<std::uint64_t, core::kInstrumentCount> lengths{};
    for (std::size_t i = 0; i < core::kInstrumentCount; ++i)
        lengths[i] = material.stems[i].frames();
    if (std::any_of(lengths.begin(), lengths.end(), [&](auto n) { return n != lengths[0]; })) {
        return fail(StemError{StemError::Kind::Lengths, {}, {}, lengths});
    }
    // The measurement is used only if it ran to completion over exactly the decoded length;
    // otherwise material.measured is left unset.
    if (measure && measure->complete() && measure->frames() == lengths[0]) {
        material.measured = measure->result();
    }
    return material;
}

namespace {

// Owns this thread's Player and a Controls handle on the same Shared block; it is used only on the
// player thread.
class Serving {
  public:
    Serving(Controls controls, std::string device)
        : controls_(controls), player_(std::move(controls), std::move(device)) {}

    void load(PlayerCommand::Load& request) {
        Shared& shared = *controls_;
        // Progress is shown as 0 of 6 while loading and reset to 0 of 0 afterwards, whatever the
        // outcome; the continuing flag holds only for this load.
        shared.loading_done.store(0);
        shared.loading_total.store(6);
        player_.set_continuing(request.continuing);
        Result<void, PlayerError> result = load_sources(request.sources);
        player_.set_continuing(false);
        shared.loading_done.store(0);
        shared.loading_total.store(0);
        if (result) {
            LoadedFacts loaded = facts();
            loaded.resume = player_.continued();
            request.reply.send(std::move(loaded));
            return;
        }
        // A failed load unloads the player and resets the shared state before sending the error,
        // so nothing is left half loaded.
        unload();
        request.reply.send(fail(std::move(result.error())));
    }

    void facts(PlayerCommand::Facts& request) {
        // A length of 0 means nothing is loaded, and the reply is then empty.
        if (controls_->length.load() == 0) {
            request.reply.send(std::nullopt);
        } else {
            request.reply.send(facts());
        }
    }

    void unload() {
        player_.unload();
        // The player unloads first, then the shared cells are reset for an empty transport.
        controls_->reset_for_close();
    }

  private:
    Result<void, PlayerError> load_sources(const Sources& sources) {
        // The original is looked up with the overview file passed false, the stems with true.
        // Player mode skips the stems entirely.
        const std::optional<fs::path> song_folder =
            sources.has_folder ? std::optional<fs::path>(sources.folder) : std::nullopt;
        const fs::path original_overview =
            sources.overviews.empty() ? fs::path()
                                      : overview_file(sources.overviews, sources.song, false);
        if (sources.player_mode)
            return player_.load_original(sources.original, song_folder, original_overview);
        std::optional<StemError> problem;
        if (!sources.has_folder) {
            problem = StemError{StemError::Kind::NoFolder, {}, sources.folder.string(), {}};
        } else if (auto found = find_stem_folder(sources.folder)) {
            if (auto arriving = load_known_stems(*found, sources)) return std::move(*arriving);
            // Stamps are taken before decoding, and only when an overviews folder is given.
            // Without them the material loads with no keep path and no stamps.
            const std::optional<std::vector<FileStamp>> stamps =
                sources.overviews.empty() ? std::nullopt : stamps_of(stem_files(*found));
            auto material = decode_stems(*found, &*controls_);
            if (material) {
                if (stamps) {
                    material->keep = overview_file(sources.overviews, sources.song, true);
                    material->stamps = *stamps;
                }
                return player_.load_source(std::move(*material));
            }
            problem = std::move(material.error());
        } else {
            problem = StemError{StemError::Kind::NoFolder, {}, sources.folder.string(), {}};
        }
        auto fallback = player_.load_original(sources.original, song_folder, original_overview);
        // Stems that are there but unusable are the fault the log must tell; a song without
        // stems whose original is gone is a missing original, as in player mode, so that a
        // set list skips it in both modes.
        if (!fallback && fallback.error().kind == PlayerError::Kind::MissingOriginal &&
            problem->kind != StemError::Kind::NoFolder) {
            return fail(PlayerError{PlayerError::Kind::Loading, problem->text()});
        }
        return fallback;
    }

    // The stems in `folder` loaded as they arrive, when a load measured these very files
    // before; none when there is nothing known of them.
    std::optional<Result<void, PlayerError>> load_known_stems(const fs::path& folder,
                                                              const Sources& sources) {
        // Any miss here (no overviews folder, no stamps, no stored overview matching them, or a
        // rate other than the decoder's) returns none, so the caller decodes the stems fully.
        if (sources.overviews.empty()) return std::nullopt;
        std::vector<fs::path> files = stem_files(folder);
        const auto stamps = stamps_of(files);
        if (!stamps) return std::nullopt;
        const fs::path keep = overview_file(sources.overviews, sources.song, true);
        auto known = read_overview(keep, *stamps);
        if (!known || known->rate != audio::opus_file::kRate) return std::nullopt;
        auto decoding = Decoding::start(std::move(files), true, *known, keep, controls_);
        // When decoding cannot start, this path is also given up in favour of a full decode.
        if (!decoding) return std::nullopt;
        return player_.load_arriving(std::move(decoding), *known, true);
    }

    LoadedFacts facts() const {
        LoadedFacts f;
        f.loudness = player_.loudness();
        // Without a waveform the reply carries kWaveformPoints zeros.
        f.waveform = player_.waveform().value_or(std::vector<float>(kWaveformPoints, 0.0f));
        f.frames = controls_->length.load();
        f.sample_rate = player_.source_rate();
        // Read here, on the thread that alone writes it, so that the reply says what this
        // load or this request saw, whatever a later close does to the shared state.
        f.stems = controls_->has_instruments.load();
        // E.g. 480000 frames at 48000 Hz give 10 seconds.
        f.duration_seconds = static_cast<double>(f.frames) / static_cast<double>(f.sample_rate);
        return f;
    }

    Controls controls_;
    Player player_;
};

}  // namespace

void spawn_player(core::Sender<Controls> controls, core::Receiver<PlayerCommand> requests,
                  std::string device) {
    // The Serving, and with it the Player, exists before the handle is sent, so callers never see
    // Controls without a player behind them.
    Controls shared = Controls::create();
    Serving serving(shared, std::move(device));
    // If nobody receives the handle, the thread ends without serving.
    if (!controls.send(shared)) return;
    // Drops the sender once its single message is sent.
    controls = core::Sender<Controls>();
    // The loop ends when recv returns nothing, i.e. when the request channel ends.
    while (auto command = requests.recv()) {
        std::visit(
            [&](auto& request) {
                using T = std::decay_t<decltype(request)>;
                if constexpr (std::is_same_v<T, PlayerCommand::Load>) {
                    serving.load(request);
                } else if constexpr (std::is_same_v<T, PlayerCommand::Facts>) {
                    serving.facts(request);
                } else {
                    // Every other command variant is an unload.
                    serving.unload();
                }
            },
            command->request);
    }
}

}  // namespace sonterra::player
