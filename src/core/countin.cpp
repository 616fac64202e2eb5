/*
 * Schedules a count-in from the tempo grid and renders it block by block into interleaved stereo.
 * produce_contando writes the count-in's silence and starts the transport at its target;
 * mix_pulsos adds the count-in's clicks, or the grid's metronome beats when no count-in is active.
 * CountIn is counted in source frames at speed 1, and these are divided by speed to give output
 * frames. Its next_click and the Metronome's last_beat carry the clicks already sounded from one
 * block to the next.
 */
#include "core/countin.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "core/numeric.h"
#include "core/stretch.h"

namespace sonterra::core {

namespace {

// Remainder in 0..b-1 for b > 0: rem_euclid(-3, 4) is 1, where % alone gives -3.
std::int64_t rem_euclid(std::int64_t a, std::int64_t b) {
    const std::int64_t r = a % b;
    return r < 0 ? r + b : r;
}

// Frames of n beats of period `period` seconds at `rate`.
std::int64_t beats_frames(std::uint32_t n, double period, std::uint32_t rate) {
    return round_i64(static_cast<double>(n) * period * static_cast<double>(rate));
}

// The spans of samples a block's clicks changed, kept disjoint so the peak reads each
// changed sample once.
class Touched {
  public:
    void add(std::size_t from, std::size_t to) noexcept {
        if (to <= from) return;
        // Spans arrive in rising order, so one starting at or before the last span's end is merged
        // into it.
        if (count_ > 0 && from <= spans_[count_ - 1].second) {
            spans_[count_ - 1].second = std::max(spans_[count_ - 1].second, to);
        } else if (count_ < spans_.size()) {
            spans_[count_++] = {from, to};
        } else {
            spans_[count_ - 1].second = std::max(spans_[count_ - 1].second, to);
        }
    }
    float peak(std::span<const float> block) const noexcept {
        float p = 0.0f;
        for (std::size_t s = 0; s < count_; ++s) {
            for (std::size_t f = spans_[s].first; f < spans_[s].second; ++f) {
                p = max_magnitude(p, block[f * 2]);
                p = max_magnitude(p, block[f * 2 + 1]);
            }
        }
        return p;
    }

