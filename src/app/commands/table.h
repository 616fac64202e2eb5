#pragma once

#include <vector>

#include "app/commands/dispatcher.h"

namespace sonterra::app {

// Every command the page can invoke.
std::vector<Command> command_table();

// The commands of each group, in the order the table lists them. A group lives in the file its
// name points to (add_play_commands and add_gain_commands beside the transport and the mixer,
// add_window_commands in window_commands.cpp).
void add_playlist_commands(std::vector<Command>& table);
void add_import_commands(std::vector<Command>& table);
void add_lyrics_commands(std::vector<Command>& table);
void add_play_commands(std::vector<Command>& table);
void add_gain_commands(std::vector<Command>& table);
void add_window_commands(std::vector<Command>& table);
void add_load_commands(std::vector<Command>& table);
void add_transport_commands(std::vector<Command>& table);
void add_mixer_commands(std::vector<Command>& table);
void add_player_state_commands(std::vector<Command>& table);
void add_output_settings_commands(std::vector<Command>& table);
void add_next_song_commands(std::vector<Command>& table);
void add_separation_commands(std::vector<Command>& table);
void add_stem_space_commands(std::vector<Command>& table);
void add_tempo_commands(std::vector<Command>& table);
void add_panel_commands(std::vector<Command>& table);
void add_locale_commands(std::vector<Command>& table);
void add_boletim_commands(std::vector<Command>& table);

}  // namespace sonterra::app
