/*
 * One async command copies the player's shared atomics, the app's prefs copy and a few app-level
 * counters into a single JSON object for the page to poll. Each field is loaded on its own, so the
 * values do not all come from one instant. Only the `ended` flag is changed by the read.
 */
#include "app/app.h"
#include "app/commands/json_number.h"
#include "app/commands/table.h"

namespace sonterra::app {

namespace {

Outcome player_state(const Call& call) {
    App& app = call.app;
    const player::Shared& shared = *app.controls;
    const float peak = shared.peak.load();
    const std::uint64_t clip_samples = shared.clip_samples.load();
    const std::uint32_t loading_done = shared.loading_done.load();
    const std::uint32_t loading_total = shared.loading_total.load();
    const std::uint64_t loop_a = shared.loop_a.load();
    const std::uint64_t loop_b = shared.loop_b.load();
    const bool loop_on = shared.loop_on.load();

    // Used only when the prefs copy cannot be read; otherwise the copy replaces it.
    Prefs prefs{"", "", false, false};
    if (auto copies = app.prefs.read()) prefs = **copies;

    const bool playing = shared.playing.load();
    const std::uint64_t position = shared.position.load();
    const std::uint64_t length = shared.length.load();
    const std::uint32_t source_rate = shared.source_rate.load();
    const bool has_instruments = shared.has_instruments.load();
    // The rate cell keeps the last stream's rate after a close or a failed load; with
    // nothing loaded there is no stream, and so no device rate.
    const std::uint32_t device_rate = length != 0 ? shared.device_rate.load() : 0;
    const float speed = shared.speed.load();
    // Without a grid, bpm, first_beat and beat_period are all reported as 0.
    const std::optional<core::TempoGrid> grid = shared.grid();
    const bool has_grid = grid.has_value();
    const double bpm = has_grid ? grid->bpm : 0.0;
    const double first_beat = has_grid ? grid->first_beat : 0.0;
    const bool metronome_on = !shared.metronome_off.load();
    const float metronome_gain = shared.metronome_gain.load();
    // The seconds fields divide frames by this rate; for example, 96000 frames at 48000 Hz gives
    // 2.0 seconds.
    const double rate = static_cast<double>(source_rate);

    // swap(false) reads and lowers the flag in one step, so an end is reported by one poll only
    // and the next poll sees false.
    const bool ended = app.controls->ended.swap(false);

    Json out = Json::object();
    // `loaded` depends on length alone: a length of zero means nothing is loaded.
    out["loaded"] = length != 0;
    out["playing"] = playing;
    out["position"] = position;
    out["length"] = length;
    out["position_seconds"] = static_cast<double>(position) / rate;
    out["duration_seconds"] = static_cast<double>(length) / rate;
    out["peak"] = f32_number(peak);
    out["clip_samples"] = clip_samples;
    out["has_instruments"] = has_instruments;
    out["device_sample_rate"] = device_rate;
    // True only when a stream exists and its device rate differs from the song's rate, for example
    // a 44100 Hz song on a 48000 Hz device.
    out["resampling"] = device_rate != 0 && device_rate != source_rate;
    out["loading_done"] = loading_done;
    out["loading_total"] = loading_total;
    out["speed"] = f32_number(speed);
    out["loop_a"] = loop_a;
    out["loop_b"] = loop_b;
    out["loop_on"] = loop_on;
    out["has_grid"] = has_grid;
    out["bpm"] = bpm;
    out["first_beat"] = first_beat;
    // Seconds per beat, for example 120 bpm gives 0.5.
    out["beat_period"] = has_grid ? 60.0 / bpm : 0.0;
    out["metronome_on"] = metronome_on;
    out["metronome_gain"] = f32_number(metronome_gain);
    out["playlist_generation"] = app.playlist_generation.load();
    out["player_mode"] = prefs.player_mode;
    out["repeat_mode"] = prefs.repeat_mode;
    out["shuffle"] = prefs.shuffle;
    out["pinned"] = prefs.pinned_version;
    out["ended"] = ended;
    out["countin_armed"] = shared.countin_armed.load();
    out["countin_running"] = shared.countin_running.load();
    out["countin_left"] = shared.countin_left.load();
    out["volume"] = f32_number(shared.volume.load());
    out["balance"] = f32_number(shared.balance.load());
    out["library_replaced"] = app.library_replaced->load();
    out["waiting"] = shared.waiting.load();
    // The decoded count is capped at length, so it never reads as more than the song.
    out["decoded"] = std::min(shared.decoded.load(), length);
    return out;
}

}  // namespace

void add_player_state_commands(std::vector<Command>& table) {
    table.push_back({"player_state", Kind::Async, player_state});
}

}  // namespace sonterra::app