  private:
    std::array<std::pair<std::size_t, std::size_t>, 32> spans_{};
    std::size_t count_ = 0;
};

}  // namespace

std::int64_t CountIn::click_frame(std::uint32_t k) const noexcept {
    // Click 0 is at frame 0 and click `beats` at `length`: with length 96000 and 4 beats, clicks
    // fall at 0, 24000, 48000, 72000 and 96000.
    if (beats == 0) return 0;
    return round_i64(static_cast<double>(k) * static_cast<double>(length) /
                     static_cast<double>(beats));
}

std::uint32_t CountIn::first_click_from(std::int64_t frame) const noexcept {
    // Click frames grow with k, so the first one at or after `frame` is found by bisection.
    std::uint64_t lo = 0;
    // hi starts at beats + 1, the answer when no click qualifies; mid stays below hi, so only
    // clicks 0..beats are evaluated. With the clicks above, frame 30000 gives 2.
    std::uint64_t hi = static_cast<std::uint64_t>(beats) + 1;
    while (lo < hi) {
        const std::uint64_t mid = lo + (hi - lo) / 2;
        if (click_frame(static_cast<std::uint32_t>(mid)) >= frame) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    return static_cast<std::uint32_t>(lo);
}

std::uint32_t CountIn::clicks_left() const noexcept {
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(beats) + 1 -
                                      first_click_from(cursor));
}

void schedule_count_in(CountIn& c, std::uint32_t bars, std::uint64_t position, std::uint32_t rate,
                       const TempoGrid& grid) noexcept {
    // Cleared first so that every early return below leaves no count-in active.
    c.active = false;
    const double r = rate;
    const double period = 60.0 / grid.bpm;
    const double fb = grid.first_beat;
    const std::uint32_t bpb = grid.beats_per_bar;

    // Index of the grid beat holding position: at 48000 Hz, 120 bpm and a first beat at 0.1 s,
    // position 100000 (2.083 s) gives floor(3.97) = 3, which lies in the bar starting at frame
    // 4800.
    const std::int64_t beat =
        saturate_i64(std::floor((static_cast<double>(position) / r - fb) / period));
    // A beat before the first one starts the count from the first bar; so does one whose
    // number saturated far below zero, which must not be taken further.
    const std::int64_t bar_beat = beat < 0 ? 0 : beat - rem_euclid(beat, bpb);
    std::int64_t bar = round_i64((static_cast<double>(bar_beat) * period + fb) * r);
    if (bar < 0) bar = 0;
    // The song resumes at the bar start, or at position when the bar is still ahead; before_bar is
    // then the stretch up to the bar that the count-in must cover.
    const std::uint64_t target = std::min(static_cast<std::uint64_t>(bar), position);
    const std::int64_t before_bar = bar - static_cast<std::int64_t>(target);

    // Bars and beats per bar are stored settings without an upper bound: a count-in whose
    // click count does not fit in 32 bits is not scheduled at all.
    const auto clicks = [&](std::uint64_t with_bars) -> std::optional<std::uint32_t> {
        const std::uint64_t n = with_bars * bpb;
        if (n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
        return static_cast<std::uint32_t>(n);
    };
    std::optional<std::uint32_t> n = clicks(bars);
    if (!n) return;
    std::int64_t length = beats_frames(*n, period, rate);
    std::uint32_t extra = 0;
    // Bars are added until the count-in covers before_bar: with the bar 480000 frames ahead at 120
    // bpm and 48000 Hz, 1 bar of 4 beats (96000 frames) grows to 5 bars, 480000 frames, with
    // extra_bars 4.
    if (length < before_bar) {
        bool covered = false;
        for (std::uint32_t k = 1; k <= 16 && !covered; ++k) {
            n = clicks(static_cast<std::uint64_t>(bars) + k);
            if (!n) return;
            length = beats_frames(*n, period, rate);
            extra = k;
            covered = length >= before_bar;
        }
        if (!covered) return;
    }

    c.active = true;
    c.length = length;
    // The song starts before_bar frames before the end, so it reaches the bar with the last click;
    // when the bar is not ahead, the whole count-in is silent.
    c.silence = length - before_bar;
    c.target = target;
    c.requested_at = position;
    c.bar_frame = bar;
    c.rate = rate;
    c.beats = *n;
    c.beats_per_bar = bpb;
    c.extra_bars = extra;
    c.cursor = 0;
    c.song_part_begun = false;
    c.next_click = 0;
}

float produce_contando(std::span<float> dst, const Mixer& mixer, const Source& source, double speed,
                       Transport& transport, CountIn& countin, Stretch& stretch) noexcept {
    const std::size_t frames = dst.size() / 2;
    std::size_t silent = 0;
    if (countin.active && !countin.song_part_begun) {
        // Remaining silence in source frames, turned into output frames by the speed: 100 frames
        // at speed 0.5 take 200.
        const double wait =
            static_cast<double>(std::max<std::int64_t>(0, countin.silence - countin.cursor));
        silent = static_cast<std::size_t>(
            std::min<double>(std::ceil(wait / speed), static_cast<double>(frames)));
        std::fill(dst.begin(), dst.begin() + static_cast<std::ptrdiff_t>(silent * 2), 0.0f);
        // A wholly silent block returns with the transport untouched; the song begins in a later
        // block.
        if (silent >= frames) return 0.0f;
        transport.position = std::min(countin.target, transport.length);
        transport.playing = true;
        countin.song_part_begun = true;
        stretch.reset();
    }
    return produce(dst.subspan(silent * 2), mixer, source, transport, stretch);
}

float mix_pulsos(std::span<float> dst, std::uint64_t heard, const std::optional<TempoGrid>& grid,
                 std::uint32_t rate, double speed, float click_gain, CountIn& countin,
                 Metronome& metronome) noexcept {
    const std::size_t frames = dst.size() / 2;
    Touched touched;
    touched.add(0, metronome.carry_on(dst));

    auto sound = [&](std::int64_t offset, Metronome::Kind kind, float gain) {
        // Offsets outside the block return false, so the caller does not mark that click or beat
        // as sounded.
        if (offset < 0 || static_cast<std::uint64_t>(offset) >= frames) return false;
        const auto at = static_cast<std::size_t>(offset);
        touched.add(at, metronome.sound(dst, at, kind, 0, gain));
        return true;
    };

    if (countin.active) {
        // Hearing starts afresh after a count-in. Its last click falls on the bar start, a
        // beat of the grid the metronome must not sound again once it takes over.
        metronome.last_heard = 0;
        // While clicks remain, the metronome forgets its beats; a last_heard of 0 keeps the first
        // heard position afterwards from counting as a step back.
        if (countin.next_click <= countin.beats) metronome.forget_beats();
        // The floor of 0.4 keeps the count-in audible when click_gain is 0.
        const float gain = std::max(click_gain, 0.4f);
        // Clicks before the cursor, or already sounded, are over; stop at the first one past
        // the block.
        for (std::uint64_t k =
                 std::max(countin.first_click_from(countin.cursor), countin.next_click);
             k <= countin.beats; ++k) {
            const double ahead = static_cast<double>(
                countin.click_frame(static_cast<std::uint32_t>(k)) - countin.cursor);
            // A click 1000 source frames ahead at speed 2 lands 500 frames into the block; later
            // clicks lie further, so the loop stops here.
            if (round_i64(ahead / speed) >= static_cast<std::int64_t>(frames)) break;
            const auto kind = countin.beats_per_bar != 0 && k % countin.beats_per_bar == 0
                                  ? Metronome::Kind::Accent
                                  : Metronome::Kind::Ordinary;
            if (sound(round_i64(ahead / speed), kind, gain)) {
                countin.next_click = static_cast<std::uint32_t>(k + 1);
                // Recording the bar start as the last beat keeps the metronome, which sounds only
                // beats after last_beat, from sounding it again.
                if (k == countin.beats) metronome.last_beat = countin.bar_frame;
            }
        }
    } else if (grid && click_gain > 0.0f && frames > 0) {
        const double r = rate;
        const double period = 60.0 / grid->bpm;
        const double fb = grid->first_beat;
        // Source frames heard in this block: 512 output frames at speed 1.5 cover 768.
        const std::uint64_t span = saturate_u64(std::ceil(static_cast<double>(frames) * speed));
        const std::uint64_t end = heard + span;
        if (heard < metronome.last_heard) metronome.forget_beats();
        metronome.last_heard = heard;
        std::int64_t b =
            saturate_i64(std::floor((static_cast<double>(heard) / r - fb) / period) - 1.0);
        // Starting one beat early, and at beat 0 at least, keeps the rounding of beat frames from
        // skipping the first beat at or after heard.
        if (b < 0) b = 0;
        auto beat_frame = [&](std::int64_t beat) {
            return round_i64((static_cast<double>(beat) * period + fb) * r);
        };
        std::array<std::pair<std::int64_t, bool>, 16> beats{};
        std::size_t recorded = 0;
        for (std::int64_t t = beat_frame(b); span > 0 && t < static_cast<std::int64_t>(end);
             t = beat_frame(++b)) {
            if (t >= static_cast<std::int64_t>(heard) && t > metronome.last_beat &&
                recorded < beats.size()) {
                beats[recorded++] = {t, rem_euclid(b, grid->beats_per_bar) == 0};
            }
            if (recorded == beats.size()) break;
        }
        for (std::size_t i = 0; i < recorded; ++i) {
            const double ahead = std::max(
                0.0, static_cast<double>(beats[i].first - static_cast<std::int64_t>(heard)));
            // A beat whose offset rounds to the block's end is not sounded and last_beat stays as
            // it was, so a later block can take it.
            if (sound(round_i64(ahead / speed),
                      beats[i].second ? Metronome::Kind::Accent : Metronome::Kind::Ordinary,
                      click_gain)) {
                metronome.last_beat = beats[i].first;
            }
        }
    }
    return touched.peak(dst);
}

}  // namespace sonterra::core
