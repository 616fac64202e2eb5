/*
 * Keeps the interface language in a mutex-guarded cell: get copies the tag under the lock, and
 * set_interface_locale picks a tag with traduzir_com and stores it through with, so a poisoned
 * cell becomes an exception.
 */
#include "i18n/interface_locale.h"

#include <stdexcept>

#include "i18n/locale.h"

namespace sonterra::i18n {

InterfaceLocale::InterfaceLocale() : InterfaceLocale(std::string(negotiate("pt-BR"))) {}

InterfaceLocale::InterfaceLocale(std::string tag) : tag_(std::move(tag)) {}

std::optional<std::string> InterfaceLocale::get() const {
    std::lock_guard lock(mutex_);
    if (poisoned_) return std::nullopt;
    return tag_;
}

std::string idioma_do_app(const InterfaceLocale& locale) { return locale.get().value_or(""); }

std::string set_interface_locale(InterfaceLocale& locale, std::string_view saved,
                                 std::span<const std::string> preferences) {
    const std::string tag(traduzir_com(saved, preferences));
    // with returns false only for a poisoned cell, and then the lambda never runs.
    if (!locale.with([&](std::string& current) { current = tag; })) {
        throw std::runtime_error("catalogue lock");
    }
    return tag;
}

}  // namespace sonterra::i18n
