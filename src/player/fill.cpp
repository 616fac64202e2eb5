#include "player/fill.h"

#include <algorithm>
#include <cmath>

#include "core/numeric.h"

namespace sonterra::player {

namespace {

void drop_count_in(Shared& shared, core::CountIn& countin) noexcept {
    countin.drop();
    shared.countin_running.store(false);
    shared.countin_left.store(0);
}

// What the page is told of a block once it sounds.
void publish(Shared& shared, CallbackState& state, const Heard& heard) noexcept {
    shared.position.store(heard.position);
    shared.peak.store(heard.peak);
    shared.countin_running.store(heard.countin_running);
    shared.countin_left.store(heard.countin_left);
    if (heard.end) {
        state.ending = false;
        shared.playing.store(false);
        shared.ended.store(true);
        shared.ended_unpublished.store(true);
    }
}

std::uint64_t heard_position(const core::Transport& transport, const core::Stretch& stretch) {
    if (stretch.bypass || !stretch.has_output()) return transport.position;
    return stretch.heard_position();
}

// The frame after the last that reading `span` source frames from the transport's position may
// touch, across a loop seam.
std::uint64_t reach(const core::Transport& t, std::uint64_t span) {
    if (t.loop && t.position < t.loop->b) return std::min(t.position + span, t.loop->b);
    if (t.loop) return std::min(t.loop->a + span, t.loop->b);
    return std::min(t.position + span, t.length);
}

// Whether this block must wait for material still being decoded: it would read past what has
// arrived. Once waiting, a block plays again only with half a second more at hand, so that a
// decoder that barely keeps up makes one pause, not a stutter.
bool must_wait(const core::Source& source, const core::Transport& transport, std::uint64_t span,
               bool waited) {
    const std::uint64_t there = source.frames();
    if (there >= transport.length) return false;
    const std::uint64_t margin = waited ? source.rate / 2 : 0;
    return reach(transport, span + margin) > there;
}

}  // namespace

void fill(std::span<float> block, Shared& shared, const core::Source& source,
          core::Transport& transport, Resampler* resampler, CallbackState& state,
          std::uint32_t queued) noexcept {
    core::CountIn& countin = state.countin;
    core::Stretch& stretch = state.stretch;
    std::fill(block.begin(), block.end(), 0.0f);
    const std::size_t frames = block.size() / 2;
    block = block.first(frames * 2);
    const auto heard_later = [&](const Heard& heard) {
        state.hearing.push(static_cast<std::uint32_t>(frames), queued, heard,
                           [&](const Heard& h) { publish(shared, state, h); });
    };
    // A block that sounds nothing new: the song stands where it stands.
    const auto standing = [&] { heard_later(Heard{heard_position(transport, stretch)}); };

    // Requests left by commands, each taken exactly once.
    const std::int64_t seek = shared.seek_request.swap(-1);
    if (seek >= 0) {
        transport.position = std::min(static_cast<std::uint64_t>(seek), transport.length);
        if (countin.active) drop_count_in(shared, countin);
        stretch.reset();
        state.metronome.forget_beats();
        state.hearing.forget();
        state.ending = false;
    }
    if (shared.countin_cancel.swap(false)) {
        if (countin.active) {
            const bool song_sounding =
                countin.cursor >= countin.silence && countin.cursor < countin.length;
            if (countin.song_part_begun && song_sounding) {
                transport.position = std::min(countin.requested_at, transport.length);
            }
            shared.playing.store(false);
            // What is still queued of the count-in is not told.
            state.hearing.forget();
            shared.position.store(transport.position);
        }
        drop_count_in(shared, countin);
    }

    if (source.arriving != nullptr && source.arriving->cut != nullptr) {
        transport.length = std::min(transport.length, source.arriving->cut->load());
        transport.position = std::min(transport.position, transport.length);
    }

    transport.playing = shared.playing.load();
    if (!transport.playing) {
        countin.drop();
        if (state.waiting) shared.waiting.store(state.waiting = false);
        standing();
        return;
    }
    if (state.ending) {
        standing();
        return;
    }

    const std::uint32_t rate = source.rate;
    const std::optional<core::TempoGrid> grid = shared.grid();
    const std::uint32_t bars = shared.countin_request.swap(0);
    if (bars != 0 && grid) core::schedule_count_in(countin, bars, transport.position, rate, *grid);
    if (countin.active && !countin.song_part_begun) transport.playing = false;

    transport.loop.reset();
    if (shared.loop_on.load()) {
        const std::uint64_t a = shared.loop_a.load();
        const std::uint64_t b = shared.loop_b.load();
        if (a < b && b <= transport.length) transport.loop = core::Transport::Loop{a, b};
    }

    const double speed = core::clamp_f32(shared.speed.load(), 0.5f, 1.0f, 1.0f);
    const bool bypass = std::fabs(speed - 1.0) < 1e-9;
    if (state.was_bypass && !bypass) stretch.reset();
    state.was_bypass = bypass;
    stretch.bypass = bypass;
    stretch.speed = speed;
    const core::Mixer mix = shared.mixer();

    // Material at the source rate, clicks included, then converted when the rates differ.
    std::span<float> at_source = block;
    if (resampler != nullptr) at_source = resampler->input_for(frames);

    // A block that would read what is not decoded yet stays silent and changes nothing, as a
    // paused one; the stretcher may read a whole input buffer ahead.
    if (source.arriving != nullptr) {
        const std::uint64_t span = at_source.size() / 2 + (bypass ? 0 : stretch.capacity());
        const bool wait = must_wait(source, transport, span, state.waiting);
        if (wait != state.waiting) shared.waiting.store(state.waiting = wait);
        if (wait) {
            standing();
            return;
        }
    }

    const std::uint64_t heard_before = heard_position(transport, stretch);

    const float click_gain = mix.metronome_off ? 0.0f : mix.metronome * mix.master;
    float peak = core::produce_contando(at_source, mix, source, speed, transport, countin, stretch);
    const float clicks = core::mix_pulsos(at_source, heard_before, grid, rate, speed, click_gain,
                                          countin, state.metronome);
    peak = core::max_magnitude(peak, clicks);
    const std::size_t produced = at_source.size() / 2;
    if (resampler != nullptr) {
        resampler->produced(produced);
        resampler->convert(block);
    }

    const std::uint64_t heard_after = heard_position(transport, stretch);

    Heard heard{heard_after, peak};
    bool in_silence = false;
    if (countin.active) {
        in_silence = !countin.song_part_begun;
        countin.cursor += core::round_i64(speed * static_cast<double>(produced));
        // A count-in ends only once the song has taken over: when the silence ends exactly
        // on a block boundary, the next block still has to move to the bar start and sound
        // the last click.
        if (countin.cursor >= countin.length && countin.song_part_begun) {
            in_silence = false;
            countin.drop();
        } else {
            heard.countin_running = true;
            heard.countin_left = countin.clicks_left();
        }
    }

    std::uint64_t clipped = 0;
    for (float s : block) clipped += std::fabs(s) > 1.0f ? 1 : 0;
    if (clipped != 0) shared.clip_samples.add(clipped);

    const float volume = core::clamp_f32(shared.volume.load(), 0.0f, 1.0f, 0.0f);
    const float v = volume * volume * volume;
    const float b = core::clamp_f32(shared.balance.load(), -1.0f, 1.0f, 0.0f);
    const float left = v * (1.0f - std::max(0.0f, b));
    const float right = v * (1.0f + std::min(0.0f, b));
    if (!(v >= 1.0f && left >= 1.0f && right >= 1.0f)) {
        for (std::size_t f = 0; f < frames; ++f) {
            block[f * 2] *= left;
            block[f * 2 + 1] *= right;
        }
    }

    // The song has ended once its last block is heard; until then it plays on, silent.
    if (!transport.playing && !in_silence) {
        state.ending = true;
        heard.end = true;
    }
    heard_later(heard);
}

}  // namespace sonterra::player
