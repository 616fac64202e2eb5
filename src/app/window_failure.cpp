#include "app/window_failure.h"

#include <optional>

#include "app/data_lock.h"
#include "core/diag.h"
#include "core/utf8.h"
#include "i18n/locale.h"
#include "i18n/translator.h"
#include "library/db.h"
#include "library/library.h"
#include "library/settings.h"

namespace sonterra::app {

namespace {

// The box's language for a saved `locale` setting: an empty one follows the system's languages,
// which are not consulted here.
std::string box_language(const std::string& saved) {
    return std::string(i18n::negotiate(saved.empty() ? "en" : saved));
}

}  // namespace

std::string window_failure_text(const std::filesystem::path& library_path) {
    std::string saved;
    if (auto library = library::Library::open(library_path)) {
        if (auto stored = library->setting(library::settings::kLocale); stored && *stored)
            saved = **stored;
    }
    const std::string tag = box_language(saved);
    const std::string log = core::utf8_lossy(core::diario().native());
    return i18n::Translator(tag).t_args("startup.window_failed", {{"log", log}});
}

namespace {

// The language of a box shown while another process may hold the library, or when it would
// not open: the saved choice when one can be read without changing anything, else the system's.
std::string language_beside(const std::optional<std::filesystem::path>& library_path) {
    std::string saved;
    if (library_path) {
        if (auto connection = library::db::Connection::open_read_only(*library_path)) {
            // The other process may be writing: wait a moment for it, as any connection does.
            (void)connection->set_busy_timeout(1000);
            if (auto stored = connection->query_text("SELECT value FROM settings WHERE key = ?1",
                                                     {library::settings::kLocale});
                stored && *stored) {
                saved = **stored;
            }
        }
    }
    return std::string(i18n::traduzir_com(saved, i18n::system_languages()));
}

}  // namespace

std::string folder_in_use_text(const std::filesystem::path& library_path,
                               const std::filesystem::path& data) {
    return i18n::Translator(language_beside(library_path))
        .t_args("startup.folder_in_use", {{"folder", core::utf8_lossy(folder_text(data))}});
}

std::string cannot_start_text(const StartFailure& failure) {
    std::optional<std::filesystem::path> library;
    if (failure.data_dir) library = *failure.data_dir / "library.db";
    return i18n::Translator(language_beside(library))
        .t_args("startup.cannot_start", {{"reason", core::utf8_lossy(failure.line)}});
}

}  // namespace sonterra::app
