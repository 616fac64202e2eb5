/*
 * Looks up message texts in the shared catalogues, falling back from the translator's language to
 * English to the key itself, and fills {name} placeholders. Catalogue texts live as long as
 * TABLES(); a key found nowhere is copied once into SEEN, so t can always return a view that stays
 * valid.
 */
#include "i18n/translator.h"

#include <map>
#include <mutex>
#include <stdexcept>

#include "i18n/catalog.h"
#include "i18n/locale.h"

namespace sonterra::i18n {
namespace {

// Keys that no catalogue has, each with the one text handed out for it. Map nodes never move,
// so the stored texts stay put as the map grows.
struct Seen {
    std::mutex mutex;
    bool poisoned = false;
    std::map<std::string, std::string, std::less<>> texts;
};

Seen SEEN;

std::string_view leak_key(std::string_view key) {
    std::lock_guard lock(SEEN.mutex);
    // Once poisoned, every later lookup of a key missing from all catalogues throws, including
    // keys already stored.
    if (SEEN.poisoned) throw std::runtime_error("key cache poisoned");
    try {
        auto found = SEEN.texts.find(key);
        if (found == SEEN.texts.end()) {
            // The stored copy is returned, not the argument, so the view outlives the caller's key
            // and repeated calls give the same text.
            found = SEEN.texts.emplace(std::string(key), std::string(key)).first;
        }
        return found->second;
    } catch (...) {
        SEEN.poisoned = true;
        throw;
    }
}

// Null when the tag has no catalogue or that catalogue lacks the key; otherwise points at the
// catalogue's own text.
const std::string* lookup(const Tables& tables, std::string_view tag, std::string_view key) {
    const auto catalog = tables.find(tag);
    if (catalog == tables.end()) return nullptr;
    const auto text = catalog->second.find(key);
    return text == catalog->second.end() ? nullptr : &text->second;
}

}  // namespace

Translator::Translator(std::string tag) : tag_(std::move(tag)) {}

std::string_view Translator::t(std::string_view key) const {
    const Tables& tables = TABLES();
    if (const std::string* text = lookup(tables, tag_, key)) return *text;
    if (const std::string* text = lookup(tables, kEnglish, key)) return *text;
    return leak_key(key);
}

std::string Translator::t_args(std::string_view key, std::span<const Arg> args) const {
    const std::string_view text = t(key);
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t open = text.find('{', pos);
        if (open == std::string_view::npos) {
            out.append(text.substr(pos));
            break;
        }
        out.append(text.substr(pos, open - pos));
        // Example: "Hi {user}!" with ("user", "Ana") appends "Hi ", reads the name "user", appends
        // "Ana", moves pos past '}' and finally copies "!".
        const std::size_t close = text.find('}', open + 1);
        if (close == std::string_view::npos) {
            out.append(text.substr(open));
            break;
        }
        const std::string_view name = text.substr(open + 1, close - open - 1);
        const Arg* match = nullptr;
        for (const Arg& arg : args) {
            if (arg.first == name) {
                match = &arg;
                break;
            }
        }
        if (match != nullptr) {
            out.append(match->second);
        } else {
            out.append(text.substr(open, close - open + 1));
        }
        pos = close + 1;
    }
    return out;
}

}  // namespace sonterra::i18n
