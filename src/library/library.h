#pragma once

// The song library: one SQLite connection to library.db with the operations on songs,
// settings, per-song rows and set lists. A `Library` is used by one thread at a time; a
// thread that needs the database opens its own.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/mixer.h"
#include "core/result.h"
#include "library/db.h"
#include "library/fingerprint.h"
#include "library/naming.h"
#include "library/placeholders.h"
#include "library/song.h"

namespace sonterra::library {

namespace testing {
struct Access;  // the tests' way to the connection
}

// The name of a new open list when none is given.
inline constexpr std::string_view kDefaultListName = "sem título";

// Whether a list is called what a list started without a name is called: the default name,
// or it numbered " (2)" ... " (999)" when that was taken.
bool is_default_list_name(std::string_view name);

// A song's measured loudness.
struct Loudness {
    double lufs = 0.0;  // integrated loudness
    float sample_peak = 0.0f;

    friend bool operator==(const Loudness&, const Loudness&) = default;
};

// A song's tempo grid as stored. Nothing is validated here: whether a grid is usable is
// decided where it is applied.
struct Tempo {
    double bpm = 0.0;
    double first_beat = 0.0;  // seconds
    std::uint32_t beats_per_bar = 4;
    std::optional<double> confidence;  // 0..1
    std::optional<double> stability;   // BPM spread between sections
    bool manual = false;               // set by the user: measurements never overwrite it

    friend bool operator==(const Tempo&, const Tempo&) = default;
};

class Library {
  public:
    // Opens (creating when missing) and prepares the database file.
    [[nodiscard]] static Result<Library, db::Error> open(const std::filesystem::path& path);
    // Prepares an already opened connection: foreign keys, busy timeout, schema version
    // check, a check of the file's pages (PRAGMA quick_check), write-ahead log, schema,
    // version stamp. Nothing is written before both checks passed. On failure the connection
    // is closed.
    [[nodiscard]] static Result<Library, db::Error> prepare(db::Connection connection);

    Library(Library&&) noexcept = default;
    Library& operator=(Library&&) noexcept = default;
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // ---- Songs ----

