/*
 * Builds the whole command table by letting each group append its own commands, in the fixed order
 * below; the table is returned by value, so each call builds a fresh one.
 */
#include "app/commands/table.h"

namespace sonterra::app {

std::vector<Command> command_table() {
    std::vector<Command> table;
    add_playlist_commands(table);
    add_import_commands(table);
    add_lyrics_commands(table);
    add_play_commands(table);
    add_gain_commands(table);
    add_window_commands(table);
    add_load_commands(table);
    add_transport_commands(table);
    add_mixer_commands(table);
    add_player_state_commands(table);
    add_output_settings_commands(table);
    add_next_song_commands(table);
    add_separation_commands(table);
    add_stem_space_commands(table);
    add_tempo_commands(table);
    add_panel_commands(table);
    add_locale_commands(table);
    add_boletim_commands(table);
    return table;
}

}  // namespace sonterra::app
