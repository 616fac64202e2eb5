// The separation queue as the songs' separation_state column keeps it, and the space the stems
// of ready songs take.

#include <filesystem>
#include <string>
#include <system_error>

#include "core/instrument.h"
#include "library/library.h"

namespace sonterra::library {

// Looks at each song left 'running' that has a folder, in id order. If all six stem files are
// present under `instruments`, the song is marked ready with the summed size of those files. A
// song whose folder is incomplete or unreadable is skipped and stays 'running'. The first error
// from the song read or from finish_separation ends the loop and is returned. Otherwise the result
// is the number of songs marked ready.
Result<std::int64_t, db::Error> Library::adopt_interrupted(
    const std::filesystem::path& instruments) {
    auto running =
        songs_where("WHERE separation_state = 'running' AND folder IS NOT NULL ORDER BY id");
    if (!running) return fail(running.error());
    std::int64_t adopted = 0;
    for (const Song& song : *running) {
        const std::filesystem::path folder = instruments / *song.folder;
        // has_instruments is true only for Complete, so an Unreadable folder is skipped just like
        // an Incomplete one.
        if (!has_instruments(folder)) continue;
        std::int64_t bytes = 0;
        for (core::Instrument i : core::Instrument::ALL) {
            // A size that cannot be read adds nothing instead of failing the adoption. For
            // example, if one of six files vanishes after the check, `bytes` is the sum of the
            // other five.
            std::error_code ec;
            const auto size =
                std::filesystem::file_size(folder / (std::string(i.key()) + ".opus"), ec);
            if (!ec) bytes += static_cast<std::int64_t>(size);
        }
        auto finished = finish_separation(song.id, *song.folder, bytes);
        if (!finished) return fail(finished.error());
        ++adopted;
    }
    return adopted;
}

// Every running song goes back on the queue, and the changed-row count is returned. Songs in any
// other state are left alone.
Result<std::int64_t, db::Error> Library::requeue_interrupted() {
    return connection_.execute(
        "UPDATE songs SET separation_state = 'queued' WHERE separation_state = 'running'");
}

// Every queued song drops to 'none'. A running song drops too only when its id is `given_up`, so a
// separation still in progress keeps its state.
Result<std::int64_t, db::Error> Library::dequeue_all(std::optional<std::int64_t> given_up) {
    return connection_.execute(
        "UPDATE songs SET separation_state = 'none' WHERE separation_state = 'queued' OR "
        "(separation_state = 'running' AND id = ?1)",
        {given_up});
}

// query_integer gives an empty optional when no row comes back, and that counts as zero.
Result<std::int64_t, db::Error> Library::separations_pending() {
    auto count = connection_.query_integer(
        "SELECT COUNT(*) FROM songs WHERE separation_state IN ('queued', 'running')");
    if (!count) return fail(count.error());
    return count->value_or(0);
}

Result<std::vector<Song>, db::Error> Library::queued_songs() {
    return songs_where("WHERE separation_state = 'queued' ORDER BY id");
}

Result<std::vector<Song>, db::Error> Library::failed_songs() {
    return songs_where("WHERE separation_state = 'failed' ORDER BY id");
}

// Takes the queued song with the lowest id and marks it running, or gives none when the queue is
// empty.
Result<std::optional<Song>, db::Error> Library::claim_next_queued() {
    auto next = songs_where("WHERE separation_state = 'queued' ORDER BY id LIMIT 1");
    if (!next) return fail(next.error());
    if (next->empty()) return std::optional<Song>();
    // One conditional update, so that a song taken off the queue since the read stays off it.
    auto claimed = connection_.execute(
        "UPDATE songs SET separation_state = 'running' WHERE id = ?1 AND "
        "separation_state = 'queued'",
        {next->front().id});
    // Zero changed rows means the song left the queue between the read and the update. The result
    // is then none, and no other song is tried.
    if (claimed && *claimed == 0) return std::optional<Song>();
    return std::optional<Song>(std::move(next->front()));
}

// The song is requeued only while it is running. An id in any other state, or an unknown id,
// changes nothing and still succeeds.
Result<void, db::Error> Library::requeue_separation(std::int64_t id) {
    auto r = connection_.execute(
        "UPDATE songs SET separation_state = 'queued' WHERE id = ?1 AND separation_state = "
        "'running'",
        {id});
    if (!r) return fail(r.error());
    return {};
}

// An empty `folder` stores NULL in the column.
Result<void, db::Error> Library::note_separation_folder(std::int64_t id,
                                                        const std::optional<std::string>& folder) {
    return touch("UPDATE songs SET folder = ?2 WHERE id = ?1", id,
                 {folder ? db::Value(*folder) : db::Value()});
}

// Marks the song failed whatever its current state, and keeps `message` as its error text.
Result<void, db::Error> Library::fail_separation(std::int64_t id, std::string_view message) {
    return touch(
        "UPDATE songs SET separation_state = 'failed', separation_error = ?2 WHERE id = ?1", id,
        {message});
}

// Refuses a folder that any other song already holds, while the song's own earlier claim on it is
// accepted. Tempo rows with manual = 0 for the song are deleted, and manual ones are kept. The
// song is then marked ready with its folder and byte count, and its error text is cleared.
Result<void, db::Error> Library::finish_separation(std::int64_t id, const std::string& folder,
                                                   std::int64_t bytes) {
    auto holders = songs_where("WHERE folder = ?1", {folder});
    if (!holders) return fail(holders.error());
    for (const Song& holder : *holders) {
        if (holder.id != id) return fail(db::Error(db::Error::FolderTaken{folder}));
    }
    auto tempo = connection_.execute("DELETE FROM tempo WHERE song_id = ?1 AND manual = 0", {id});
    if (!tempo) return fail(tempo.error());
    return touch(
        "UPDATE songs SET separation_state = 'ready', separation_error = NULL, folder = ?2, "
        "instruments_bytes = ?3 WHERE id = ?1",
        id, {folder, bytes});
}

// SUM over no ready rows gives one row holding NULL. That NULL, like a negative sum, reports zero
// bytes.
Result<std::int64_t, db::Error> Library::stem_bytes() {
    auto stmt = connection_.prepare(
        "SELECT SUM(instruments_bytes) FROM songs WHERE separation_state = 'ready'");
    if (!stmt) return fail(stmt.error());
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) return std::int64_t{0};
    auto sum = stmt->row().optional_integer(0);
    if (!sum) return fail(sum.error());
    return *sum && **sum > 0 ? **sum : std::int64_t{0};
}

// In SQLite `last_played IS NOT NULL` is 0 for a song never played, so those songs sort first.
// Then come the oldest play times, and among equal times the larger stem sets lead.
Result<std::vector<Song>, db::Error> Library::least_played_stems() {
    return songs_where(
        "WHERE separation_state = 'ready'\n"
        "ORDER BY last_played IS NOT NULL, last_played ASC,\n"
        "instruments_bytes DESC");
}

}  // namespace sonterra::library
