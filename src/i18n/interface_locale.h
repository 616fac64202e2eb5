#pragma once

#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace sonterra::i18n {

// The interface language of the running program: a locale tag behind a mutex. A failure
// (exception) while the lock is held leaves the cell poisoned for good, as the application
// state's other locks are: readers then get no tag.
class InterfaceLocale {
  public:
    // "pt-BR" until the page's start-up settles the language.
    InterfaceLocale();
    explicit InterfaceLocale(std::string tag);

    InterfaceLocale(const InterfaceLocale&) = delete;
    InterfaceLocale& operator=(const InterfaceLocale&) = delete;

    // A copy of the tag; nullopt when the cell is poisoned.
    std::optional<std::string> get() const;

    // Runs fn(std::string& tag) under the lock and returns true; false, without calling fn,
    // when the cell is poisoned. An exception leaving fn poisons the cell and propagates.
    template <class F>
    bool with(F&& fn) {
        std::lock_guard lock(mutex_);
        if (poisoned_) return false;
        try {
            fn(tag_);
        } catch (...) {
            poisoned_ = true;
            throw;
        }
        return true;
    }

  private:
    mutable std::mutex mutex_;
    bool poisoned_ = false;
    std::string tag_;
};

// A copy of the interface language's tag; the empty text when its lock is poisoned.
std::string idioma_do_app(const InterfaceLocale& locale);

// What start_locale and set_locale do once the saved choice is known: store
// traduzir_com(saved, preferences) as the interface language and return it.
// A poisoned cell is a fatal error: throws std::runtime_error("catalogue lock").
std::string set_interface_locale(InterfaceLocale& locale, std::string_view saved,
                                 std::span<const std::string> preferences);

}  // namespace sonterra::i18n
