#include "app/import/list_members.h"

#include "library/library.h"

namespace sonterra::app {

namespace {

Result<std::int64_t, library::db::Error> total_changes(library::Library& library) {
    auto n = library.connection().query_integer("SELECT total_changes()");
    if (!n) return fail(n.error());
    return n->value_or(0);
}

}  // namespace

Result<ListMembers, library::db::Error> ListMembers::load(library::Library& library,
                                                          std::int64_t list) {
    ListMembers members(list, 0);
    if (auto r = members.settle(library); !r) return fail(r.error());
    auto order = library.set_list_order(list);
    if (!order) return fail(order.error());
    members.songs_.insert(order->begin(), order->end());
    return members;
}

ListMembers ListMembers::empty(library::Library& library, std::int64_t list) {
    return ListMembers(list, total_changes(library).value_or(-1));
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
    auto now = total_changes(library);
    if (!now) return fail(now.error());
    if (*now == changes_) return {};
    auto reloaded = load(library, list_);
    if (!reloaded) return fail(reloaded.error());
    *this = std::move(*reloaded);
    return {};
}

Result<void, library::db::Error> ListMembers::settle(library::Library& library) {
    auto now = total_changes(library);
    if (!now) return fail(now.error());
    changes_ = *now;
    return {};
}

}  // namespace sonterra::app
