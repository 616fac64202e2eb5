/*
 * Serves the page's update notice through three commands that all run on the worker pool.
 * versao_nova reads the newest known version from the settings and answers null unless the notice
 * is switched on and that version is newer than the running one. set_update_notice stores the
 * user's switch, and abrir_download opens the product site's download anchor for the interface
 * language.
 */
#include "app/app.h"
#include "app/boletim/boletim.h"
#include "app/commands/errors.h"
#include "app/commands/library_lock.h"
#include "app/commands/table.h"
#include "app/locale.h"
#include "library/settings.h"

// The update notice the page shows: whether the newest version known is newer than this one,
// the user's switch for the notice, and the download page.
namespace sonterra::app {

namespace {

namespace settings = library::settings;

Outcome versao_nova(const Call& call) {
    std::string latest;
    {
        // The library lock lives only in this block, so it is released before the version
        // comparison and the answer are built.
        auto library = call.app.library.lock();
        if (!library) return Json(nullptr);
        // A stored 0 switches the notice off; any other number keeps it on, and with nothing
        // stored the default decides.
        if ((*library)->setting_or(settings::kUpdateNotice, settings::kDefaultUpdateNotice) == 0) {
            return Json(nullptr);
        }
        auto stored = (*library)->setting(settings::kLatestVersion);
        // No setting and a stored null both mean no version has been read yet, so there is no
        // notice.
        if (!stored || !*stored) return Json(nullptr);
        latest = std::move(**stored);
    }
    if (!boletim::is_newer(latest)) return Json(nullptr);
    Json view = Json::object();
    view["latest"] = latest;
    view["current"] = boletim::kCurrentVersion;
    // reinstall is a text key for the page to look up; reinstall_why is always null here.
    view["reinstall"] = "update.reinstall_linux";
    view["reinstall_why"] = nullptr;
    return view;
}

Outcome set_update_notice(const Call& call) {
    // A missing or non-boolean "on" fails with the argument's error text before the library is
    // locked.
    auto on = call.args.boolean("on");
    if (!on) return fail(on.error());
    auto library = lock_library(call.app);
    if (!library) return fail(library.error());
    if (auto stored =
            (*library)->set_setting(settings::kUpdateNotice, settings::number_flag_text(*on));
        !stored) {
        return fail(code::db_failed(stored.error()));
    }
    return Json(nullptr);
}

Outcome abrir_download(const Call& call) {
    const std::string address = boletim::pagina_do_site(idioma_do_app(call.app), "#download");
    std::string reason;
    if (!call.shell.open_url(address, &reason)) {
        return fail(core::falhou(code::kOpenFailed, reason));
    }
    return Json(nullptr);
}

}  // namespace

void add_boletim_commands(std::vector<Command>& table) {
    table.push_back({"versao_nova", Kind::Async, versao_nova});
    table.push_back({"set_update_notice", Kind::Async, set_update_notice});
    table.push_back({"abrir_download", Kind::Async, abrir_download});
}

}  // namespace sonterra::app
