#pragma once

#include <span>
#include <string>
#include <string_view>

namespace sonterra::app {

struct App;

// A copy of the interface language's tag; the empty text when its lock is poisoned.
std::string idioma_do_app(App& app);

// Makes traduzir_com(saved, preferences) the interface language and returns it. A poisoned
// language lock is a fatal error of the caller.
std::string set_interface_locale(App& app, std::string_view saved,
                                 std::span<const std::string> preferences);

}  // namespace sonterra::app
