#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "app/commands/dispatcher.h"

// Which song of the open list comes next, and the settings that steer it.
namespace sonterra::app {

struct App;
struct Prefs;

using Clock = std::function<std::chrono::system_clock::time_point()>;

// The song after (or before) `from`: an id, or null. `clock` seeds the shuffle's pick.
Outcome next_song(App& app, std::int64_t from, bool forward, const Clock& clock);

// Stores a setting, then its copy for the player report; the copy changes only when the
// setting was stored.
Outcome gravar_ajuste(App& app, std::string_view key, std::string_view text,
                      const std::function<void(Prefs&)>& copy);

}  // namespace sonterra::app
