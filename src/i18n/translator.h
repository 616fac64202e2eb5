#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace sonterra::i18n {

// A placeholder's name and the text that replaces it.
using Arg = std::pair<std::string_view, std::string_view>;

// The back end's own lookups, in one language. Lookups never fail.
class Translator {
  public:
    // Any text; normally one of kLocales. The tag is used as given, not negotiated.
    explicit Translator(std::string tag);

    const std::string& tag() const { return tag_; }

    // The key's text in this language, else in English, else the key itself. The text stays
    // valid for the life of the process; an unknown key gives the same text on every call.
    // Throws std::runtime_error("key cache poisoned") if an earlier failure broke that cache.
    std::string_view t(std::string_view key) const;

    // t(key) with each {name} replaced by the value of the first pair of that name. A {name}
    // that no pair has, and an unclosed "{" with all that follows it, are kept as written;
    // values are copied as they are, never scanned for placeholders themselves.
    std::string t_args(std::string_view key, std::span<const Arg> args) const;
    std::string t_args(std::string_view key, std::initializer_list<Arg> args) const {
        return t_args(key, std::span<const Arg>(args.begin(), args.size()));
    }

  private:
    std::string tag_;
};

}  // namespace sonterra::i18n
