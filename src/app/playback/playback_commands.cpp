/*
 * Builds the whole playback command table by calling each group in turn, so the order of these
 * calls sets the table order.
 */
#include "app/playback/playback_commands.h"

#include "app/commands/table.h"

namespace sonterra::app {

void add_playback_commands(std::vector<Command>& table) {
    add_load_commands(table);
    add_transport_commands(table);
    add_mixer_commands(table);
    add_player_state_commands(table);
    add_output_settings_commands(table);
    add_next_song_commands(table);
}

}  // namespace sonterra::app
