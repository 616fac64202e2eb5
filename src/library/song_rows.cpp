// The rows that hang off a song: its tempo grid, its saved mix and its lyrics.

#include <limits>
#include <string>

#include "core/instrument.h"
#include "core/numeric.h"
#include "core/text.h"
#include "library/library.h"

namespace sonterra::library {

// Turns a missing song into a plain false rather than an error: query_integer yields an empty
// value when no row matches, and only a database failure propagates. The save methods call this
// first so that an unknown id fails as NoSong before any write.
Result<bool, db::Error> Library::song_exists(std::int64_t id) {
    auto found = connection_.query_integer("SELECT 1 FROM songs WHERE id = ?1", {id});
    if (!found) return fail(found.error());
    return found->has_value();
}

// ---- Tempo ----

Result<std::optional<Tempo>, db::Error> Library::load_tempo(std::int64_t song_id) {
    auto stmt = connection_.prepare(
        "SELECT bpm, first_beat, beats_per_bar, confidence, stability, manual FROM tempo "
        "WHERE song_id = ?1");
    if (!stmt) return fail(stmt.error());
    if (auto b = stmt->bind(1, song_id); !b) return fail(b.error());
    auto has = stmt->step();
    if (!has) return fail(has.error());
    // No row is not an error: a song without a tempo grid, or an unknown id, both come back as an
    // empty optional.
    if (!*has) return std::optional<Tempo>();

    const db::Row row = stmt->row();
    auto bpm = row.real(0);
    if (!bpm) return fail(bpm.error());
    auto first_beat = row.real(1);
    if (!first_beat) return fail(first_beat.error());
    auto beats = row.integer(2);
    if (!beats) return fail(beats.error());
    // The column is a 64-bit integer, so it is range-checked before the cast below, which would
    // otherwise wrap: -1 would become 4294967295. Values out of range fail with a Database error
    // carrying code 20.
    if (*beats < 0 || *beats > std::numeric_limits<std::uint32_t>::max()) {
        return fail(db::Error::Database{
            20, "beats_per_bar " + std::to_string(*beats) + " does not fit in 32 bits unsigned"});
    }
    // Confidence and stability may be NULL and stay empty optionals in the Tempo.
    auto confidence = row.optional_real(3);
    if (!confidence) return fail(confidence.error());
    auto stability = row.optional_real(4);
    if (!stability) return fail(stability.error());
    auto manual = row.integer(5);
    if (!manual) return fail(manual.error());
    // Any non-zero stored value reads as a manual grid.
    return std::optional<Tempo>(Tempo{*bpm, *first_beat, static_cast<std::uint32_t>(*beats),
                                      *confidence, *stability, *manual != 0});
}

// Upserts the single tempo row of the song, overwriting every column including manual, so it
// replaces a hand-set grid too. save_detected_tempo is the path that respects one.
Result<void, db::Error> Library::save_tempo(std::int64_t song_id, const Tempo& tempo) {
    auto exists = song_exists(song_id);
    if (!exists) return fail(exists.error());
    if (!*exists) return fail(db::Error::NoSong{song_id});
    auto r = connection_.execute(
        "INSERT INTO tempo (song_id, bpm, first_beat, beats_per_bar, confidence, stability, "
        "manual) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) "
        "ON CONFLICT (song_id) DO UPDATE SET bpm = ?2, first_beat = ?3, beats_per_bar = ?4, "
        "confidence = ?5, stability = ?6, manual = ?7",
        {song_id, tempo.bpm, tempo.first_beat, tempo.beats_per_bar, tempo.confidence,
         tempo.stability, tempo.manual});
    if (!r) return fail(r.error());
    return {};
}

Result<bool, db::Error> Library::save_detected_tempo(std::int64_t song_id, const Tempo& measured) {
    // A grid the user set by hand wins over any measurement.
    auto stored = load_tempo(song_id);
    if (!stored) return fail(stored.error());
    // Returns false without writing when the stored grid is manual. With no stored row, or a
    // measured one, the grid is written and true returned.
    if (*stored && (*stored)->manual) return false;
    Tempo row = measured;
    // A measured grid is always saved as not manual, so a later measurement can still replace it.
    row.manual = false;
    if (auto r = save_tempo(song_id, row); !r) return fail(r.error());
    return true;
}

// ---- Mix ----

Result<std::optional<core::Mixer>, db::Error> Library::load_mixer(std::int64_t song_id) {
    auto stmt = connection_.prepare("SELECT channel, gain, muted FROM fader WHERE song_id = ?1");
    if (!stmt) return fail(stmt.error());
    if (auto b = stmt->bind(1, song_id); !b) return fail(b.error());

    // Defaults for a song with no saved mix. Only instrument gains and mutes and the metronome
    // level are read from fader rows. So master, match_gain, solo and metronome_off always come
    // back as set here.
    core::Mixer mix;
    mix.gains.fill(1.0f);
    mix.metronome = 0.4f;
    mix.master = 1.0f;
    mix.match_gain = 1.0f;
    mix.mute.fill(false);
    mix.solo.fill(false);
    mix.metronome_off = false;

    bool any = false;
    for (;;) {
        auto has = stmt->step();
        if (!has) return fail(has.error());
        if (!*has) break;
        const db::Row row = stmt->row();
        auto channel = row.text(0);
        if (!channel) return fail(channel.error());
        auto gain = row.real(1);
        if (!gain) return fail(gain.error());
        auto muted = row.integer(2);
        if (!muted) return fail(muted.error());
        const float level = core::clamp_f32(static_cast<float>(*gain), 0.0f, 1.0f, 0.0f);
        // A channel key that names an instrument sets its gain and mute. The metronome row sets
        // only the level, its muted column unread. Rows with any other key are skipped and do not
        // count toward `any`.
        if (auto instrument = core::Instrument::from_key(*channel)) {
            mix.gains[instrument->index()] = level;
            mix.mute[instrument->index()] = *muted != 0;
            any = true;
        } else if (*channel == core::kMetronomeKey) {
            mix.metronome = level;
            any = true;
        }
    }
    // Empty only when no recognised row exists, so a caller can tell a mix never saved from a
    // saved one that equals the defaults.
    if (!any) return std::optional<core::Mixer>();
    return std::optional<core::Mixer>(mix);
}

Result<void, db::Error> Library::save_mixer(std::int64_t song_id, const core::Mixer& mix) {
    auto exists = song_exists(song_id);
    if (!exists) return fail(exists.error());
    if (!*exists) return fail(db::Error::NoSong{song_id});

    // The instrument rows and the metronome row are written under one transaction, so a failure
    // part-way leaves the previous mix whole.
    auto tx = db::Transaction::begin(connection_);
    if (!tx) return fail(tx.error());
    for (core::Instrument i : core::Instrument::ALL) {
        auto r = connection_.execute(
            "INSERT INTO fader (song_id, channel, gain, muted) VALUES (?1, ?2, ?3, ?4) "
            "ON CONFLICT (song_id, channel) DO UPDATE SET gain = ?3, muted = ?4",
            {song_id, i.key(), mix.gains[i.index()], mix.mute[i.index()]});
        if (!r) return fail(r.error());  // the transaction rolls back as it goes
    }
    // Uses the unchecked writer, since existence was already checked above.
    auto r = write_metronome_level(song_id, mix.metronome);
    if (!r) return fail(r.error());
    return tx->commit();
}

// Public entry point that checks the song exists and then shares write_metronome_level with
// save_mixer.
Result<void, db::Error> Library::save_metronome_level(std::int64_t song_id, float level) {
    auto exists = song_exists(song_id);
    if (!exists) return fail(exists.error());
    if (!*exists) return fail(db::Error::NoSong{song_id});
    return write_metronome_level(song_id, level);
}

// A new metronome row starts with muted 0. On conflict only gain is updated, so a stored muted
// value is left as it was.
Result<void, db::Error> Library::write_metronome_level(std::int64_t song_id, float level) {
    auto r = connection_.execute(
        "INSERT INTO fader (song_id, channel, gain, muted) VALUES (?1, ?2, ?3, 0) "
        "ON CONFLICT (song_id, channel) DO UPDATE SET gain = ?3",
        {song_id, core::kMetronomeKey, level});
    if (!r) return fail(r.error());
    return {};
}

// ---- Lyrics ----

Result<std::optional<std::string>, db::Error> Library::lyrics(std::int64_t song_id) {
    // No existence check: an unknown song and a song without lyrics both yield an empty optional.
    return connection_.query_text("SELECT text FROM lyrics WHERE song_id = ?1", {song_id});
}

Result<void, db::Error> Library::save_lyrics(std::int64_t song_id, std::string_view lyrics) {
    auto exists = song_exists(song_id);
    if (!exists) return fail(exists.error());
    if (!*exists) return fail(db::Error::NoSong{song_id});
    // Blank lyrics, including text of only Unicode white space, delete the row instead of storing
    // it, so lyrics() then returns empty. Deleting when no row exists still succeeds. Otherwise
    // the text is upserted and saved_at refreshed.
    auto r = core::is_blank(lyrics)
                 ? connection_.execute("DELETE FROM lyrics WHERE song_id = ?1", {song_id})
                 : connection_.execute(
                       "INSERT INTO lyrics (song_id, text, saved_at) VALUES (?1, ?2, "
                       "datetime('now')) "
                       "ON CONFLICT(song_id) DO UPDATE SET text = ?2, saved_at = datetime('now')",
                       {song_id, lyrics});
    if (!r) return fail(r.error());
    return {};
}

}  // namespace sonterra::library
