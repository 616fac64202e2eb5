/*
 * Turns JSON translation texts, embedded as byte arrays one per locale, into key-to-text maps.
 * tables() lists the sources, build_tables parses them all, and TABLES() does this once and caches
 * the result. catalog_for layers a locale's texts over English.
 */
#include "i18n/catalog.h"

#include <array>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "i18n/locale.h"

namespace sonterra::i18n {
namespace {

constexpr unsigned char kEn[] = {
#include "i18n/catalog_en.inc"
};
constexpr unsigned char kPtBr[] = {
#include "i18n/catalog_pt_BR.inc"
};
constexpr unsigned char kEs[] = {
#include "i18n/catalog_es.inc"
};
constexpr unsigned char kDe[] = {
#include "i18n/catalog_de.inc"
};
constexpr unsigned char kIt[] = {
#include "i18n/catalog_it.inc"
};
constexpr unsigned char kFr[] = {
#include "i18n/catalog_fr.inc"
};

template <std::size_t N>
std::string_view text_of(const unsigned char (&bytes)[N]) {
    // The view covers all N bytes of the array and treats no byte as a terminator, so everything
    // in the included file is read as JSON.
    return {reinterpret_cast<const char*>(bytes), N};
}

// Each entry pairs kLocales[i] with one array, so changing the order of either list mismatches
// tags and texts.
const std::array<CatalogSource, 6> kSources = {{
    {kLocales[0], text_of(kEn)},
    {kLocales[1], text_of(kPtBr)},
    {kLocales[2], text_of(kEs)},
    {kLocales[3], text_of(kDe)},
    {kLocales[4], text_of(kIt)},
    {kLocales[5], text_of(kFr)},
}};

}  // namespace

std::span<const CatalogSource> tables() { return kSources; }

Result<Catalog, std::string> parse_catalog(std::string_view json) {
    nlohmann::json parsed;
    try {
        parsed = nlohmann::json::parse(json);
    } catch (const nlohmann::json::exception& e) {
        return fail(std::string(e.what()));
    }
    if (!parsed.is_object()) return fail(std::string("not a JSON object"));
    Catalog catalog;
    for (const auto& [key, value] : parsed.items()) {
        // A single non-text member rejects the whole catalog.
        if (!value.is_string()) return fail("member \"" + key + "\" is not a text");
        catalog.emplace(key, value.get<std::string>());
    }
    return catalog;
}

Result<Tables, std::string> build_tables(std::span<const CatalogSource> sources) {
    Tables tables;
    for (const auto& [tag, json] : sources) {
        auto catalog = parse_catalog(json);
        if (!catalog) {
            return fail("catalog " + std::string(tag) + " is not valid JSON: " + catalog.error());
        }
        // A repeated tag keeps the later source's catalog.
        tables.insert_or_assign(std::string(tag), std::move(*catalog));
    }
    return tables;
}

const Tables& TABLES() {
    // If a catalog is bad this throws, and the next call tries the build again.
    static const Tables built = [] {
        auto result = build_tables(tables());
        if (!result) throw std::logic_error(result.error());
        return std::move(*result);
    }();
    return built;
}

Catalog catalog_for(std::string_view tag) {
    const Tables& all = TABLES();
    // The English table must exist, because the find result is dereferenced unchecked.
    Catalog merged = all.find(kEnglish)->second;
    const auto own = all.find(negotiate(tag));
    if (own != all.end()) {
        // The locale's texts replace English key by key, and keys it lacks keep their English
        // text.
        for (const auto& [key, text] : own->second) merged.insert_or_assign(key, text);
    }
    return merged;
}

}  // namespace sonterra::i18n
