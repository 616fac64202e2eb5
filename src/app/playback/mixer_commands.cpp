/*
 * Turns mixer commands from the page into stores on the player's shared atomic state, reached
 * through app.controls: per-instrument gain, mute and solo, versions, the metronome, and a
 * read-back of the faders. Arguments are validated before anything is stored, so a bad instrument
 * key or version name changes nothing. Pinning a version and saving the mix also go through the
 * library and are registered as Async; set_gain is registered as Inline and the rest as Sync.
 */
#include <optional>
#include <string>

#include "app/app.h"
#include "app/commands/errors.h"
#include "app/commands/json_number.h"
#include "app/commands/library_lock.h"
#include "app/commands/table.h"
#include "app/playback/load_song.h"
#include "core/numeric.h"
#include "library/settings.h"

namespace sonterra::app {

namespace {

// Maps an instrument key to its instrument, failing with the key in the message when it names
// none.
Result<core::Instrument, std::string> instrument_of(const std::string& key) {
    auto instrument = core::Instrument::from_key(key);
    if (!instrument) return fail("unknown instrument: " + key);
    return *instrument;
}

std::string unknown_version(const std::string& version) { return "unknown version: " + version; }

Outcome set_gain(const Call& call) {
    auto key = call.args.string("instrument");
    if (!key) return fail(key.error());
    auto gain = call.args.number32("gain");
    if (!gain) return fail(gain.error());
    auto instrument = instrument_of(*key);
    if (!instrument) return fail(instrument.error());
    // The gain is clamped into 0..1 before the audio side sees it.
    call.app.controls->gains[instrument->index()].store(core::clamp_f32(*gain, 0.0f, 1.0f, 0.0f));
    return Json(nullptr);
}

// Shared by set_muted and set_solo: `flag_key` names the boolean argument and `solo` picks which
// per-instrument array gets it.
Outcome set_flag(const Call& call, const char* flag_key, bool solo) {
    auto key = call.args.string("instrument");
    if (!key) return fail(key.error());
    auto on = call.args.boolean(flag_key);
    if (!on) return fail(on.error());
    auto instrument = instrument_of(*key);
    if (!instrument) return fail(instrument.error());
    player::Shared& shared = *call.app.controls;
    (solo ? shared.solo : shared.mute)[instrument->index()].store(*on);
    return Json(nullptr);
}

Outcome set_muted(const Call& call) { return set_flag(call, "muted", false); }
Outcome set_solo(const Call& call) { return set_flag(call, "soloed", true); }

Outcome apply_version(const Call& call) {
    auto version = call.args.string("version");
    if (!version) return fail(version.error());
    auto key = call.args.optional_string("instrument");
    if (!key) return fail(key.error());
    core::Version chosen = core::Version::full();
    // "full" ignores any instrument; "without" and "only" need one; any other name fails. The
    // version goes to the live controls only and is not stored.
    if (*version == "without" || *version == "only") {
        const bool without = *version == "without";
        if (!*key) {
            return fail(std::string(without ? "a `without` version needs an instrument"
                                            : "an `only` version needs an instrument"));
        }
        auto instrument = instrument_of(**key);
        if (!instrument) return fail(instrument.error());
        chosen = without ? core::Version::without(*instrument) : core::Version::only(*instrument);
    } else if (*version != "full") {
        return fail(unknown_version(*version));
    }
    call.app.controls.apply_version(chosen);
    return Json(nullptr);
}

Outcome faders(const Call& call) {
    const player::Shared& shared = *call.app.controls;
    Json out = Json::array();
    // One object per instrument in Instrument::ALL order, each with an i18n key such as
    // "instrument.<key>" for the page's labels.
    for (core::Instrument instrument : core::Instrument::ALL) {
        const std::size_t i = instrument.index();
        Json view = Json::object();
        view["key"] = instrument.key();
        view["i18n_key"] = "instrument." + std::string(instrument.key());
        view["gain"] = f32_number(shared.gains[i].load());
        view["muted"] = shared.mute[i].load();
        view["soloed"] = shared.solo[i].load();
        out.push_back(std::move(view));
    }
    return out;
}

Outcome set_metronome_on(const Call& call) {
    auto on = call.args.boolean("on");
    if (!on) return fail(on.error());
    // Stored inverted, since the shared state keeps a metronome_off flag.
    call.app.controls->metronome_off.store(!*on);
    return Json(nullptr);
}

Outcome set_metronome_gain(const Call& call) {
    auto gain = call.args.number32("gain");
    if (!gain) return fail(gain.error());
    call.app.controls->metronome_gain.store(core::clamp_f32(*gain, 0.0f, 1.0f, 0.0f));
    return Json(nullptr);
}

Outcome set_pinned_version(const Call& call) {
    auto version = call.args.string("version");
    if (!version) return fail(version.error());
    auto key = call.args.optional_string("instrument");
    if (!key) return fail(key.error());
    std::string text;
    // The stored text is "full", "without:<key>", "only:<key>", or empty for an empty version,
    // which unpins; "without" or "only" with no instrument falls through to the unknown-version
    // error.
    if (*version == "full") {
        text = "full";
    } else if ((*version == "without" || *version == "only") && *key) {
        auto instrument = instrument_of(**key);
        if (!instrument) return fail(instrument.error());
        text = *version + ":" + std::string(instrument->key());
    } else if (!version->empty()) {
        return fail(unknown_version(*version));
    }

    App& app = call.app;
    auto library = lock_library(app);
    if (!library) return fail(library.error());
    // The setting is written first, so a database failure leaves prefs and the live mix as they
    // were.
    auto stored = (*library)->set_setting(library::settings::kPinnedVersion, text);
    if (!stored) return fail(code::db_failed(stored.error()));
    if (auto prefs = app.prefs.lock()) (*prefs)->pinned_version = text;
    // Reads the text back through versao_fixada so the live controls follow exactly what was
    // stored; the library lock stays held while the current song's lock is taken.
    if (auto pinned = versao_fixada(**library)) {
        app.controls.apply_version(*pinned);
    } else if (auto current = app.current_song.lock(); current && **current) {
        // Unpinned: the current song sounds as its own saved mix again.
        if (auto mix = (*library)->load_mixer(***current); mix && *mix) {
            // With no current song or no saved mix, the levels stay as the pinned version left
            // them.
            app.controls.set_mixer(**mix);
        }
    }
    return Json(nullptr);
}

Outcome save_mix(const Call& call) {
    // Failures stay silent, so the command always answers null.
    guardar_mixagem_atual(call.app);
    return Json(nullptr);
}

}  // namespace

void add_gain_commands(std::vector<Command>& table) {
    table.push_back({"set_gain", Kind::Inline, set_gain});
}

void add_mixer_commands(std::vector<Command>& table) {
    table.push_back({"set_muted", Kind::Sync, set_muted});
    table.push_back({"set_solo", Kind::Sync, set_solo});
    table.push_back({"apply_version", Kind::Sync, apply_version});
    table.push_back({"faders", Kind::Sync, faders});
    table.push_back({"set_metronome_on", Kind::Sync, set_metronome_on});
    table.push_back({"set_metronome_gain", Kind::Sync, set_metronome_gain});
    table.push_back({"set_pinned_version", Kind::Async, set_pinned_version});
    table.push_back({"save_mix", Kind::Async, save_mix});
}

}  // namespace sonterra::app
