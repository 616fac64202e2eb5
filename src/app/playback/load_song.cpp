#include "app/playback/load_song.h"

#include <cmath>
#include <limits>
#include <string_view>

#include "app/app.h"
#include "app/commands/errors.h"
#include "app/commands/json_number.h"
#include "app/commands/library_lock.h"
#include "core/diag.h"
#include "core/numeric.h"
#include "library/settings.h"

namespace sonterra::app {

namespace settings = library::settings;

SongInfo SongInfo::of(const library::Song& song, const player::LoadedFacts& facts) {
    return SongInfo{song.id,       song.title,        song.artist,
                    facts.frames,  facts.sample_rate, facts.duration_seconds,
                    facts.waveform};
}

Json SongInfo::to_json() const {
    Json points = Json::array();
    for (float v : waveform) points.push_back(f32_number(v));
    Json out = Json::object();
    out["id"] = id;
    out["title"] = title;
    out["artist"] = artist ? Json(*artist) : Json(nullptr);
    out["frames"] = frames;
    out["sample_rate"] = sample_rate;
    out["duration_seconds"] = duration_seconds;
    out["waveform"] = std::move(points);
    return out;
}

player::Sources sources_for(const library::Song& song, const std::filesystem::path& instruments,
                            bool player_mode) {
    player::Sources sources;
    sources.folder = song.folder ? instruments / *song.folder : instruments;
    sources.has_folder = song.folder.has_value();
    sources.original = std::filesystem::path(song.original_path);
    sources.player_mode = player_mode;
    return sources;
}

void guardar_mixagem_atual(App& app) {
    std::optional<std::int64_t> current;
    {
        auto song = app.current_song.lock();
        if (!song) return;
        current = **song;
    }
    if (!current) return;
    const core::Mixer mix = app.controls->mixer();
    auto library = app.library.lock();
    if (!library) return;
    // A song that is gone has nothing to save to; any failure leaves the rows as they were.
    // While a version is pinned the six levels are the version's, not the song's: only the
    // metronome level is the user's own, and the song's stored mix outlives the pin.
    if (versao_fixada(**library)) {
        (void)(*library)->save_metronome_level(*current, mix.metronome);
    } else {
        (void)(*library)->save_mixer(*current, mix);
    }
}

float ganho_de_igualacao(library::Library& library, const std::optional<core::Loudness>& loudness) {
    if (!loudness || !library.setting_or(settings::kNormalize, settings::kDefaultNormalize)) {
        return 1.0f;
    }
    const double target =
        library.setting_or(settings::kLoudnessTarget, settings::kDefaultLoudnessTarget);
    const double measured = loudness->lufs;
    if (!std::isfinite(measured)) return 1.0f;
    double gain = std::pow(10.0, (target - measured) / 20.0);
    const double cap = loudness->sample_peak > 0.0f
                           ? 1.0 / static_cast<double>(loudness->sample_peak)
                           : std::numeric_limits<double>::infinity();
    gain = std::min(gain, cap);
    gain = std::clamp(gain, 0.0, 4.0);
    return core::narrow_f32(gain);
}

std::optional<core::Version> versao_fixada(library::Library& library) {
    std::string text;
    if (auto stored = library.setting(settings::kPinnedVersion); stored && *stored) text = **stored;
    const std::string_view all(text);
    const auto colon = all.find(':');
    const std::string_view kind = all.substr(0, colon);
    if (kind == "full") return core::Version::full();
    if (colon == std::string_view::npos) return std::nullopt;
    const auto instrument = core::Instrument::from_key(all.substr(colon + 1));
    if (!instrument) return std::nullopt;
    if (kind == "without") return core::Version::without(*instrument);
    if (kind == "only") return core::Version::only(*instrument);
    return std::nullopt;
}

namespace {

void put_grid(player::Shared& shared, const library::Tempo& tempo) {
    shared.bpm.store(core::narrow_f32(tempo.bpm));
    shared.first_beat.store(core::narrow_f32(tempo.first_beat));
    shared.beats_per_bar.store(tempo.beats_per_bar == 0 ? 1 : tempo.beats_per_bar);
    shared.grid_set.store(true);
}

// The newest request number seen, raised to `pedido` when that is higher.
std::uint64_t raise_newest(std::atomic<std::uint64_t>& newest, std::uint64_t pedido) {
    std::uint64_t seen = newest.load();
    while (seen < pedido && !newest.compare_exchange_weak(seen, pedido)) {
    }
    return std::max(seen, pedido);
}

// What the library learns from a load, and the song's own mix, version, loudness match and
// grid put into the player. Nothing here can fail the load any more.
void apply_loaded(App& app, library::Library& library, std::int64_t id,
                  const player::LoadedFacts& facts) {
    const player::Controls& controls = app.controls;
    // Whether the original was loaded comes from the reply: a close served since then has
    // already reset the shared state.
    if (!facts.stems) {
        (void)library.set_audio_facts(id, static_cast<std::int64_t>(facts.frames),
                                      facts.sample_rate);
    }
    (void)library.mark_played(id);
    if (facts.loudness) {
        (void)library.set_loudness(id, facts.loudness->lufs, facts.loudness->sample_peak);
    }
    controls->match_gain.store(
        core::clamp_f32(ganho_de_igualacao(library, facts.loudness), 0.0f, 4.0f, 1.0f));
    // A song never mixed starts from the full band at unity, not from the song before it,
    // whose mix would otherwise be saved as this one's when it is left.
    if (auto mix = library.load_mixer(id)) controls.set_mixer(mix->value_or(core::Mixer{}));
    if (auto pinned = versao_fixada(library)) controls.apply_version(*pinned);
    auto tempo = library.load_tempo(id);
    if (tempo && *tempo) {
        put_grid(*controls, **tempo);
    } else {
        controls->grid_set.store(false);
    }
}

}  // namespace

void aplicar_grade_se_for_a_atual(App& app, std::int64_t song_id, const library::Tempo& tempo) {
    auto current = app.current_song.lock();
    if (!current || **current != song_id) return;
    put_grid(*app.controls, tempo);
}

Outcome load_song(const Call& call) {
    auto id_arg = call.args.integer("id");
    if (!id_arg) return fail(id_arg.error());
    auto pedido_arg = call.args.non_negative("pedido");
    if (!pedido_arg) return fail(pedido_arg.error());
    // The song loaded now (the same song, switched to its stems) goes on from the moment it is
    // heard, playing if it plays, instead of stopping where the new one starts.
    auto continuar_arg = call.args.boolean_or("continuar", false);
    if (!continuar_arg) return fail(continuar_arg.error());
    const std::int64_t id = *id_arg;
    const std::uint64_t pedido = *pedido_arg;
    App& app = call.app;

    if (pedido < raise_newest(app.newest_request, pedido)) {
        return fail(std::string(code::kSuperseded));
    }
    auto serialised = app.load_lock.lock();
    if (!serialised) return fail(std::string(code::kPlayerGone));
    // A newer click may have come while this one waited for the lock.
    if (pedido < app.newest_request.load()) return fail(std::string(code::kSuperseded));

    guardar_mixagem_atual(app);
    if (auto played = app.played.lock()) (*played)->insert(id);
    if (auto historico = app.historico.lock()) (*historico)->acrescentar(id);

    library::Song song;
    {
        auto library = lock_library(app);
        if (!library) return fail(library.error());
        auto found = (*library)->song(id);
        if (!found) return fail(code::db_failed(found.error()));
        if (!*found) return fail(core::falhou(code::kSongMissing, "song " + std::to_string(id)));
        song = std::move(**found);
    }
    bool player_mode = false;
    {
        auto library = lock_library(app);
        if (!library) return fail(library.error());
        player_mode = (*library)->setting_or(settings::kPlayerMode, settings::kDefaultPlayerMode);
    }

    auto [reply_tx, reply_rx] = core::channel<Result<player::LoadedFacts, player::PlayerError>>(1);
    {
        auto player = app.player.lock();
        if (!player) return fail(std::string(code::kPlayerGone));
        player::Sources sources = sources_for(song, app.instruments, player_mode);
        sources.overviews = app.overviews;
        sources.song = song.id;
        player::PlayerCommand request{
            player::PlayerCommand::Load{std::move(reply_tx), std::move(sources), *continuar_arg}};
        if (!(*player)->send(std::move(request))) return fail(std::string(code::kPlayerGone));
    }
    auto reply = reply_rx.recv();
    if (!reply) return fail(std::string(code::kPlayerGone));
    if (!*reply) {
        // A load that fails leaves the player empty, the song before it gone too.
        avisar_sistema(app, {media::Update::Stopped{true}});
        return fail(code::load_failed(reply->error()));
    }
    const player::LoadedFacts& facts = **reply;

    if (auto library = app.library.lock()) apply_loaded(app, **library, id, facts);
    if (auto current = app.current_song.lock()) **current = id;
    media::Update::Song track{song.title, song.artist, std::nullopt};
    if (facts.duration_seconds > 0.0)
        track.duration = std::chrono::duration<double>(facts.duration_seconds);
    avisar_sistema(app, {std::move(track)});
    // Only now that the song's own mix, gain and grid are in place does it go on.
    if (facts.resume) {
        app.controls->playing.store(true);
        avisar_sistema(app, {media::Update::Playing{true}});
    }
    return SongInfo::of(song, facts).to_json();
}

}  // namespace sonterra::app

#include "app/commands/table.h"

namespace sonterra::app {

void add_load_commands(std::vector<Command>& table) {
    table.push_back({"load_song", Kind::Async, load_song});
}

}  // namespace sonterra::app
