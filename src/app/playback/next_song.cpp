/*
 * Chooses the song to play after or before `from` in the open playlist, following the stored
 * repeat mode and shuffle, and stores the playback preferences. With shuffle on, going back walks
 * the Historico. Going forward first replays entries ahead of its cursor, then draws from songs
 * not yet played, and each draw is added to both the played set and the history. gravar_ajuste
 * writes a setting to the library before copying it into the in-memory prefs.
 */
#include "app/playback/next_song.h"

#include <algorithm>
#include <vector>

#include "app/app.h"
#include "app/commands/errors.h"
#include "app/commands/library_lock.h"
#include "app/commands/table.h"
#include "app/playback/historico.h"
#include "library/settings.h"

namespace sonterra::app {

namespace settings = library::settings;

namespace {

Json id_or_null(std::optional<std::int64_t> id) { return id ? Json(*id) : Json(nullptr); }

// Without shuffle, a `from` not in the list starts at the first song going forward or the last
// going back. At an end, [7,8,9] from 9 forward gives 7 under repeat all and null otherwise.
Json sequential(const std::vector<std::int64_t>& ids, std::int64_t from, bool forward,
                bool repeat_all) {
    const auto at = std::find(ids.begin(), ids.end(), from);
    if (at == ids.end()) return forward ? Json(ids.front()) : Json(ids.back());
    if (forward) {
        if (at + 1 != ids.end()) return Json(*(at + 1));
        return repeat_all ? Json(ids.front()) : Json(nullptr);
    }
    if (at != ids.begin()) return Json(*(at - 1));
    return repeat_all ? Json(ids.back()) : Json(nullptr);
}

Outcome next_song_command(const Call& call) {
    auto from = call.args.integer("from");
    if (!from) return fail(from.error());
    auto forward = call.args.boolean("forward");
    if (!forward) return fail(forward.error());
    // The wall clock is passed in so next_song's draw can be driven by another clock.
    return next_song(call.app, *from, *forward, [] { return std::chrono::system_clock::now(); });
}

Outcome set_repeat_mode(const Call& call) {
    auto mode = call.args.string("mode");
    if (!mode) return fail(mode.error());
    const std::string text(settings::repeat_mode_text(*mode));
    return gravar_ajuste(call.app, settings::kRepeatMode, text,
                         [&](Prefs& prefs) { prefs.repeat_mode = text; });
}

Outcome set_shuffle(const Call& call) {
    auto on = call.args.boolean("on");
    if (!on) return fail(on.error());
    if (*on) {
        // Switching shuffle on starts its memory of played songs over.
        if (auto played = call.app.played.lock()) (*played)->clear();
    }
    return gravar_ajuste(call.app, settings::kShuffle, settings::flag_text(*on),
                         [&](Prefs& prefs) { prefs.shuffle = *on; });
}

Outcome set_player_mode(const Call& call) {
    auto on = call.args.boolean("on");
    if (!on) return fail(on.error());
    return gravar_ajuste(call.app, settings::kPlayerMode, settings::flag_text(*on),
                         [&](Prefs& prefs) { prefs.player_mode = *on; });
}

}  // namespace

Outcome next_song(App& app, std::int64_t from, bool forward, const Clock& clock) {
    auto library = lock_library(app);
    if (!library) return fail(library.error());
    auto list = (*library)->open_playlist();
    if (!list) return fail(code::db_failed(list.error()));
    auto songs = (*library)->set_list_songs(*list);
    if (!songs) return fail(code::db_failed(songs.error()));
    std::vector<std::int64_t> ids;
    ids.reserve(songs->size());
    for (const library::Song& song : *songs) ids.push_back(song.id);
    // An empty playlist has no next song.
    if (ids.empty()) return Json(nullptr);

    std::string repeat(settings::kDefaultRepeatMode);
    if (auto stored = (*library)->setting(settings::kRepeatMode); stored && *stored) {
        repeat = **stored;
    }
    const bool shuffle = (*library)->setting_or(settings::kShuffle, settings::kDefaultShuffle);
    // Repeat one replays `from` in either direction, even when it is not in the list.
    if (repeat == "one") return Json(from);
    if (!shuffle || ids.size() == 1) return sequential(ids, from, forward, repeat == "all");

    // The library lock stays held for the whole pick, with the history and played locks taken
    // inside it.
    auto historico = app.historico.lock();
    if (!historico) return fail(std::string(code::kPlayerGone));
    if (!forward) return id_or_null((*historico)->voltar(ids));
    if (auto again = (*historico)->avancar(ids)) return Json(*again);
    auto played = app.played.lock();
    if (!played) return fail(std::string(code::kPlayerGone));
    const std::vector<std::int64_t> pool = pool_do_sorteio(ids, from, **played);
    // Empty only when every id in the list is `from`, so the same song plays again.
    if (pool.empty()) return Json(from);
    const std::int64_t picked = pool[sorteio(pool.size(), clock())];
    (*played)->insert(picked);
    (*historico)->acrescentar(picked);
    return Json(picked);
}

Outcome gravar_ajuste(App& app, std::string_view key, std::string_view text,
                      const std::function<void(Prefs&)>& copy) {
    {
        // The library lock is released at the end of this block, before prefs is locked; a failed
        // write leaves prefs unchanged.
        auto library = lock_library(app);
        if (!library) return fail(library.error());
        auto stored = (*library)->set_setting(key, text);
        if (!stored) return fail(code::db_failed(stored.error()));
    }
    // A prefs lock that cannot be taken skips the copy, yet the command still succeeds.
    if (auto prefs = app.prefs.lock()) copy(**prefs);
    return Json(nullptr);
}

void add_next_song_commands(std::vector<Command>& table) {
    table.push_back({"next_song", Kind::Async, next_song_command});
    table.push_back({"set_repeat_mode", Kind::Async, set_repeat_mode});
    table.push_back({"set_shuffle", Kind::Async, set_shuffle});
    table.push_back({"set_player_mode", Kind::Async, set_player_mode});
}

}  // namespace sonterra::app