    // The song with that id; none when no row has it.
    [[nodiscard]] Result<std::optional<Song>, db::Error> song(std::int64_t id);
    // Every song, by artist and then title, both without regard to case (songs without an
    // artist first).
    [[nodiscard]] Result<std::vector<Song>, db::Error> songs();
    // The first song (lowest id) with this fingerprint; placeholders never match.
    [[nodiscard]] Result<std::optional<Song>, db::Error> song_by_fingerprint(
        const Fingerprint& fingerprint);
    // The id of the song that now stands for the file: a song with the same fingerprint
    // (its path moved to `path` when it differs), else the first placeholder whose file
    // name matches (ASCII case ignored), which takes the path and fingerprint, else a new
    // row named by `name`.
    [[nodiscard]] Result<std::int64_t, db::Error> add_song_from_file(std::string_view path,
                                                                     const Fingerprint& fingerprint,
                                                                     const InferredName& name);
    // The file of a known song moved to `path` (NoSong when missing).
    [[nodiscard]] Result<void, db::Error> set_original_path(std::int64_t id, std::string_view path);
    // The song was played now (NoSong when missing).
    [[nodiscard]] Result<void, db::Error> mark_played(std::int64_t id);
    // For a list entry whose file could not be read: the first song recorded at `path`, else a
    // new placeholder row for it (empty fingerprint, named by `name`, name inferred).
    [[nodiscard]] Result<std::int64_t, db::Error> add_placeholder(std::string_view path,
                                                                  const InferredName& name);
    // Length in frames and sample rate of the original file (NoSong when missing).
    [[nodiscard]] Result<void, db::Error> set_audio_facts(std::int64_t id, std::int64_t frames,
                                                          std::int64_t sample_rate);
    // A name given by the user: also clears name_inferred (NoSong when missing).
    [[nodiscard]] Result<void, db::Error> rename_song(std::int64_t id,
                                                      const std::optional<std::string>& artist,
                                                      std::string_view title);
    // A missing row is not an error.
    [[nodiscard]] Result<void, db::Error> set_loudness(std::int64_t id, double lufs,
                                                       float sample_peak);
    // Both loudness columns, or none when either is unset or the row is missing.
    [[nodiscard]] Result<std::optional<Loudness>, db::Error> loudness(std::int64_t id);
    // Queues the song (clearing its error) and gives true, unless it is ready with a folder
    // that holds its six stems in `instruments`: then false and nothing changes. NoSong when
    // missing.
    [[nodiscard]] Result<bool, db::Error> enqueue_separation(
        std::int64_t id, const std::filesystem::path& instruments);
    // State "none", error cleared, whatever the state; a missing row is not an error.
    [[nodiscard]] Result<void, db::Error> cancel_separation(std::int64_t id);
    // Forgets the song's stems (state "none", no folder, no byte count, no error) and gives
    // the folder it had. Deletes no files. NoSong when missing.
    [[nodiscard]] Result<std::optional<std::string>, db::Error> delete_instruments(std::int64_t id);
    // Every song a stopped run left "running" whose folder in `instruments` holds its six
    // stems becomes ready with that folder, as if its job had ended: the run stopped after the
    // stems took their final name. Gives how many.
    [[nodiscard]] Result<std::int64_t, db::Error> adopt_interrupted(
        const std::filesystem::path& instruments);
    // Every song a stopped run left "running" goes back to "queued"; gives how many.
    [[nodiscard]] Result<std::int64_t, db::Error> requeue_interrupted();
    // The song under way goes back to "queued", if it is still "running".
    [[nodiscard]] Result<void, db::Error> requeue_separation(std::int64_t id);
    // The folder the song's stems are about to take (or had), recorded before they take it, so
    // that a run stopped in between can be recognised. NoSong when missing.
    [[nodiscard]] Result<void, db::Error> note_separation_folder(
        std::int64_t id, const std::optional<std::string>& folder);
    // Every queued song goes back to "none", and so does the song `given_up` while it is still
    // "running" (one the worker gave up on and could not put back in the queue); gives how many.
    [[nodiscard]] Result<std::int64_t, db::Error> dequeue_all(
        std::optional<std::int64_t> given_up = std::nullopt);
    // How many songs are queued or running.
    [[nodiscard]] Result<std::int64_t, db::Error> separations_pending();
    // The songs in that state, by id.
    [[nodiscard]] Result<std::vector<Song>, db::Error> queued_songs();
    [[nodiscard]] Result<std::vector<Song>, db::Error> failed_songs();
    // The queued song with the lowest id, marked "running" on the condition that it is still
    // queued; none when no song is queued or the song left the queue in between. A claim that
    // fails to be written still gives the song: its job goes on as if claimed.
    [[nodiscard]] Result<std::optional<Song>, db::Error> claim_next_queued();
    // The song's separation failed with `message` (NoSong when missing).
    [[nodiscard]] Result<void, db::Error> fail_separation(std::int64_t id,
                                                          std::string_view message);
    // The song's stems stand in `folder` and take `bytes`: its measured tempo goes (a manual one
    // stays) and it becomes ready. FolderTaken when another song holds the folder, NoSong when
    // the song is missing.
    [[nodiscard]] Result<void, db::Error> finish_separation(std::int64_t id,
                                                            const std::string& folder,
                                                            std::int64_t bytes);
    // What the stems of the ready songs take, in bytes; 0 when nothing counts.
    [[nodiscard]] Result<std::int64_t, db::Error> stem_bytes();
    // The ready songs, the never played first, then the least recently played, the biggest
    // stems first among equals: the order in which to free space.
    [[nodiscard]] Result<std::vector<Song>, db::Error> least_played_stems();
    // Songs that are ready with a folder and whose original_path is not among
    // `existing_originals`, in the order of `songs`.
    [[nodiscard]] Result<std::vector<Song>, db::Error> orphaned_instruments(
        std::span<const std::string> existing_originals);

