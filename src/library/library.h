#pragma once

// The song library: one SQLite connection to library.db with the operations on songs,
// settings, per-song rows and set lists. A `Library` is used by one thread at a time; a
// thread that needs the database opens its own.

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "library/db.h"

namespace sonterra::library {

class Library {
  public:
    // Opens (creating when missing) and prepares the database file.
    [[nodiscard]] static Result<Library, db::Error> open(const std::filesystem::path& path);
    // Prepares an already opened connection: foreign keys, busy timeout, schema version
    // check, write-ahead log, schema, version stamp. On failure the connection is closed.
    [[nodiscard]] static Result<Library, db::Error> prepare(db::Connection connection);

    Library(Library&&) noexcept = default;
    Library& operator=(Library&&) noexcept = default;
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // For the statements that callers run themselves.
    db::Connection& connection() { return connection_; }
    [[nodiscard]] Result<std::int64_t, db::Error> execute(
        std::string_view sql, std::initializer_list<db::Value> params = {}) {
        return connection_.execute(sql, params);
    }

    // ---- Settings ----

    // The value of a key; none when no row has it.
    [[nodiscard]] Result<std::optional<std::string>, db::Error> setting(std::string_view key);
    // Inserts the row or replaces its value.
    [[nodiscard]] Result<void, db::Error> set_setting(std::string_view key, std::string_view value);
    // Typed reads that never fail: the default when the row is missing, the query fails or
    // the text does not read as the type (see settings.h for the forms). The default's type
    // picks the reading, so pass exactly bool, std::uint32_t, float or double.
    bool setting_or(std::string_view key, bool fallback);
    std::uint32_t setting_or(std::string_view key, std::uint32_t fallback);
    float setting_or(std::string_view key, float fallback);
    double setting_or(std::string_view key, double fallback);
    template <class T>
    T setting_or(std::string_view key, T fallback) = delete;

  private:
    explicit Library(db::Connection c) : connection_(std::move(c)) {}

    db::Connection connection_;
};

}  // namespace sonterra::library
