#pragma once

#include <vector>

#include "app/commands/dispatcher.h"

// The playback commands, one group per file, each in the order of the command table.
namespace sonterra::app {

void add_load_commands(std::vector<Command>& table);
void add_transport_commands(std::vector<Command>& table);
void add_mixer_commands(std::vector<Command>& table);
void add_player_state_commands(std::vector<Command>& table);
void add_output_settings_commands(std::vector<Command>& table);
void add_next_song_commands(std::vector<Command>& table);

}  // namespace sonterra::app