    // ---- Settings ----

    // The value of a key; none when no row has it.
    [[nodiscard]] Result<std::optional<std::string>, db::Error> setting(std::string_view key);
    // Inserts the row or replaces its value.
    [[nodiscard]] Result<void, db::Error> set_setting(std::string_view key, std::string_view value);
    // Typed reads that never fail: the default when the row is missing, the query fails or
    // the text does not read as the type (see settings.h for the forms). The default's type
    // picks the reading, so pass exactly bool, std::uint32_t, float or double.
    bool setting_or(std::string_view key, bool fallback);
    std::uint32_t setting_or(std::string_view key, std::uint32_t fallback);
    float setting_or(std::string_view key, float fallback);
    double setting_or(std::string_view key, double fallback);
    template <class T>
    T setting_or(std::string_view key, T fallback) = delete;

    // ---- Tempo, mix and lyrics rows ----

    // The song's tempo row; none when it has none. A beats_per_bar that does not fit in 32
    // bits unsigned, or a column of the wrong type, is a Database error.
    [[nodiscard]] Result<std::optional<Tempo>, db::Error> load_tempo(std::int64_t song_id);
    // Inserts or replaces every column of the song's row, `manual` as given. NoSong (and
    // nothing written) when the song is missing.
    [[nodiscard]] Result<void, db::Error> save_tempo(std::int64_t song_id, const Tempo& tempo);
    // Stores a measurement with manual = false and gives true, unless the stored row is
    // manual: then false and nothing is written.
    [[nodiscard]] Result<bool, db::Error> save_detected_tempo(std::int64_t song_id,
                                                              const Tempo& measured);
    // The song's saved mix: its fader rows over the defaults (levels 1, metronome 0.4,
    // master and loudness match 1, nothing muted or soloed, metronome on), levels clamped to
    // 0..1. None when no row names an instrument key or "metronome" (exact case).
    [[nodiscard]] Result<std::optional<core::Mixer>, db::Error> load_mixer(std::int64_t song_id);
    // Writes the six levels with their mute flags and the metronome level in one
    // transaction; any failure leaves the previous rows. NoSong before anything is written.
    // Solo flags, master, loudness match and the metronome switch are not saved.
    [[nodiscard]] Result<void, db::Error> save_mixer(std::int64_t song_id, const core::Mixer& mix);
    // Writes the metronome level alone, leaving the six instruments' rows as they are. NoSong
    // when the song is missing.
    [[nodiscard]] Result<void, db::Error> save_metronome_level(std::int64_t song_id, float level);
    // The song's pasted lyrics; none when it has none (also when there is no such song).
    [[nodiscard]] Result<std::optional<std::string>, db::Error> lyrics(std::int64_t song_id);
    // Stores the text unchanged, or deletes the song's lyrics when the text is blank. NoSong
    // when the song is missing.
    [[nodiscard]] Result<void, db::Error> save_lyrics(std::int64_t song_id,
                                                      std::string_view lyrics);

    // ---- Set lists ----

