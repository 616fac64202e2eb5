#pragma once

// The tests' way past the library's named operations: its connection and statements of their
// own, to arrange rows and to break tables on purpose.

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "library/library.h"

namespace sonterra::library::testing {

struct Access {
    static db::Connection& connection(Library& library) { return library.connection_; }
    static Result<void, db::Error> touch(Library& library, std::string_view update_sql,
                                         std::int64_t id, std::initializer_list<db::Value> more) {
        return library.touch(update_sql, id, more);
    }
    static Result<std::vector<Song>, db::Error> songs_where(
        Library& library, std::string_view clause, std::initializer_list<db::Value> params) {
        return library.songs_where(clause, params);
    }
};

}  // namespace sonterra::library::testing

namespace sonterra::test {

inline library::db::Connection& connection(library::Library& library) {
    return library::testing::Access::connection(library);
}

// Runs one statement on the library's connection; gives the rows it changed.
inline Result<std::int64_t, library::db::Error> execute(
    library::Library& library, std::string_view sql,
    std::initializer_list<library::db::Value> params = {}) {
    return connection(library).execute(sql, params);
}

// An UPDATE on `songs` whose ?1 is `id`: NoSong when no row changed.
inline Result<void, library::db::Error> touch(library::Library& library,
                                              std::string_view update_sql, std::int64_t id,
                                              std::initializer_list<library::db::Value> more = {}) {
    return library::testing::Access::touch(library, update_sql, id, more);
}

// The songs that `clause` ("WHERE ...", "ORDER BY ...") selects.
inline Result<std::vector<library::Song>, library::db::Error> songs_where(
    library::Library& library, std::string_view clause,
    std::initializer_list<library::db::Value> params = {}) {
    return library::testing::Access::songs_where(library, clause, params);
}

}  // namespace sonterra::test
