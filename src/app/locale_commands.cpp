/*
 * Commands for the interface language. The current tag lives in app.locale behind its own lock.
 * set_interface_locale resolves it from a saved setting and the page's preferences; start_locale
 * and set_locale go through it, and strings reads it to send the merged catalogue.
 */
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/commands/errors.h"
#include "app/commands/library_lock.h"
#include "app/commands/table.h"
#include "app/locale.h"
#include "core/diag.h"
#include "i18n/catalog.h"
#include "i18n/locale.h"
#include "library/settings.h"

namespace sonterra::app {

std::string idioma_do_app(App& app) {
    auto locale = app.locale.lock();
    // On a lock failure the empty tag is returned, which strings then hands to catalog_for.
    return locale ? **locale : std::string();
}

std::string set_interface_locale(App& app, std::string_view saved,
                                 std::span<const std::string> preferences) {
    const std::string tag(i18n::traduzir_com(saved, preferences));
    auto locale = app.locale.lock();
    if (!locale) core::panic("catalogue lock");
    **locale = tag;
    return tag;
}

namespace {

Outcome start_locale(const Call& call) {
    auto preferences = call.args.strings("preferences");
    if (!preferences) return fail(preferences.error());
    std::string saved;
    // When the library cannot be locked or holds no saved language, saved stays empty and only the
    // preferences decide; the start is not failed.
    if (auto library = call.app.library.lock()) {
        if (auto stored = (*library)->setting(library::settings::kLocale); stored && *stored)
            saved = **stored;
    }
    return Json(set_interface_locale(call.app, saved, *preferences));
}

Outcome set_locale(const Call& call) {
    auto text = call.args.string("locale");
    if (!text) return fail(text.error());
    auto preferences = call.args.strings("preferences");
    if (!preferences) return fail(preferences.error());
    {
        auto library = lock_library(call.app);
        if (!library) return fail(library.error());
        if (auto stored = (*library)->set_setting(library::settings::kLocale, *text); !stored) {
            return fail(code::db_failed(stored.error()));
        }
    }
    return Json(set_interface_locale(call.app, *text, *preferences));
}

Outcome strings(const Call& call) {
    // The page reads the merged catalogue by key only.
    const i18n::Catalog catalog = i18n::catalog_for(idioma_do_app(call.app));
    Json object = Json::object();
    for (const auto& [key, text] : catalog) object[key] = text;
    return object;
}

}  // namespace

void add_locale_commands(std::vector<Command>& table) {
    table.push_back({"start_locale", Kind::Async, start_locale});
    table.push_back({"set_locale", Kind::Async, set_locale});
    table.push_back({"strings", Kind::Inline, strings});
}

}  // namespace sonterra::app
