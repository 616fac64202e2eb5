/*
 * Commands for the page's panel state and for re-attaching a window. Two open/closed flags are
 * read from and written to the library settings through shared helpers, and reading falls back to
 * a default. attach_window resets the load counter. If a song is current, it asks the player
 * thread what is loaded and joins that with the song's library row into the song info the page
 * shows. It returns null whenever a step finds nothing.
 */
#include <optional>
#include <string>

#include "app/app.h"
#include "app/commands/errors.h"
#include "app/commands/library_lock.h"
#include "app/commands/table.h"
#include "app/playback/load_song.h"
#include "core/channel.h"
#include "library/settings.h"

namespace sonterra::app {

namespace settings = library::settings;

namespace {

// Only a failure to take the lock is an error; otherwise setting_or returns the stored flag or the
// given fallback.
Outcome read_flag(const Call& call, std::string_view key, bool fallback) {
    auto library = lock_library(call.app);
    if (!library) return fail(library.error());
    return Json((*library)->setting_or(key, fallback));
}

Outcome write_flag(const Call& call, std::string_view key) {
    // The argument is read before the lock is taken, so a bad argument fails without touching the
    // library.
    auto open = call.args.boolean("open");
    if (!open) return fail(open.error());
    auto library = lock_library(call.app);
    if (!library) return fail(library.error());
    auto stored = (*library)->set_setting(key, settings::flag_text(*open));
    if (!stored) return fail(code::db_failed(stored.error()));
    return Json(nullptr);
}

Outcome mixer_open(const Call& call) {
    return read_flag(call, settings::kMixerOpen, settings::kDefaultMixerOpen);
}
Outcome set_mixer_open(const Call& call) { return write_flag(call, settings::kMixerOpen); }
Outcome versions_open(const Call& call) {
    return read_flag(call, settings::kVersionsOpen, settings::kDefaultVersionsOpen);
}
Outcome set_versions_open(const Call& call) { return write_flag(call, settings::kVersionsOpen); }

// What the player has loaded, asked of the player thread; none when nothing is loaded.
Result<std::optional<player::LoadedFacts>, std::string> loaded_facts(App& app) {
    // A channel of capacity one carries the single reply; its sending end goes to the player
    // inside the Facts request.
    auto [reply_tx, reply_rx] = core::channel<std::optional<player::LoadedFacts>>(1);
    {
        auto player = app.player.lock();
        if (!player) return fail(std::string(code::kPlayerGone));
        player::PlayerCommand request{player::PlayerCommand::Facts{std::move(reply_tx)}};
        if (!(*player)->send(std::move(request))) return fail(std::string(code::kPlayerGone));
    }
    // This blocks until the player answers; a failed receive is reported the same way as a player
    // that is gone.
    auto reply = reply_rx.recv();
    if (!reply) return fail(std::string(code::kPlayerGone));
    return std::move(*reply);
}

Outcome attach_window(const Call& call) {
    App& app = call.app;
    // A reloaded page numbers its loads from 1 again.
    app.newest_request.store(0);
    std::optional<std::int64_t> current;
    // A poisoned current_song lock counts the same as no current song.
    if (auto song = app.current_song.lock()) current = **song;
    if (!current) return Json(nullptr);

    auto facts = loaded_facts(app);
    if (!facts) return fail(std::move(facts.error()));
    // The player has nothing loaded even though a song is current, which gives null just as no
    // song does.
    if (!*facts) return Json(nullptr);

    auto library = lock_library(app);
    if (!library) return fail(library.error());
    auto song = (*library)->song(*current);
    if (!song) return fail(code::db_failed(song.error()));
    // A song whose library row is not found also gives null.
    if (!*song) return Json(nullptr);
    return SongInfo::of(**song, **facts).to_json();
}

}  // namespace

void add_panel_commands(std::vector<Command>& table) {
    table.push_back({"mixer_open", Kind::Async, mixer_open});
    table.push_back({"set_mixer_open", Kind::Async, set_mixer_open});
    table.push_back({"versions_open", Kind::Async, versions_open});
    table.push_back({"set_versions_open", Kind::Async, set_versions_open});
    table.push_back({"attach_window", Kind::Async, attach_window});
}

}  // namespace sonterra::app
