/*
 * Shared holds the atomic state that the player thread and the audio callback exchange. mixer and
 * grid read it into plain values, reset_for_load restores it for a new song, and Controls writes
 * mixer settings into it. Each field is loaded or stored on its own, so a snapshot can mix values
 * from before and after a concurrent write.
 */
#include "player/shared.h"

#include "core/numeric.h"
#include "core/tempo_grid.h"

namespace sonterra::player {

using core::clamp_f32;
using core::kInstrumentCount;

core::Mixer Shared::mixer() const noexcept {
    core::Mixer m;
    for (std::size_t i = 0; i < kInstrumentCount; ++i) {
        // Gains are read back clamped to 0..1 whatever was stored; the match gain may reach 4.
        m.gains[i] = clamp_f32(gains[i].load(), 0.0f, 1.0f, 0.0f);
        m.mute[i] = mute[i].load();
        m.solo[i] = solo[i].load();
    }
    m.metronome = clamp_f32(metronome_gain.load(), 0.0f, 1.0f, 0.0f);
    m.master = clamp_f32(master_gain.load(), 0.0f, 1.0f, 0.0f);
    m.match_gain = clamp_f32(match_gain.load(), 0.0f, 4.0f, 1.0f);
    m.metronome_off = metronome_off.load();
    return m;
}

std::optional<core::TempoGrid> Shared::grid() const noexcept {
    // No grid until one was set, and none when its three values do not make a usable grid.
    if (!grid_set.load()) return std::nullopt;
    const core::TempoGrid grid{static_cast<double>(bpm.load()),
                               static_cast<double>(first_beat.load()), beats_per_bar.load()};
    if (!grid.usable()) return std::nullopt;
    return grid;
}

void Shared::reset_for_load(std::uint64_t frames, std::uint32_t rate, bool stems) noexcept {
    // Gains and mutes survive a load; solo, loop, count-in, grid, seek and the peak and clip
    // meters are cleared.
    playing.store(false);
    position.store(0);
    length.store(frames);
    source_rate.store(rate);
    seek_request.store(-1);
    ended.store(false);
    for (auto& s : solo) s.store(false);
    match_gain.store(1.0f);
    countin_request.store(0);
    countin_cancel.store(false);
    countin_running.store(false);
    countin_left.store(0);
    loop_on.store(false);
    loop_a.store(0);
    loop_b.store(0);
    grid_set.store(false);
    peak.store(0.0f);
    clip_samples.store(0);
    has_instruments.store(stems);
    waiting.store(false);
    // Marks every frame as already decoded; a load whose material still arrives overwrites this.
    decoded.store(frames);
}

// An empty song: no frames, no stems, at the rate the player starts with.
void Shared::reset_for_close() noexcept { reset_for_load(0, 48000, false); }

Controls Controls::create() { return Controls(std::make_shared<Shared>()); }

void Controls::set_mixer(const core::Mixer& mix) const noexcept {
    for (std::size_t i = 0; i < kInstrumentCount; ++i) {
        shared_->gains[i].store(clamp_f32(mix.gains[i], 0.0f, 1.0f, 0.0f));
        shared_->mute[i].store(mix.mute[i]);
        shared_->solo[i].store(mix.solo[i]);
    }
    // Only gains, mutes, solos and the metronome gain are written; master and match gain keep
    // their values.
    shared_->metronome_gain.store(clamp_f32(mix.metronome, 0.0f, 1.0f, 0.0f));
}

void Controls::apply_version(core::Version version) const noexcept {
    // The metronome gain is carried over from the current mix; the levels come from the version
    // and every mute and solo is cleared.
    core::Mixer m = shared_->mixer();
    m.gains = version.levels();
    m.mute.fill(false);
    m.solo.fill(false);
    set_mixer(m);
}

}  // namespace sonterra::player
