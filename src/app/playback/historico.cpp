/*
 * Keeps the shuffle history as ids with a cursor that back and forward move over. Draws new picks
 * from the list's songs not yet played.
 */
#include "app/playback/historico.h"

#include <algorithm>

namespace sonterra::app {

namespace {

bool contains(std::span<const std::int64_t> ids, std::int64_t id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

void Historico::acrescentar(std::int64_t id) {
    // Going back and then picking anew discards the entries ahead: [1,2,3] with the cursor on the
    // first entry, given id 4, becomes [1,4].
    if (cursor_) {
        entries_.resize(*cursor_ + 1);
    } else {
        entries_.clear();
    }
    if (entries_.empty() || entries_.back() != id) {
        entries_.push_back(id);
        // Past 50 entries the oldest drops, so the cursor stays on index 49.
        if (entries_.size() > kMaxEntries) entries_.erase(entries_.begin());
    }
    cursor_ = entries_.size() - 1;
}

std::optional<std::int64_t> Historico::voltar(std::span<const std::int64_t> ids) {
    if (!cursor_) return std::nullopt;
    // Entries whose songs left the list are skipped; when none is found the cursor stays put.
    for (std::size_t i = *cursor_; i > 0; --i) {
        if (contains(ids, entries_[i - 1])) {
            cursor_ = i - 1;
            return entries_[i - 1];
        }
    }
    return std::nullopt;
}

std::optional<std::int64_t> Historico::avancar(std::span<const std::int64_t> ids) {
    if (!cursor_) return std::nullopt;
    for (std::size_t i = *cursor_ + 1; i < entries_.size(); ++i) {
        if (contains(ids, entries_[i])) {
            cursor_ = i;
            return entries_[i];
        }
    }
    return std::nullopt;
}

std::vector<std::int64_t> pool_do_sorteio(std::span<const std::int64_t> ids, std::int64_t from,
                                          std::set<std::int64_t>& played) {
    std::erase_if(played, [&](std::int64_t id) { return !contains(ids, id); });
    std::vector<std::int64_t> candidates;
    for (std::int64_t id : ids) {
        if (id != from && !played.contains(id)) candidates.push_back(id);
    }
    // Only when every other song has played does the round start over; the pool is still empty
    // when `from` is the list's sole id.
    if (candidates.empty()) {
        played.clear();
        for (std::int64_t id : ids) {
            if (id != from) candidates.push_back(id);
        }
    }
    return candidates;
}

std::size_t sorteio(std::size_t n, std::chrono::system_clock::time_point now) {
    using namespace std::chrono;
    const auto since_epoch = now.time_since_epoch();
    std::uint64_t x = 0x2545F4914F6CDD1DULL;
    if (since_epoch >= system_clock::duration::zero()) {
        const auto secs = duration_cast<seconds>(since_epoch);
        const auto nanos = duration_cast<nanoseconds>(since_epoch - secs);
        // Mixes seconds and nanoseconds; the OR with 1 keeps the xorshift state nonzero, and times
        // before the epoch keep the fixed seed.
        x = ((static_cast<std::uint64_t>(secs.count()) << 17) ^
             static_cast<std::uint64_t>(nanos.count())) |
            1;
    }
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return static_cast<std::size_t>(x % n);
}

}  // namespace sonterra::app
