#pragma once

// The songs of a set list kept in memory while an import appends to it, so that telling a
// duplicate costs no scan of the list per file.

#include <cstdint>
#include <unordered_set>

#include "core/result.h"
#include "library/db.h"

namespace sonterra::library {
class Library;
}

namespace sonterra::app {

class ListMembers {
  public:
    // Reads the list's songs.
    [[nodiscard]] static Result<ListMembers, library::db::Error> load(library::Library& library,
                                                                      std::int64_t list);
    // A list just started, known to be empty.
    static ListMembers empty(library::Library& library, std::int64_t list);

    std::int64_t list() const { return list_; }
    bool contains(std::int64_t song) const { return songs_.count(song) != 0; }

    // Appends the song unless the list holds it; true when appended.
    [[nodiscard]] Result<bool, library::db::Error> append_unless_held(library::Library& library,
                                                                      std::int64_t song);

    // For imports that release the library between files: reads the list again when anyone
    // else wrote through the connection since `settle` (another command may have changed the
    // list meanwhile).
    [[nodiscard]] Result<void, library::db::Error> refresh(library::Library& library);
    // Remembers the connection's change count after this import's own writes.
    [[nodiscard]] Result<void, library::db::Error> settle(library::Library& library);

  private:
    ListMembers(std::int64_t list, std::int64_t changes) : list_(list), changes_(changes) {}

    std::int64_t list_;
    std::int64_t changes_;  // the connection's total changes when last looked at
    std::unordered_set<std::int64_t> songs_;
};

}  // namespace sonterra::app
