#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/dispatcher.h"
#include "core/loudness.h"
#include "core/mixer.h"
#include "library/library.h"
#include "player/thread.h"

// Opening a song for playing, and the pieces of it that other commands share.
namespace sonterra::app {

// The description of a loaded song that the page receives.
struct SongInfo {
    std::int64_t id = 0;
    std::string title;
    std::optional<std::string> artist;
    std::uint64_t frames = 0;
    std::uint32_t sample_rate = 0;
    double duration_seconds = 0.0;
    std::vector<float> waveform;

    static SongInfo of(const library::Song& song, const player::LoadedFacts& facts);
    Json to_json() const;
};

// What the player thread loads for `song`.
player::Sources sources_for(const library::Song& song, const std::filesystem::path& instruments,
                            bool player_mode);

// Saves the live mix as the current song's faders (only the metronome level while a version is
// pinned); every failure is silent.
void guardar_mixagem_atual(App& app);

// The loudness-matching gain for a song measured at `loudness` (none: not measured).
float ganho_de_igualacao(library::Library& library, const std::optional<core::Loudness>& loudness);

// The pinned version of the settings, or none.
std::optional<core::Version> versao_fixada(library::Library& library);

// Puts the tempo row's grid into the player when `song_id` is the current song.
void aplicar_grade_se_for_a_atual(App& app, std::int64_t song_id, const library::Tempo& tempo);

Outcome load_song(const Call& call);

}  // namespace sonterra::app
