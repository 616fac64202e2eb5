#pragma once

// Long registrations (a folder of thousands of songs) that keep, after a failure, the work done
// before it, as if every statement committed on its own, without paying one commit per
// statement: the statements are grouped into transactions of kSongsPerCommit songs.
//
// What a failure keeps: a failing statement usually undoes only itself, and the batch under way
// is then committed as far as it got. Some failures (a full disk, an I/O error, no memory) make
// SQLite roll back the whole open transaction; then the songs of the batch under way are lost,
// and only the batches committed before it stay. Started inside a transaction that is already
// open, nothing is committed here: the outer transaction decides.

#include <cstddef>
#include <optional>
#include <utility>

#include "core/result.h"
#include "library/db.h"
#include "library/library.h"

namespace sonterra::app {

inline constexpr std::size_t kSongsPerCommit = 1024;

class BatchedCommits {
  public:
    [[nodiscard]] static Result<BatchedCommits, library::db::Error> begin(
        library::Library& library) {
        BatchedCommits batches(library);
        if (library.in_transaction()) return batches;  // the outer one commits
        if (auto r = batches.open(); !r) return fail(r.error());
        return batches;
    }

    // After each song: every kSongsPerCommit songs, commits the batch and begins the next.
    [[nodiscard]] Result<void, library::db::Error> song_done() {
        if (!tx_ || ++songs_ < kSongsPerCommit) return {};
        if (auto r = finish(); !r) return r;
        return open();
    }

    // Commits the batch under way. After a failure the transaction left open (if any) rolls
    // back when this object goes.
    [[nodiscard]] Result<void, library::db::Error> finish() {
        if (!tx_) return {};
        if (auto r = tx_->commit(); !r) return r;
        tx_.reset();
        return {};
    }

  private:
    explicit BatchedCommits(library::Library& library) : library_(&library) {}

    Result<void, library::db::Error> open() {
        auto tx = library_->transaction();
        if (!tx) return fail(tx.error());
        tx_.emplace(std::move(*tx));
        songs_ = 0;
        return {};
    }

    library::Library* library_;
    std::optional<library::db::Transaction> tx_;
    std::size_t songs_ = 0;
};

// `body` takes the BatchedCommits, calls song_done() after each song, and gives a
// Result<T, db::Error>; so does this. What the body wrote before a failure is committed as the
// header says, and the body's failure is given.
template <class F>
auto in_batches(library::Library& library, F&& body)
    -> decltype(body(std::declval<BatchedCommits&>())) {
    auto batches = BatchedCommits::begin(library);
    if (!batches) return fail(batches.error());
    auto result = body(*batches);
    auto committed = batches->finish();
    if (!result) return result;
    if (!committed) return fail(committed.error());
    return result;
}

}  // namespace sonterra::app
