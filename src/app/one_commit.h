#pragma once

// Long registrations in one transaction that keeps whatever succeeded: the outcome of letting
// every statement commit on its own (a failure keeps the work before it), at the cost of one
// commit instead of one per statement.

#include "core/result.h"
#include "library/db.h"
#include "library/library.h"

namespace sonterra::app {

// `body` gives a Result<T, db::Error>; so does this.
template <class F>
auto in_one_commit(library::Library& library, F&& body) -> decltype(body()) {
    auto tx = library::db::Transaction::begin(library.connection());
    if (!tx) return fail(tx.error());
    auto result = body();
    auto committed = tx->commit();
    if (!result) return result;
    if (!committed) return fail(committed.error());
    return result;
}

}  // namespace sonterra::app
