#include "player/decoding.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <span>
#include <system_error>

#include "audio/bound.h"
#include "audio/import.h"
#include "core/diag.h"
#include "player/player.h"

namespace sonterra::player {

namespace fs = std::filesystem;

namespace {

// Room past the known length: a decoder writes up to a packet beyond the end before it trims
// it (an Opus track in another container up to two), and a frame of another codec at most a
// fifth of a second.
std::uint64_t slack(std::uint32_t rate) { return std::max<std::uint64_t>(rate / 5, 23040); }

constexpr auto kPoll = std::chrono::milliseconds(10);

std::string seconds_text(std::uint64_t frames, std::uint32_t rate) {
    const double s = static_cast<double>(frames) / std::max<std::uint32_t>(rate, 1);
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", s);
    return text;
}

}  // namespace

Decoding::Decoding(bool stems, Overview known, fs::path keep, Controls controls)
    : stems_(stems),
      known_(std::move(known)),
      keep_(std::move(keep)),
      controls_(std::move(controls)) {}

std::unique_ptr<Decoding> Decoding::start(std::vector<fs::path> files, bool stems, Overview known,
                                          fs::path keep, Controls controls) {
    const std::size_t n = files.size();
    if (n == 0 || n > core::kInstrumentCount || known.rate == 0) return nullptr;
    const audio::Bound bound = audio::memory_bound(stems ? core::kInstrumentCount : 1);
    // A song the bound refuses is left to the whole decode, which says why.
    if (known.frames > bound.frames_at(known.rate)) return nullptr;
    std::unique_ptr<Decoding> d(
        new Decoding(stems, std::move(known), std::move(keep), std::move(controls)));
    d->files_ = std::move(files);
    const std::uint64_t room = d->known_.frames + slack(d->known_.rate);
    try {
        for (std::size_t i = 0; i < n; ++i) {
            d->progress_[i].room.reserve(static_cast<std::size_t>(room) * 2);
            audio::advise_huge_pages(d->progress_[i].room);
        }
    } catch (const std::exception&) {
        return nullptr;  // the whole decode then tries with what memory there is
    }
    d->arriving_.count = n;
    d->arriving_.cut = &d->cut_;
    for (std::size_t i = 0; i < n; ++i) {
        d->arriving_.tracks[i] = d->progress_[i].room.data();
        d->arriving_.written[i] = &d->progress_[i].frames;
    }
    try {
        for (std::size_t i = 0; i < n; ++i) {
            d->decoders_.emplace_back([raw = d.get(), i] { raw->decode(i); });
        }
        d->finisher_ = std::thread([raw = d.get()] { raw->finish(); });
    } catch (const std::system_error&) {
        return nullptr;  // the destructor stops and joins what did start
    }
    return d;
}

Decoding::~Decoding() {
    stopping_.store(true);
    for (auto& p : progress_) p.cancel.store(true);
    for (auto& t : decoders_) t.join();
    if (finisher_.joinable()) finisher_.join();
}

void Decoding::decode(std::size_t i) {
    const audio::Bound bound = audio::memory_bound(stems_ ? core::kInstrumentCount : 1);
    const auto take = [&](auto decoded) {
        if (decoded) {
            decoded_[i] = std::move(*decoded);
        } else {
            errors_[i] = decoded.error().text();
        }
    };
    try {
        if (stems_) {
            take(audio::opus_file::decode_file(files_[i], bound, &progress_[i]));
        } else {
            take(audio::import::decode_file(files_[i], bound, &progress_[i]));
        }
    } catch (const std::exception& e) {
        errors_[i] = e.what();
    }
    ended_[i].store(true);
}

void Decoding::finish() noexcept {
    try {
        const std::size_t n = files_.size();
        const std::uint64_t frames = known_.frames;
        std::array<const float*, core::kInstrumentCount> tracks{};
        for (std::size_t i = 0; i < n; ++i) tracks[i] = arriving_.tracks[i];
        const std::span<const float* const> all(tracks.data(), n);
        // What arrives is measured as it comes, as a whole load measures it.
        Measure measure(frames, known_.rate);
        for (;;) {
            const bool ended = std::all_of(ended_.begin(), ended_.begin() + n,
                                           [](const auto& e) { return e.load(); });
            const std::uint64_t there = std::min(arriving_.frames(), frames);
            controls_->decoded.store(there);
            if (stopping_.load()) break;
            measure.advance(all, there);
            if (ended) break;
            std::this_thread::sleep_for(kPoll);
        }
        if (stopping_.load()) {
            finished_.store(true);
            return;
        }

        std::size_t failed = n;
        for (std::size_t i = 0; i < n && failed == n; ++i)
            if (!decoded_[i]) failed = i;
        std::uint64_t shortest = UINT64_MAX;
        for (std::size_t i = 0; i < n; ++i)
            if (decoded_[i]) shortest = std::min<std::uint64_t>(shortest, decoded_[i]->frames());
        if (failed != n || shortest != frames) {
            // The files are not what was measured: the song ends where its material does, and
            // the next load decodes them whole, which tells what is wrong with them.
            const std::uint64_t end = std::min(arriving_.frames(), shortest);
            if (end < frames) cut_.store(end);
            controls_->decoded.store(std::min(end, frames));
            std::error_code ec;
            fs::remove(keep_, ec);
            const std::string why = failed != n ? files_[failed].string() + ": " + errors_[failed]
                                                : "it is not as long as when it was measured";
            core::relatar("the song could not be decoded to its end while it played (" + why +
                          "); it ends at " + seconds_text(std::min(end, frames), known_.rate) +
                          " s");
        } else {
            Overview now = known_;
            now.measured = measure.complete() ? measure.result()
                                              : Measured{waveform_of(frames, all),
                                                         loudness_of(frames, known_.rate, all)};
            // Measured otherwise than before (by another decoder, say): the next load plays
            // with what this one measured, as a whole load would.
            if (!(now == known_)) (void)write_overview(keep_, now);
        }
    } catch (const std::exception& e) {
        core::relatar(std::string("checking the song's overview: ") + e.what());
    }
    finished_.store(true);
}

}  // namespace sonterra::player
