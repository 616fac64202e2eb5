#pragma once

// Files dragged from a file manager onto the window: the handler that tells the page whether
// what hovers would be taken, and the short-lived import of each drop.

#include <filesystem>
#include <memory>
#include <vector>

#include "platform/shell.h"

namespace sonterra::app {

struct App;
class StateRegistry;

// Whether a hovering path would be taken: an audio file by name, or an existing folder.
bool aceitavel(const std::filesystem::path& path);

// The window's drag-and-drop handler, on the main thread. Never blocks: it looks at names and
// folder metadata only, and hands each drop to a thread of its own.
void ao_evento_da_janela(platform::Shell& shell, const StateRegistry& registry,
                         const platform::DropEvent& event);

// The body of a drop's thread: adds the dropped songs to the open list as add_to_playlist
// does, and reports "soltando" true, "soltando" false and "soltou" to the page.
void importar_soltos(platform::Shell& shell, std::shared_ptr<App> app,
                     std::vector<std::filesystem::path> paths);

}  // namespace sonterra::app
