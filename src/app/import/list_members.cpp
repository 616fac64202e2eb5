/*
 * Keeps a set list's song ids in memory so that append_unless_held tells a duplicate without a
 * query per file. load records the connection's change count before reading the list's order.
 * refresh reloads only when that count has moved. Calling settle after this import's own writes
 * keeps those writes from forcing a reload.
 */
#include "app/import/list_members.h"

#include "library/library.h"

namespace sonterra::app {

Result<ListMembers, library::db::Error> ListMembers::load(library::Library& library,
                                                          std::int64_t list) {
    ListMembers members(list, 0);
    // The count is taken before the order is read, so a write landing between the two makes the
    // next refresh reload rather than go unseen.
    if (auto r = members.settle(library); !r) return fail(r.error());
    auto order = library.set_list_order(list);
    if (!order) return fail(order.error());
    members.songs_.insert(order->begin(), order->end());
    return members;
}

ListMembers ListMembers::empty(library::Library& library, std::int64_t list) {
    // When the count cannot be read, -1 is kept, so the next refresh reloads unless the count
    // itself reads -1.
    return ListMembers(list, library.change_count().value_or(-1));
}

Result<bool, library::db::Error> ListMembers::append_unless_held(library::Library& library,
                                                                 std::int64_t song) {
    if (contains(song)) return false;
    auto appended = library.append_to_set_list(list_, song);
    if (!appended) return fail(appended.error());
    songs_.insert(song);
    return true;
}

Result<void, library::db::Error> ListMembers::refresh(library::Library& library) {
    auto now = library.change_count();
    if (!now) return fail(now.error());
    // Equal counts mean nothing was written since settle or load, and the set is kept as it is.
    if (*now == changes_) return {};
    auto reloaded = load(library, list_);
    if (!reloaded) return fail(reloaded.error());
    *this = std::move(*reloaded);
    return {};
}

Result<void, library::db::Error> ListMembers::settle(library::Library& library) {
    auto now = library.change_count();
    if (!now) return fail(now.error());
    changes_ = *now;
    return {};
}

}  // namespace sonterra::app