    // The open list's id (setting open_playlist) when that list exists, saved or not;
    // otherwise a new open list started with the default name.
    [[nodiscard]] Result<std::int64_t, db::Error> open_playlist();
    // Starts a new, empty, unsaved open list and gives its id: the unsaved open list is
    // deleted first (a saved one survives); the name is trimmed ("sem título" when blank)
    // and numbered " (2)" ... " (999)" when taken, else NameTaken. All or nothing.
    [[nodiscard]] Result<std::int64_t, db::Error> start_open_playlist(std::string_view name);
    // Deletes the list with its items; a missing list is not an error.
    [[nodiscard]] Result<void, db::Error> delete_set_list(std::int64_t id);
    // The list's song ids in position order.
    [[nodiscard]] Result<std::vector<std::int64_t>, db::Error> set_list_order(std::int64_t id);
    // Replaces the content in one transaction, at positions 0, 1, 2, ...
    [[nodiscard]] Result<void, db::Error> rewrite_set_list(std::int64_t id,
                                                           std::span<const std::int64_t> song_ids);
    // Moves the entry at `from` to `to`, clamped into the list (any larger target means
    // last). A `from` outside the list does nothing.
    [[nodiscard]] Result<void, db::Error> move_in_set_list(std::int64_t id, std::int64_t from,
                                                           std::int64_t to);
    // Removes the entry at `index`; an index outside the list does nothing.
    [[nodiscard]] Result<void, db::Error> remove_from_set_list(std::int64_t id, std::int64_t index);
    // The saved lists as (id, name), by name without regard to case.
    [[nodiscard]] Result<std::vector<std::pair<std::int64_t, std::string>>, db::Error> set_lists();
    // The songs of the list in position order; a song that stands twice is given twice.
    [[nodiscard]] Result<std::vector<Song>, db::Error> set_list_songs(std::int64_t id);
    [[nodiscard]] Result<bool, db::Error> set_list_contains(std::int64_t id, std::int64_t song_id);
    // The list's name; none when there is no such list.
    [[nodiscard]] Result<std::optional<std::string>, db::Error> set_list_name(std::int64_t id);
    // Whether the list is a saved one; false when there is no such list.
    [[nodiscard]] Result<bool, db::Error> set_list_saved(std::int64_t id);
    // Names the list and marks it saved. NameTaken when another saved list has the name.
    [[nodiscard]] Result<void, db::Error> save_set_list_as(std::int64_t id, std::string_view name);
    // Makes the saved list the open one; the unsaved list that was open is deleted.
    // NoPlaylist when no saved list has the id.
    [[nodiscard]] Result<void, db::Error> open_saved_set_list(std::int64_t id);
    // Appends the song at the end and gives its position; no check for duplicates. NoSong
    // for a missing song; a missing list is a Database error (the foreign key).
    [[nodiscard]] Result<std::int64_t, db::Error> append_to_set_list(std::int64_t id,
                                                                     std::int64_t song_id);

    // ---- Transactions ----

    // A transaction on the library's connection (a savepoint inside one already open).
    [[nodiscard]] Result<db::Transaction, db::Error> transaction();
    bool in_transaction() const { return connection_.in_transaction(); }
    // Rows inserted, changed or deleted through this library since it was opened.
    [[nodiscard]] Result<std::int64_t, db::Error> change_count();

    // Whether the file opened was replaced under its name, so that nothing more is written to
    // it (db::Connection::replaced); the flag is for threads that do not hold the library.
    bool replaced() const { return connection_.replaced(); }
    std::shared_ptr<const std::atomic<bool>> replacement_flag() const {
        return connection_.replacement_flag();
    }

  private:
    friend struct testing::Access;

    // SONG_COLUMNS followed by `clause` ("WHERE ...", "ORDER BY ..."), with its parameters.
    [[nodiscard]] Result<std::vector<Song>, db::Error> songs_where(
        std::string_view clause, std::initializer_list<db::Value> params = {});
    // Runs an UPDATE on `songs` whose ?1 is `id` and whose ?2, ?3, ... are `more`; fails
    // with NoSong{id} when no row changed.
    [[nodiscard]] Result<void, db::Error> touch(std::string_view update_sql, std::int64_t id,
                                                std::initializer_list<db::Value> more = {});
    [[nodiscard]] Result<bool, db::Error> song_exists(std::int64_t id);
    // The metronome's fader row, inside whatever transaction is open.
    [[nodiscard]] Result<void, db::Error> write_metronome_level(std::int64_t song_id, float level);
    [[nodiscard]] Result<std::vector<Song>, db::Error> songs_of(std::string_view sql,
                                                                db::Params params);
    [[nodiscard]] Result<std::optional<Song>, db::Error> first_song_of(std::string_view sql,
                                                                       const db::Value& param);

    explicit Library(db::Connection c) : connection_(std::move(c)) {}

    db::Connection connection_;
    PlaceholderIndex placeholders_;
};

}  // namespace sonterra::library
