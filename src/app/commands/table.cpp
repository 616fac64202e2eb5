#include "app/commands/table.h"

#include "app/app.h"
#include "core/instrument.h"
#include "core/numeric.h"

namespace sonterra::app {

namespace {

Outcome play(const Call& call) {
    player::Shared& shared = *call.app.controls;
    if (shared.countin_armed.load() && shared.has_grid()) {
        const std::uint32_t bars = shared.count_in_bars.load();
        shared.countin_request.store(bars == 0 ? 1 : bars);  // before the playing flag
    }
    shared.playing.store(true);
    return Json(nullptr);
}

Outcome pause(const Call& call) {
    call.app.controls->playing.store(false);
    return Json(nullptr);
}

Outcome resume(const Call& call) {
    call.app.controls->playing.store(true);
    return Json(nullptr);
}

Outcome set_gain(const Call& call) {
    auto key = call.args.string("instrument");
    if (!key) return fail(key.error());
    auto gain = call.args.number32("gain");
    if (!gain) return fail(gain.error());
    const auto instrument = core::Instrument::from_key(*key);
    if (!instrument) return fail("unknown instrument: " + *key);
    call.app.controls->gains[instrument->index()].store(core::clamp_f32(*gain, 0.0f, 1.0f, 0.0f));
    return Json(nullptr);
}

Outcome interface_pronta(const Call& call) {
    call.shell.show_window();
    call.shell.focus_window();
    return Json(nullptr);
}

}  // namespace

void add_window_commands(std::vector<Command>& table) {
    table.push_back({"play", Kind::Inline, play});
    table.push_back({"pause", Kind::Inline, pause});
    table.push_back({"resume", Kind::Inline, resume});
    table.push_back({"set_gain", Kind::Inline, set_gain});
    table.push_back({"interface_pronta", Kind::Inline, interface_pronta});
}

std::vector<Command> command_table() {
    std::vector<Command> table;
    add_playlist_commands(table);
    add_import_commands(table);
    add_lyrics_commands(table);
    add_window_commands(table);
    add_playback_commands(table);
    add_separation_commands(table);
    add_stem_space_commands(table);
    add_tempo_commands(table);
    add_panel_commands(table);
    add_locale_commands(table);
    return table;
}

}  // namespace sonterra::app
