#pragma once

#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.h"

namespace sonterra::i18n {

// One language's messages: dotted key ("error.see_log", "playlist.cleared#one") to text.
// Texts may hold {name} placeholders; plural forms are separate keys, base "#" CLDR category.
using Catalog = std::map<std::string, std::string, std::less<>>;

// Locale tag to its catalogue.
using Tables = std::map<std::string, Catalog, std::less<>>;

// A catalogue as compiled into the program: (locale tag, JSON text).
using CatalogSource = std::pair<std::string_view, std::string_view>;

// The six compiled-in catalogues, in the order of kLocales.
std::span<const CatalogSource> tables();

// Reads one catalogue: a JSON object whose members are all texts. The error is the reason.
[[nodiscard]] Result<Catalog, std::string> parse_catalog(std::string_view json);

// Reads every catalogue of `sources`; the error is "catalog {tag} is not valid JSON: {reason}"
// for the first one that is not a flat object of texts.
[[nodiscard]] Result<Tables, std::string> build_tables(std::span<const CatalogSource> sources);

// The catalogues of tables(), read on first use and kept for the life of the process. Threads
// that ask at the same moment wait for the one that reads them. A compiled-in catalogue that does
// not read is a broken build: the first use throws std::logic_error with build_tables' message.
const Tables& TABLES();

// The merged catalogue of a language: every English entry, overlaid with the entries of the
// negotiated language. A tag that names no language gives the English catalogue.
Catalog catalog_for(std::string_view tag);

}  // namespace sonterra::i18n
