#pragma once

// The placeholder rows of `songs` (fingerprint '', entries of an imported list whose file was
// never seen) by file name, so that registering a file looks up the few placeholders of its
// name instead of reading them all.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/result.h"
#include "library/db.h"

namespace sonterra::library {

// The text after the last "/" or "\": stored paths may come from lists written on Windows.
std::string_view file_name_of(std::string_view path);

// Built from one read of the placeholder rows and read again whenever the database may have
// changed behind it: a change on the connection it was not told about, a rollback, or a commit
// by another connection. A name it gives is checked against its row before it is trusted.
class PlaceholderIndex {
  public:
    // The lowest id among the placeholders whose stored path has this file name (ASCII case
    // ignored), or none.
    [[nodiscard]] Result<std::optional<std::int64_t>, db::Error> first_named(
        db::Connection& connection, std::string_view file_name);

    // After the library's own writes that made, changed and removed no placeholder: the
    // connection's change count went from `before` to `after` through them alone.
    void followed(std::int64_t before, std::int64_t after);
    // After the placeholder `id`, found by `file_name`, stopped being one through the library's
    // own single-row update, the change count going from `before` to `after`.
    void adopted(std::string_view file_name, std::int64_t id, std::int64_t before,
                 std::int64_t after);
    // After the library's own insert of the placeholder `id` for a file of that name, the change
    // count going from `before` to `after`.
    void added(std::string_view file_name, std::int64_t id, std::int64_t before,
               std::int64_t after);

  private:
    [[nodiscard]] Result<void, db::Error> rebuild(db::Connection& connection,
                                                  std::int64_t data_version);
    [[nodiscard]] Result<std::optional<std::int64_t>, db::Error> verified_first(
        db::Connection& connection, std::string_view file_name, bool& stale);

    bool built_ = false;
    std::int64_t changes_ = 0;
    std::uint64_t rollbacks_ = 0;
    std::int64_t data_version_ = 0;
    // ASCII-lower-cased file name -> ids, ascending.
    std::unordered_map<std::string, std::vector<std::int64_t>> by_name_;
};

}  // namespace sonterra::library
