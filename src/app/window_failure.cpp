#include "app/window_failure.h"

#include "core/diag.h"
#include "core/utf8.h"
#include "i18n/locale.h"
#include "i18n/translator.h"
#include "library/library.h"
#include "library/settings.h"

namespace sonterra::app {

std::string window_failure_text(const std::filesystem::path& library_path) {
    std::string saved;
    if (auto library = library::Library::open(library_path)) {
        if (auto stored = library->setting(library::settings::kLocale); stored && *stored)
            saved = **stored;
    }
    const std::string tag(i18n::negotiate(saved.empty() ? "en" : saved));
    const std::string log = core::utf8_lossy(core::diario().native());
    return i18n::Translator(tag).t_args("startup.window_failed", {{"log", log}});
}

}  // namespace sonterra::app
