#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <vector>

// The play history that back and forward walk with shuffle on, and the shuffle's random pick.
namespace sonterra::app {

class Historico {
  public:
    static constexpr std::size_t kMaxEntries = 50;

    // Drops whatever lies after the cursor, then appends `id` unless it is already last;
    // the cursor ends on the last entry.
    void acrescentar(std::int64_t id);
    // The nearest earlier entry that stands in `ids`, which becomes the cursor.
    std::optional<std::int64_t> voltar(std::span<const std::int64_t> ids);
    // The nearest later entry that stands in `ids`, which becomes the cursor.
    std::optional<std::int64_t> avancar(std::span<const std::int64_t> ids);

    const std::vector<std::int64_t>& entries() const { return entries_; }
    std::optional<std::size_t> cursor() const { return cursor_; }

  private:
    std::optional<std::size_t> cursor_;
    std::vector<std::int64_t> entries_;  // oldest first
};

// Candidates for a shuffle pick: the entries of `ids` other than `from` not yet played.
// Forgets played songs that left the list, and starts the played set over when nothing is
// left to pick.
std::vector<std::int64_t> pool_do_sorteio(std::span<const std::int64_t> ids, std::int64_t from,
                                          std::set<std::int64_t>& played);

// A random index in 0..n-1 (n never 0), seeded afresh from the wall clock `now`.
std::size_t sorteio(std::size_t n, std::chrono::system_clock::time_point now);
inline std::size_t sorteio(std::size_t n) { return sorteio(n, std::chrono::system_clock::now()); }

}  // namespace sonterra::app
