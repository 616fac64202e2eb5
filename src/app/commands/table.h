#pragma once

#include <vector>

#include "app/commands/dispatcher.h"

namespace sonterra::app {

// Every command the page can invoke.
std::vector<Command> command_table();

// The commands of each area, in the order the table lists them.
void add_playlist_commands(std::vector<Command>& table);
void add_import_commands(std::vector<Command>& table);
void add_lyrics_commands(std::vector<Command>& table);
void add_window_commands(std::vector<Command>& table);
void add_playback_commands(std::vector<Command>& table);
void add_separation_commands(std::vector<Command>& table);
void add_stem_space_commands(std::vector<Command>& table);
void add_tempo_commands(std::vector<Command>& table);
void add_panel_commands(std::vector<Command>& table);
void add_locale_commands(std::vector<Command>& table);

}  // namespace sonterra::app
