/*
 * Adds the interface_pronta command, run inline: it shows and focuses the main window, then
 * answers null.
 */
#include "app/app.h"
#include "app/commands/table.h"

namespace sonterra::app {

namespace {

Outcome interface_pronta(const Call& call) {
    call.shell.show_window();
    call.shell.focus_window();
    return Json(nullptr);
}

}  // namespace

void add_window_commands(std::vector<Command>& table) {
    table.push_back({"interface_pronta", Kind::Inline, interface_pronta});
}

}  // namespace sonterra::app
