#pragma once

// Library files with the damage a failing disk or a torn write leaves inside one page: made
// sound by the library itself, then broken byte by byte where SQLite's page map (the dbstat
// table) says the page is.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>

#include "library/db.h"
#include "library/library.h"
#include "support/library_access.h"

namespace sonterra::test {

enum class Damage {
    TablePage,      // one byte of a songs page's cell pointers flipped
    IndexPage,      // the same in a page of the index on original_path
    FreelistPage,   // the free-page list names a page far past the end of the file
    OverflowChain,  // a long lyrics text whose chain of overflow pages ends one page early
    ZeroPage,       // a songs page overwritten with zeros
};

struct DamageCase {
    Damage damage;
    const char* what;
};

inline constexpr DamageCase kDamages[] = {
    {Damage::TablePage, "a flipped byte in a table page"},
    {Damage::IndexPage, "a flipped byte in an index page"},
    {Damage::FreelistPage, "a flipped free-page number"},
    {Damage::OverflowChain, "a truncated overflow chain"},
    {Damage::ZeroPage, "a page of zeros"},
};

inline std::string file_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void check(bool ok, const std::string& what) {
    if (!ok) throw std::runtime_error("damaged library: " + what);
}

// A sound library of 300 songs with a lyrics text long enough for three overflow pages and a
// few free pages, closed in the journal mode given ("wal" or "delete").
inline void make_sound_library(const std::filesystem::path& path, std::string_view journal_mode) {
    auto opened = library::Library::open(path);
    check(opened.has_value(), "cannot make the library");
    library::db::Connection& c = connection(*opened);
    check(c.execute_batch("BEGIN").has_value(), "begin");
    for (int i = 0; i < 300; ++i) {
        const std::string n = std::to_string(1000 + i);
        check(c.execute(
                   "INSERT INTO songs (original_path, fingerprint, title, added_at) VALUES "
                   "(?1, ?2, ?3, datetime('now'))",
                   {"/music/" + std::string(60, 'x') + n + ".flac", n + "-0a1b2c3d", "Song " + n})
                  .has_value(),
              "songs");
    }
    std::string lyrics;
    for (int i = 0; i < 4000; ++i) lyrics += "la ";
    check(c.execute("INSERT INTO lyrics (song_id, text, saved_at) VALUES (1, ?1, datetime('now'))",
                    {lyrics})
              .has_value(),
          "lyrics");
    check(c.execute("INSERT INTO settings (key, value) VALUES ('ballast', ?1)",
                    {std::string(30000, 'b')})
              .has_value(),
          "ballast");
    check(c.execute_batch("COMMIT").has_value(), "commit");
    check(c.execute("DELETE FROM settings WHERE key = 'ballast'").has_value(), "free pages");
    check(c.execute_batch("PRAGMA journal_mode = " + std::string(journal_mode)).has_value(),
          "journal mode");
}

// The number of the `nth` page (from 0) that the dbstat table lists for `table` with the type
// given ("leaf", "internal", "overflow").
inline std::int64_t page_of(const std::filesystem::path& path, std::string_view table,
                            std::string_view type, int nth = 0) {
    auto c = library::db::Connection::open(path);
    check(c.has_value(), "cannot read the library");
    auto page = c->query_integer(
        "SELECT pageno FROM dbstat WHERE name = ?1 AND pagetype = ?2 ORDER BY pageno LIMIT 1 "
        "OFFSET ?3",
        {table, type, nth});
    check(page.has_value() && page->has_value(), "no such page");
    return **page;
}

// Breaks the sound library at `path` in place; gives the number of the page broken.
inline std::int64_t damage(const std::filesystem::path& path, Damage kind) {
    constexpr std::size_t kPage = 4096;
    std::int64_t page = 0;
    switch (kind) {
        case Damage::TablePage:
            page = page_of(path, "songs", "leaf");
            break;
        case Damage::IndexPage:
            page = page_of(path, "idx_songs_original_path", "leaf");
            break;
        case Damage::OverflowChain:
            page = page_of(path, "lyrics", "overflow");
            break;
        case Damage::ZeroPage:
            page = page_of(path, "songs", "leaf", 1);
            break;
        case Damage::FreelistPage:
            break;
    }
    std::string bytes = file_bytes(path);
    check(bytes.size() % kPage == 0 && bytes.size() > kPage, "not a library file");
    const auto be32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
        return v;
    };
    const auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 3; i >= 0; --i, v >>= 8) bytes[at + i] = static_cast<char>(v & 0xff);
    };
    if (kind == Damage::FreelistPage) page = be32(32);  // the first trunk page of the free list
    check(page > 1, "no page to damage");
    const std::size_t at = (static_cast<std::size_t>(page) - 1) * kPage;
    switch (kind) {
        case Damage::TablePage:
        case Damage::IndexPage:
            bytes[at + 8] = static_cast<char>(bytes[at + 8] ^ 0xff);  // the first cell's offset
            break;
        case Damage::FreelistPage:
            check(be32(at + 4) > 0, "the free list holds no leaf");
            put32(at + 8, 0x7fffff00);  // its first leaf
            break;
        case Damage::OverflowChain:
            put32(at, 0);  // the next page of the chain
            break;
        case Damage::ZeroPage:
            bytes.replace(at, kPage, std::string(kPage, '\0'));
            break;
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), bytes.size());
    return page;
}

}  // namespace sonterra::test
