/*
 * Loads a song into playback and measures it. Material comes either fully decoded (load_source) or
 * still arriving from a Decoding (load_arriving), and both paths end in start. start stops the old
 * stream, may wait so the new song takes over at the moment being heard, resets the shared
 * controls and hands an Engine to open_stream. load_original takes the arriving path when a kept
 * overview matches the file's current stamps; otherwise it decodes the whole file, measures
 * loudness alongside, and keeps the result from a detached thread. The waveform and loudness
 * helpers sum the tracks' interleaved stereo frames, and Measure takes the same measurements piece
 * by piece as frames arrive.
 */
#include "player/player.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <system_error>
#include <thread>

#include "audio/import.h"
#include "core/click.h"
#include "core/file.h"
#include "core/numeric.h"
#include "player/fill.h"
#include "player/stream.h"

namespace sonterra::player {

namespace fs = std::filesystem;

std::string PlayerError::text() const {
    switch (kind) {
        case Kind::Loading:
            return "loading the song: " + detail;
        case Kind::MissingOriginal:
            return "the original file is missing: " + detail;
        case Kind::AudioDevice:
            return "the audio device: " + detail;
        case Kind::NothingLoaded:
            return "no song loaded";
    }
    // Reached only for a kind value outside the enumerators, which then shows just the detail.
    return detail;
}

namespace {

// Frames summed per pass in feed_sum; the scratch buffer holds twice this many floats, one per
// channel.
constexpr std::uint64_t kSumChunk = 32768;

// Frames per overview point, rounded up so 1000 points cover the song: 7,938,000 frames give 7938
// per point, while 500 frames give 1, filling only the first 500 points.
std::uint64_t bucket_for(std::uint64_t frames) {
    return std::max<std::uint64_t>(1, (frames + kWaveformPoints - 1) / kWaveformPoints);
}

// Point j of the overview: the largest magnitude of the sum of the tracks over at most 65
// frames of its bucket, capped at 1.
float waveform_point(std::size_t j, std::uint64_t bucket, std::uint64_t frames,
                     std::span<const float* const> tracks) {
    // Callers pass only j with j * bucket below frames, so frames - start cannot wrap.
    const std::uint64_t start = j * bucket;
    const std::uint64_t n = std::min(bucket, frames - start);
    // Reading every stride-th frame bounds the work: with n = 7938, stride is 124 and frames
    // start, start + 124, ..., start + 7936 are read, 65 in all.
    const std::uint64_t stride = std::max<std::uint64_t>(1, n / 64);
    float peak = 0.0f;
    for (std::uint64_t f = start; f < start + n; f += stride) {
        float left = 0.0f;
        float right = 0.0f;
        for (const float* t : tracks) {
            left += t[f * 2];
            right += t[f * 2 + 1];
        }
        peak = std::max({peak, std::fabs(left), std::fabs(right)});
    }
    return std::min(peak, 1.0f);
}

// Feeds frames [at, at + n) of the sum of the tracks, no more than kSumChunk frames a time
// through `sum`; one track is fed as it is.
void feed_sum(core::LoudnessMeter& meter, std::span<const float* const> tracks, std::uint64_t at,
              std::uint64_t n, std::vector<float>& sum) {
    // A lone track needs no summing and is fed straight from its own samples.
    if (tracks.size() == 1) {
        meter.feed(std::span<const float>(tracks[0] + at * 2, n * 2));
        return;
    }
    sum.resize(kSumChunk * 2);
    // Summing in chunks keeps the scratch buffer at kSumChunk frames: n = 70000 is fed as 32768,
    // 32768 and 4464 frames.
    for (std::uint64_t done = 0; done < n; done += kSumChunk) {
        const std::uint64_t k = std::min(kSumChunk, n - done);
        // The buffer is cleared each pass because every track's samples are added onto it.
        std::fill(sum.begin(), sum.end(), 0.0f);
        for (const float* t : tracks) {
            const float* in = t + (at + done) * 2;
            for (std::uint64_t i = 0; i < k * 2; ++i) sum[i] += in[i];
        }
        meter.feed(std::span<const float>(sum.data(), k * 2));
    }
}

}  // namespace

std::vector<float> waveform_of(std::uint64_t frames, std::span<const float* const> tracks) {
    std::vector<float> points(kWaveformPoints, 0.0f);
    const std::uint64_t bucket = bucket_for(frames);
    // Stopping at the first bucket past the end leaves the remaining points at 0 and keeps
    // waveform_point's start within frames; zero frames give all zeros.
    for (std::size_t j = 0; j < kWaveformPoints && j * bucket < frames; ++j) {
        points[j] = waveform_point(j, bucket, frames, tracks);
    }
    return points;
}

std::optional<core::Loudness> loudness_of(std::uint64_t frames, std::uint32_t rate,
                                          std::span<const float* const> tracks) {
    core::LoudnessMeter meter(rate);
    std::vector<float> sum;
    feed_sum(meter, tracks, 0, frames, sum);
    return meter.integrated();
}

Measure::Measure(std::uint64_t frames, std::uint32_t rate)
    : frames_(frames), bucket_(bucket_for(frames)), points_(kWaveformPoints, 0.0f), meter_(rate) {}

void Measure::advance(std::span<const float* const> tracks, std::uint64_t ready) {
    // Frames beyond the song are never measured, whatever the caller reports.
    ready = std::min(ready, frames_);
    while (next_point_ < kWaveformPoints) {
        const std::uint64_t start = next_point_ * bucket_;
        // A song shorter than 1000 buckets has points past its end; marking them done lets
        // complete() turn true.
        if (start >= frames_) {
            next_point_ = kWaveformPoints;
            break;
        }
        // A point is taken only once its whole bucket (or the song's tail) has arrived, since it
        // reads frames across the bucket.
        if (std::min(start + bucket_, frames_) > ready) break;
        points_[next_point_] = waveform_point(next_point_, bucket_, frames_, tracks);
        ++next_point_;
    }
    // Each frame is fed to the meter once, in order, from where the last call stopped.
    if (ready > fed_) {
        feed_sum(meter_, tracks, fed_, ready - fed_, sum_);
        fed_ = ready;
    }
}

// What the audio callback owns for one song; the material it arrives from, when it still does,
// outlives it.
struct Player::Engine {
    Engine(core::Source s, std::uint32_t rate, std::uint64_t frames)
        : source(std::move(s)),
          state(rate, core::Metronome{core::click::gerar(rate, 1000.0),
                                      core::click::gerar(rate, 1500.0)}) {
        transport.length = frames;
    }
    core::Source source;
    core::Transport transport;
    CallbackState state;
    // Engaged only when the device rate differs from the material's; open_stream rebuilds it on
    // each open.
    std::optional<Resampler> resampler;
};

Player::Player(Controls controls, std::string device)
    : controls_(std::move(controls)), device_(std::move(device)) {}

Player::~Player() = default;

void Player::unload() {
    // The stream goes first because its callback may read the arriving material that decoding_
    // owns.
    stream_.reset();
    decoding_.reset();
    loudness_.reset();
    waveform_.reset();
}

namespace {

// Kept on a thread of its own, so that no load waits for the disk to take it.
void keep_later(std::filesystem::path path, Overview overview) {
    // An empty path means there is nowhere to keep the overview.
    if (path.empty()) return;
    // If no thread can be started, the overview is written on this thread instead, so it is still
    // kept; a failed write is ignored either way.
    try {
        std::thread([path = std::move(path), overview = std::move(overview)] {
            (void)write_overview(path, overview);
        }).detach();
    } catch (const std::system_error&) {
        (void)write_overview(path, overview);
    }
}

}  // namespace

Result<void, PlayerError> Player::load_source(Material material) {
    core::Source source;
    source.is_stems = material.is_stems;
    std::uint64_t frames = 0;
    std::uint32_t rate = 0;
    if (material.is_stems) {
        // Stems share one rate and length, so the first stem speaks for all six.
        rate = material.stems[0].sample_rate;
        frames = material.stems[0].frames();
        for (std::size_t i = 0; i < core::kInstrumentCount; ++i) {
            source.stems[i] = std::move(material.stems[i].samples);
        }
    } else {
        rate = material.original.sample_rate;
        frames = material.original.frames();
        source.original = std::move(material.original.samples);
    }
    // A zero rate is raised to 1 so the meter and the engine never get a rate of zero.
    if (rate == 0) rate = 1;
    source.rate = rate;

    // Pointers into the samples now held by source; moving a vector keeps its buffer, and they are
    // used only for measuring, before source moves into the Engine.
    std::vector<const float*> tracks;
    if (source.is_stems) {
        for (const auto& s : source.stems) tracks.push_back(s.data());
    } else {
        tracks.push_back(source.original.data());
    }
    // Measurements taken during decoding are used as given; otherwise both are computed over the
    // whole material now.
    Measured measured = material.measured ? std::move(*material.measured)
                                          : Measured{waveform_of(frames, tracks),
                                                     loudness_of(frames, rate, tracks)};
    // Without stamps a kept overview could never be checked later, so none is kept; measured is
    // copied here because its parts are used below.
    if (!material.stamps.empty())
        keep_later(material.keep, Overview{frames, rate, measured, std::move(material.stamps)});
    waveform_ = std::move(measured.waveform);
    loudness_ = measured.loudness;
    // Read before source is moved into the Engine.
    const bool stems = source.is_stems;
    return start(std::make_shared<Engine>(std::move(source), rate, frames), frames, rate, stems,
                 nullptr);
}

Result<void, PlayerError> Player::load_arriving(std::unique_ptr<Decoding> decoding,
                                                const Overview& known, bool stems) {
    core::Source source;
    source.is_stems = stems;
    source.rate = known.rate;
    // The pointer stays valid after decoding moves into decoding_, since moving a unique_ptr
    // leaves the object where it is; start keeps decoding alive past the stream.
    source.arriving = &decoding->arriving();
    waveform_ = known.measured.waveform;
    loudness_ = known.measured.loudness;
    return start(std::make_shared<Engine>(std::move(source), known.rate, known.frames),
                 known.frames, known.rate, stems, std::move(decoding));
}

Result<void, PlayerError> Player::start(std::shared_ptr<Engine> engine, std::uint64_t frames,
                                        std::uint32_t rate, bool stems,
                                        std::unique_ptr<Decoding> decoding) {
    Shared& shared = *controls_;
    continued_ = false;
    std::uint64_t start_at = 0;
    if (continuing_ && stream_) {
        // The song loaded now plays on until the new material has come as far as it is heard
        // (and half a second more), then stops there and the new one goes on from that moment.
        const auto heard_here = [&] {
            // Converts the old song's heard position to seconds at its own rate, then to frames at
            // the new rate: 96000 frames at 48000 Hz is 2.0 s, which at 44100 Hz is frame 88200,
            // capped at the new length.
            const double at = static_cast<double>(shared.position.load()) /
                              std::max<std::uint32_t>(shared.source_rate.load(), 1);
            return std::min<std::uint64_t>(core::round_u64(at * rate), frames);
        };
        // Polled every 5 ms and re-evaluated each time, since the old song keeps moving while the
        // new material arrives; fully decoded material, or a finished decoding, does not wait.
        while (decoding && !decoding->finished() &&
               decoding->arriving().frames() < std::min(heard_here() + rate / 2, frames)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // The position is taken again after the old stream stops, so the new song starts exactly
        // where the old one fell silent.
        stream_.reset();
        start_at = heard_here();
        // Whether the old song was playing, for the caller to resume.
        continued_ = shared.playing.load();
    }
    // Unless a continuing load already stopped it, the old stream stops here.
    stream_.reset();  // the old song stops before anything else happens
    decoding_.reset();
    source_rate_ = rate;
    // reset_for_load zeroes the position and marks all frames decoded, so both are overwritten
    // below for a continuing or arriving load.
    shared.reset_for_load(frames, rate, stems);
    shared.position.store(start_at);
    engine->transport.position = start_at;
    // Arriving material reports only what has come so far, capped at the song's length.
    if (decoding) shared.decoded.store(std::min(decoding->arriving().frames(), frames));

    // The material it arrives from goes after the stream, whose callback reads it.
    decoding_ = std::move(decoding);
    return open_stream(engine, rate);
}

Result<void, PlayerError> Player::open_stream(const std::shared_ptr<Engine>& engine,
                                              std::uint32_t rate) {
    Shared& shared = *controls_;
    // At most two passes: the first reuses the cached description when there is one, the second
    // always describes the device anew. A failure in a fresh pass ends the load; a failure with
    // the cached description falls through to the fresh pass.
    for (bool fresh : {!described_.has_value(), true}) {
        if (fresh) {
            described_.reset();
            auto device = output::describe_device(device_);
            if (!device)
                return fail(PlayerError{PlayerError::Kind::AudioDevice, device.error().message});
            described_ = std::move(*device);
        }
        auto config = choose_output(*described_, rate);
        if (!config) {
            if (!fresh) continue;
            return fail(PlayerError{PlayerError::Kind::AudioDevice, config.error().text()});
        }
        shared.device_rate.store(config->rate);
        engine->resampler.reset();
        // When the rates differ, the callback converts from the song's rate to the device's.
        if (config->rate != rate) engine->resampler.emplace(rate, config->rate);

        // The callback holds its own copies of the controls and of the Engine's shared pointer, so
        // both live as long as the stream runs it.
        Controls controls = controls_;
        auto stream = start_stream(
            device_, *config,
            [engine, controls](std::span<float> block, std::uint32_t queued) noexcept {
                fill(block, *controls, engine->source, engine->transport,
                     engine->resampler ? &*engine->resampler : nullptr, engine->state, queued);
            },
            stream_errors_);
        if (!stream) {
            if (!fresh) continue;
            return fail(PlayerError{PlayerError::Kind::AudioDevice, stream.error().message});
        }
        stream_.emplace(std::move(*stream));
        return {};
    }
    return fail(PlayerError{PlayerError::Kind::AudioDevice, "the device could not be opened"});
}

Result<void, PlayerError> Player::load_original(const std::optional<fs::path>& original,
                                                const std::optional<fs::path>& folder,
                                                const fs::path& overview) {
    std::optional<fs::path> file;
    // The recorded path wins when it names a regular file; otherwise the folder is searched for
    // these names in this order and the first existing one is taken.
    if (original && core::is_regular_file(*original)) file = *original;
    if (!file && folder) {
        for (const char* name : {"original.webm", "original.opus", "original.m4a", "original.mp3",
                                 "original.flac", "original.wav"}) {
            if (core::is_regular_file(*folder / name)) {
                file = *folder / name;
                break;
            }
        }
    }
    if (!file) {
        // The error names the recorded path, else the folder, else an empty path.
        return fail(PlayerError{PlayerError::Kind::MissingOriginal,
                                (original ? *original : folder.value_or(fs::path())).string()});
    }
    // The loading counters show one step, none done yet.
    controls_->loading_done.store(0);
    controls_->loading_total.store(1);

    std::vector<FileStamp> stamps;
    // Stamps are taken only when an overview place was given, and before the file is read; if the
    // file cannot be stamped, the fast path is skipped and nothing is kept.
    if (!overview.empty()) {
        if (auto now = stamps_of(std::span(&*file, 1))) stamps = std::move(*now);
    }
    if (!stamps.empty()) {
        if (auto known = read_overview(overview, stamps)) {
            // When the decoding cannot be started, the load falls through to decoding the file
            // whole.
            if (auto decoding = Decoding::start({*file}, false, *known, overview, controls_))
                return load_arriving(std::move(decoding), *known, false);
        }
    }

    // The file decodes on a thread of its own while this one measures the loudness of what has
    // arrived; what it measured counts if the rate held and the end cut none of it away.
    audio::import::BackgroundDecode decoding(*file);
    audio::opus_file::Progress& progress = decoding.progress();
    std::optional<core::LoudnessMeter> meter;
    std::uint32_t rate = 0;
    std::uint64_t fed = 0;
    // Without a known positive rate no meter is made, and loudness is left to load_source.
    if (decoding.wait_until([&] { return progress.known.load(); }) && progress.rate.load() > 0) {
        rate = progress.rate.load();
        meter.emplace(rate);
    }
    while (meter) {
        // Checked before reading, so the pass after the decoding finished still reads every frame
        // written up to then.
        const bool last_round = decoding.finished();
        {
            const std::lock_guard lock(progress.moving);
            // Frames past the promised length may still be cut away at the end.
            const std::uint64_t expected = progress.expected.load();
            const std::uint64_t written = progress.frames.load();
            const std::uint64_t ready = expected > 0 ? std::min(written, expected) : written;
            // Samples at another rate, or from a buffer that is gone, cannot be used; the meter is
            // dropped and load_source measures from scratch.
            if (progress.gone || progress.rate.load() != rate) {
                meter.reset();
                break;
            }
            if (ready > fed && progress.samples != nullptr) {
                meter->feed(std::span(progress.samples + 2 * fed, 2 * (ready - fed)));
                fed = ready;
            }
        }
        if (last_round) break;
        // Waits for about a tenth of a second of new frames (4800 at 48000 Hz) before feeding
        // again.
        decoding.wait_until([&] { return progress.frames.load() >= fed + rate / 10; });
    }
    auto decoded = decoding.result();
    if (!decoded) return fail(PlayerError{PlayerError::Kind::Loading, decoded.error().text()});
    Material material;
    material.original = std::move(*decoded);
    const audio::DecodedAudio& song = material.original;
    // The partial loudness is kept only if the result has the rate it was measured at and still
    // holds every frame fed; the meter then takes the rest, and the waveform is taken from the
    // whole song.
    if (meter && song.sample_rate == rate && fed <= song.frames()) {
        meter->feed(std::span(song.samples).subspan(2 * fed));
        const float* track = song.samples.data();
        material.measured =
            Measured{waveform_of(song.frames(), std::span(&track, 1)), meter->integrated()};
    }
    // load_source keeps the overview here only when stamps were taken.
    material.keep = overview;
    material.stamps = std::move(stamps);
    return load_source(std::move(material));
}

}  // namespace sonterra::player
