/*
 * Commands that change an output setting: each reads one argument, clamps it, stores it in the
 * shared player controls so playback picks it up at once, then writes its text form into the
 * library settings so it lasts to the next start. A bad argument fails before anything changes,
 * while a failed library write comes after the live value has already changed. set_normalize works
 * the other way round: under one library lock it writes the flag, then computes a matching gain
 * from the current song's measured loudness, and stores only that gain live.
 */
#include <string>

#include "app/app.h"
#include "app/commands/errors.h"
#include "app/commands/library_lock.h"
#include "app/commands/table.h"
#include "app/playback/load_song.h"
#include "core/numeric.h"
#include "library/settings.h"

namespace sonterra::app {

namespace settings = library::settings;

namespace {

// The live value is already changed: a failure here only loses it at the next start.
Outcome store(App& app, std::string_view key, std::string_view text) {
    // A failure to take the library lock and a failure to write both come back as a failed
    // outcome; success is a null JSON value.
    auto library = lock_library(app);
    if (!library) return fail(library.error());
    auto stored = (*library)->set_setting(key, text);
    if (!stored) return fail(code::db_failed(stored.error()));
    return Json(nullptr);
}

Outcome set_count_in_bars(const Call& call) {
    auto bars = call.args.non_negative32("bars");
    if (!bars) return fail(bars.error());
    // Bars below 1 become 1 and bars above 8 become 8, so 0 is saved as 1 and 12 as 8; the clamped
    // value, not the argument, is both used and saved.
    const std::uint32_t clamped = std::clamp(*bars, std::uint32_t{1}, std::uint32_t{8});
    call.app.controls->count_in_bars.store(clamped);
    return store(call.app, settings::kCountInBars, std::to_string(clamped));
}

Outcome set_master_gain(const Call& call) {
    auto gain = call.args.number32("gain");
    if (!gain) return fail(gain.error());
    // The gain is kept between 0.1 and 1.0, with the stored default passed as clamp_f32's fourth
    // argument.
    const float clamped = core::clamp_f32(*gain, 0.1f, 1.0f, settings::kDefaultMasterGain);
    call.app.controls->master_gain.store(clamped);
    return store(call.app, settings::kMasterGain, settings::float_text(clamped));
}

Outcome set_normalize(const Call& call) {
    auto on = call.args.boolean("on");
    if (!on) return fail(on.error());
    App& app = call.app;
    float gain = 1.0f;
    {
        // The lock covers the write, the loudness lookup and the gain computation, and it is
        // released before the live gain is stored.
        auto library = lock_library(app);
        if (!library) return fail(library.error());
        auto stored = (*library)->set_setting(settings::kNormalize, settings::flag_text(*on));
        if (!stored) return fail(code::db_failed(stored.error()));
        std::optional<core::Loudness> loudness;
        // A poisoned current_song lock, no current song, a failed lookup or a song without a
        // measurement all leave loudness empty.
        if (auto current = app.current_song.lock(); current && **current) {
            if (auto measured = (*library)->loudness(***current); measured && *measured) {
                loudness = core::Loudness{(*measured)->lufs, (*measured)->sample_peak};
            }
        }
        // ganho_de_igualacao gets the library, where the flag was just written, and the loudness,
        // which may be empty.
        gain = ganho_de_igualacao(**library, loudness);
    }
    // The match gain is kept between 0 and 4, with 1.0 passed as the fallback; unlike the other
    // values here, it is not saved as a setting.
    app.controls->match_gain.store(core::clamp_f32(gain, 0.0f, 4.0f, 1.0f));
    return Json(nullptr);
}

Outcome set_count_in_armed(const Call& call) {
    auto on = call.args.boolean("on");
    if (!on) return fail(on.error());
    call.app.controls->countin_armed.store(*on);
    return store(call.app, settings::kCountinArmed, settings::number_flag_text(*on));
}

Outcome set_volume(const Call& call) {
    auto position = call.args.number32("position");
    if (!position) return fail(position.error());
    // Volume is kept between 0 and 1, for example 1.5 becomes 1.0.
    const float clamped = core::clamp_f32(*position, 0.0f, 1.0f, settings::kDefaultVolume);
    call.app.controls->volume.store(clamped);
    return store(call.app, settings::kVolume, settings::float_text(clamped));
}

Outcome set_balance(const Call& call) {
    auto position = call.args.number32("position");
    if (!position) return fail(position.error());
    // Balance is kept between -1 and 1.
    const float clamped = core::clamp_f32(*position, -1.0f, 1.0f, settings::kDefaultBalance);
    call.app.controls->balance.store(clamped);
    return store(call.app, settings::kBalance, settings::float_text(clamped));
}

}  // namespace

// All six commands are async, and the order they are pushed here is their order in the command
// table.
void add_output_settings_commands(std::vector<Command>& table) {
    table.push_back({"set_count_in_bars", Kind::Async, set_count_in_bars});
    table.push_back({"set_master_gain", Kind::Async, set_master_gain});
    table.push_back({"set_normalize", Kind::Async, set_normalize});
    table.push_back({"set_count_in_armed", Kind::Async, set_count_in_armed});
    table.push_back({"set_volume", Kind::Async, set_volume});
    table.push_back({"set_balance", Kind::Async, set_balance});
}

}  // namespace sonterra::app
