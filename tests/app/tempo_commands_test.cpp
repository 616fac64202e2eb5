/*
 * Tests the tempo commands. detect_tempo finds drums.opus under the instruments root, in the
 * song's folder name, measures it, stores a tempo row and pushes the grid into the player's shared
 * state only when the song is the current one. tempo_info reads the row. set_tempo writes a manual
 * row, clear_manual_tempo clears its manual flag, and preview_tempo moves only the player's grid.
 * Synthetic drum stems are written once per process by stems() and shared by every test. The
 * TempoCommands fixture gives an AppRig rooted at those stems, plus helpers to insert songs, mark
 * one current, and capture a failing command's code and stderr.
 */
#include "app/tempo/tempo_commands.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <numbers>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../audio/fixtures.h"
#include "app/app.h"
#include "app/commands/table.h"
#include "audio/import.h"
#include "audio/opus_write.h"
#include "core/instrument.h"
#include "support/app_rig.h"
#include "support/library_access.h"
#include "support/temp_dir.h"
#include "tempo/resample.h"

namespace sonterra::app {
namespace {

namespace fs = std::filesystem;

constexpr double kRate = 48000.0;

// Interleaved stereo at 48 kHz: a burst of noise on every beat from `first` on, and a low
// kick under the first beat of every four-beat bar, so the downbeat is the one at `first`.
std::vector<float> drum_track(double bpm, double first, double seconds) {
    const std::size_t frames = static_cast<std::size_t>(seconds * kRate);
    std::vector<float> mono(frames, 0.0f);
    std::mt19937 gen(7);
    // gen() yields 32-bit values, and dividing by 2^32 maps them into [-0.5, 0.5).
    auto noise = [&] { return gen() / 4294967296.0 - 0.5; };
    const double beat = 60.0 / bpm;
    for (int i = 0; first + i * beat < seconds; ++i) {
        // For example, at 96 bpm with the first beat at 0.30, beat 1 falls at 0.925 s, which is
        // frame 44400.
        const auto at = static_cast<std::size_t>(std::llround((first + i * beat) * kRate));
        for (std::size_t k = 0; k < 1200 && at + k < frames; ++k) {
            mono[at + k] += static_cast<float>(0.5 * noise() * std::exp(-(k / kRate) / 0.006));
        }
        if (i % 4 != 0) continue;
        double phase = 0.0;
        for (std::size_t k = 0; k < 14400 && at + k < frames; ++k) {
            const double t = k / kRate;
            // The phase is accumulated sample by sample because the frequency changes over time,
            // and sin(2*pi*f*t) with a moving f would not give that sweep.
            phase += 2.0 * std::numbers::pi * (50.0 + 90.0 * std::exp(-t / 0.02)) / kRate;
            mono[at + k] += static_cast<float>(0.8 * std::sin(phase) * std::exp(-t / 0.08));
        }
    }
    std::vector<float> stereo;
    stereo.reserve(2 * frames);
    // Both channels get the same sample.
    for (float v : mono) stereo.insert(stereo.end(), {v, v});
    return stereo;
}

void write_stem(const fs::path& file, const std::vector<float>& stereo) {
    fs::create_directories(file.parent_path());
    auto written = audio::opus_write::write_file(file, stereo, 48000, audio::OpusSettings{});
    // A failed write throws with the writer's text, so a stem that cannot be written stops the
    // suite before any test runs on it.
    if (!written) throw std::runtime_error(written.error().text());
}

// A copy of `from` whose last Ogg page claims `granule`, its checksum made right again: a stem
// that lies about its length.
void claim_length(const fs::path& from, const fs::path& to, std::int64_t granule) {
    std::vector<unsigned char> bytes = audio::testing::read_bytes(from);
    const std::string capture = "OggS";
    const auto last = std::find_end(bytes.begin(), bytes.end(), capture.begin(), capture.end());
    ASSERT_NE(last, bytes.end());
    const auto at = static_cast<std::size_t>(last - bytes.begin());
    // For example, a granule of 1<<34 writes 00 00 00 00 04 00 00 00.
    for (int i = 0; i < 8; ++i)
        bytes[at + 6 + i] =
            static_cast<unsigned char>(static_cast<std::uint64_t>(granule) >> 8 * i);
    ogg_page page{};
    page.header = bytes.data() + at;
    page.header_len = 27 + bytes[at + 26];
    page.body = page.header + page.header_len;
    page.body_len = static_cast<long>(bytes.size() - at) - page.header_len;
    // libogg recomputes the CRC over the header and body, so the changed page still reads as
    // valid.
    ogg_page_checksum_set(&page);
    fs::create_directories(to.parent_path());
    audio::testing::write_bytes(to, bytes);
}

// Stem folders shared by every test of the suite (writing them is the slow part).
struct Stems {
    test::TempDir dir{"tempo"};
    // dir is declared first, so it is built before root binds to its path.
    const fs::path& root = dir.path();
    Stems() {
        write_stem(root / "beat96" / "drums.opus", drum_track(96.0, 0.30, 30.0));
        write_stem(root / "beat143" / "drums.opus", drum_track(143.0, 0.81, 30.0));
        write_stem(root / "short" / "drums.opus", drum_track(120.0, 0.1, 0.5));
        // Every stem but the drums.
        for (core::Instrument instrument : core::Instrument::ALL) {
            if (instrument.key() == "drums") continue;
            write_stem(root / "five" / (std::string(instrument.key()) + ".opus"),
                       std::vector<float>(2 * 4800, 0.0f));
        }
        fs::create_directories(root / "folder-named-drums" / "drums.opus");
        fs::create_directories(root / "garbage");
        std::ofstream(root / "garbage" / "drums.opus") << "these bytes are not audio at all\n";
    }
};

const Stems& stems() {
    // Built on first use and kept for the process. Folders that tests add under root (copies,
    // claims-…) stay there as well.
    static const Stems made;
    return made;
}

class TempoCommands : public ::testing::Test {
  protected:
    // Stems are looked up under the shared stems root.
    TempoCommands() : rig({.instruments = stems().root}) {}

    library::Library& lib() { return rig.lib(); }
    player::Shared& shared() { return rig.shared(); }

    // A nullopt folder is stored as NULL, with original_path /music/none.flac. The new row id is
    // returned through the library's connection.
    std::int64_t add_song(std::optional<std::string> folder) {
        EXPECT_TRUE(test::execute(lib(),
                                  "INSERT INTO songs (original_path, fingerprint, folder, title, "
                                  "added_at) VALUES (?1, 'f', ?2, 't', datetime('now'))",
                                  {"/music/" + folder.value_or("none") + ".flac", folder}));
        return test::connection(lib()).last_insert_rowid();
    }
    void make_current(std::int64_t id) { *rig.app->current_song.lock_anyway() = id; }
    // Returns nullopt both when there is no row and when loading fails, and a failed load also
    // fails the test.
    std::optional<library::Tempo> stored(std::int64_t id) {
        auto row = lib().load_tempo(id);
        EXPECT_TRUE(row.has_value());
        return row ? *row : std::nullopt;
    }

    test::Answer call(const std::string& name, const Json& args) { return rig.invoke(name, args); }
    // The error of a command that must fail, and what it logged meanwhile.
    std::pair<std::string, std::string> failure(const std::string& name, const Json& args) {
        testing::internal::CaptureStderr();
        test::Answer answer = call(name, args);
        std::string logged = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(answer.ok) << name << " answered " << answer.result;
        return {answer.result, logged};
    }

    test::AppRig rig;
};

// ---- detect_tempo

struct Beat {
    const char* folder;
    double bpm;
    double first_beat;
};

// The stem decodes on a thread of its own while the detector input is made from what has
// arrived: the estimate is the one of decoding it whole first, to the bit; a file of another kind
// (no length known ahead) is measured the plain way.
TEST(MeasureDrums, WhileDecodingAsAfterwards) {
    const test::TempDir dir("drums");
    std::vector<fs::path> files = {stems().root / "beat96" / "drums.opus",
                                   stems().root / "beat143" / "drums.opus"};
    const fs::path wav = dir.path() / "drums.wav";
    // sox makes a WAV at 44.1 kHz with two channels, a file of another kind than the Ogg stems.
    const std::string make = "sox -R -q -n -r 44100 -c 2 '" + wav.string() +
                             "' synth 12 sine 60 synth 12 squ amod 2 vol 0.5";
    ASSERT_EQ(std::system(make.c_str()), 0);
    files.push_back(wav);
    for (const fs::path& file : files) {
        auto measured = measure_drums(file);
        ASSERT_TRUE(measured) << measured.error().text();
        auto decoded = audio::import::decode_file(file);
        ASSERT_TRUE(decoded) << decoded.error().text();
        const auto expected =
            tempo::detect_mono(tempo::to_detector_input(decoded->samples, decoded->sample_rate));
        // Both must agree on whether a pulse was found, and only a found tempo has fields to
        // compare.
        ASSERT_EQ(measured->has_value(), expected.has_value()) << file;
        if (!expected) continue;
        const tempo::TempoEstimate& got = **measured;
        EXPECT_EQ(got.bpm, expected->bpm) << file;
        EXPECT_EQ(got.first_beat, expected->first_beat) << file;
        EXPECT_EQ(got.confidence, expected->confidence) << file;
        EXPECT_EQ(got.stability, expected->stability) << file;
        EXPECT_EQ(got.downbeat, expected->downbeat) << file;
    }
    EXPECT_FALSE(measure_drums(stems().root / "garbage" / "drums.opus"));
}

// For each track the current song and a copy with identical drums in a "-copy" folder are
// measured. Measuring the copy stores its row but leaves grid_set false. Measuring the current
// song pushes bpm, first beat and four beats to the bar. Both answers give the same bpm.
TEST_F(TempoCommands, MeasuresTheDrumsStemAndPushesTheGridOnlyForTheCurrentSong) {
    for (const Beat beat : {Beat{"beat96", 96.0, 0.30}, Beat{"beat143", 143.0, 0.81}}) {
        SCOPED_TRACE(beat.folder);
        shared().grid_set.store(false);
        const std::int64_t current = add_song(beat.folder);
        const std::int64_t other = add_song(std::string(beat.folder) + "-copy");
        // overwrite_existing lets a repeated run in the same process copy over the file left there
        // by the shared stems.
        fs::create_directories(stems().root / (std::string(beat.folder) + "-copy"));
        fs::copy_file(stems().root / beat.folder / "drums.opus",
                      stems().root / (std::string(beat.folder) + "-copy") / "drums.opus",
                      fs::copy_options::overwrite_existing);
        make_current(current);

        // Not the loaded song: stored, and the player's grid stays as it was.
        test::Answer elsewhere = call("detect_tempo", {{"id", other}});
        ASSERT_TRUE(elsewhere.ok) << elsewhere.result;
        EXPECT_FALSE(shared().grid_set.load());

        test::Answer answer = call("detect_tempo", {{"id", current}});
        ASSERT_TRUE(answer.ok) << answer.result;
        const double bpm = Json::parse(answer.result).get<double>();
        EXPECT_NEAR(bpm, beat.bpm, 0.1);
        EXPECT_EQ(Json::parse(elsewhere.result).get<double>(), bpm);

        const auto row = stored(current);
        ASSERT_TRUE(row.has_value());
        EXPECT_EQ(row->bpm, bpm);
        EXPECT_NEAR(row->first_beat, beat.first_beat, 0.010);
        EXPECT_EQ(row->beats_per_bar, 4u);
        ASSERT_TRUE(row->confidence.has_value());
        EXPECT_GT(*row->confidence, 0.0);
        EXPECT_LE(*row->confidence, 1.0);
        // Too short for the section measure: stored as 0, not as missing.
        EXPECT_EQ(row->stability, std::optional<double>(0.0));
        EXPECT_FALSE(row->manual);

        const Json info = Json::parse(call("tempo_info", {{"id", current}}).result);
        EXPECT_EQ(info["bpm"].get<double>(), bpm);
        EXPECT_EQ(info["first_beat"].get<double>(), row->first_beat);
        EXPECT_EQ(info["stability"], Json(0.0));
        EXPECT_EQ(info["manual"], Json(false));

        EXPECT_TRUE(shared().grid_set.load());
        EXPECT_EQ(shared().bpm.load(), static_cast<float>(bpm));
        EXPECT_EQ(shared().first_beat.load(), static_cast<float>(row->first_beat));
        EXPECT_EQ(shared().beats_per_bar.load(), 4u);
        EXPECT_TRUE(shared().has_grid());
        const Json state = Json::parse(call("player_state", Json::object()).result);
        EXPECT_EQ(state["has_grid"], Json(true));
        // player_state reports the bpm narrowed to float and widened back, not the stored double.
        EXPECT_EQ(state["bpm"].get<double>(), static_cast<double>(static_cast<float>(bpm)));
    }
}

// The last page only hints at the length: a claim past what memory could hold is not believed,
// and the stem is measured for what it holds, as the honest file is.
TEST_F(TempoCommands, ADrumsStemThatClaimsALengthBeyondMemoryIsMeasuredForWhatItHolds) {
    // The honest file's answer is the reference. Each granule claim (2^34, 2^40 and the int64
    // maximum) must give the same answer with nothing logged.
    const test::Answer honest = call("detect_tempo", {{"id", add_song("beat96")}});
    ASSERT_TRUE(honest.ok) << honest.result;
    for (const std::int64_t claimed :
         {std::int64_t{1} << 34, std::int64_t{1} << 40, std::numeric_limits<std::int64_t>::max()}) {
        SCOPED_TRACE(claimed);
        const std::string folder = "claims-" + std::to_string(claimed);
        claim_length(stems().root / "beat96" / "drums.opus", stems().root / folder / "drums.opus",
                     claimed);
        const std::int64_t id = add_song(folder);
        // Captured by hand rather than with failure(), because this command is expected to
        // succeed.
        auto [answer, logged] = [&] {
            testing::internal::CaptureStderr();
            test::Answer a = call("detect_tempo", {{"id", id}});
            return std::pair(a, testing::internal::GetCapturedStderr());
        }();
        EXPECT_TRUE(answer.ok) << answer.result;
        EXPECT_EQ(answer.result, honest.result);
        EXPECT_EQ(logged, "");
        const auto row = stored(id);
        ASSERT_TRUE(row.has_value());
        EXPECT_EQ(row->bpm, Json::parse(honest.result).get<double>());
    }
}

// A measurement of a song with a manual row returns the measured bpm (about 96) and pushes it to
// the player, but the stored 100.5 / 1.25 row is kept. Once clear_manual_tempo has run, the next
// detect_tempo overwrites it.
TEST_F(TempoCommands, AManualTempoSurvivesAMeasurement) {
    const std::int64_t id = add_song("beat96");
    make_current(id);
    ASSERT_TRUE(call("set_tempo", {{"id", id}, {"bpm", 100.5}, {"firstBeat", 1.25}}).ok);
    const auto manual = stored(id);

    test::Answer answer = call("detect_tempo", {{"id", id}});
    ASSERT_TRUE(answer.ok) << answer.result;
    const double measured = Json::parse(answer.result).get<double>();
    EXPECT_NEAR(measured, 96.0, 0.1);
    EXPECT_EQ(stored(id), manual);
    EXPECT_EQ(Json::parse(call("tempo_info", {{"id", id}}).result)["manual"], Json(true));
    // The loaded song's player follows the measurement all the same.
    EXPECT_EQ(shared().bpm.load(), static_cast<float>(measured));

    // Once cleared, the next measurement replaces the row.
    ASSERT_TRUE(call("clear_manual_tempo", {{"id", id}}).ok);
    ASSERT_TRUE(call("detect_tempo", {{"id", id}}).ok);
    EXPECT_EQ(stored(id)->bpm, measured);
    EXPECT_FALSE(stored(id)->manual);
}

// Only the undecodable stem logs anything. A missing drums file, a folder named like it, a missing
// song folder and a song without a folder all answer no-drums silently. In every case no row is
// written and the grid is not pushed.
TEST_F(TempoCommands, DetectFailuresChangeNothing) {
    struct Case {
        const char* what;
        std::optional<std::string> folder;
        std::string code;
        std::string logged;  // the start of the log line; empty: nothing logged
    };
    const std::vector<Case> cases{
        {"never separated", std::nullopt, "no-drums", ""},
        {"five stems without the drums", "five", "no-drums", ""},
        {"a folder where the drums should be", "folder-named-drums", "no-drums", ""},
        {"a folder that is gone", "gone", "no-drums", ""},
        {"drums that do not decode", "garbage", "db-failed", "db-failed: "},
        {"drums too short for a pulse", "short", "no-pulse", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::int64_t id = add_song(c.folder);
        make_current(id);
        shared().grid_set.store(false);
        auto [code, logged] = failure("detect_tempo", {{"id", id}});
        EXPECT_EQ(code, c.code);
        if (c.logged.empty()) {
            EXPECT_EQ(logged, "");
        } else {
            // rfind with position 0 only matches at the start, so this checks that the log begins
            // with the expected prefix.
            EXPECT_EQ(logged.rfind(c.logged, 0), 0u) << logged;
        }
        EXPECT_EQ(stored(id), std::nullopt);
        EXPECT_FALSE(shared().grid_set.load());
    }
}

TEST_F(TempoCommands, DetectForASongThatIsNotThere) {
    auto [code, logged] = failure("detect_tempo", {{"id", 77}});
    EXPECT_EQ(code, "song-missing");
    // The log names the missing id after the error code.
    EXPECT_EQ(logged, "song-missing: song 77\n");
}

// Renaming a table makes the read or the write fail. Since the grid stays unset when the tempo
// table is gone, the push happens only after the row is stored.
TEST_F(TempoCommands, DetectWhenTheLibraryFails) {
    // Reading the song fails.
    const std::int64_t id = add_song("beat96");
    ASSERT_TRUE(test::execute(lib(), "ALTER TABLE songs RENAME TO songs_elsewhere"));
    auto [code, logged] = failure("detect_tempo", {{"id", id}});
    EXPECT_EQ(code, "db-failed");
    EXPECT_EQ(logged.rfind("db-failed: ", 0), 0u) << logged;
    ASSERT_TRUE(test::execute(lib(), "ALTER TABLE songs_elsewhere RENAME TO songs"));

    // Storing the measurement fails: the loaded song's grid stays as it was.
    make_current(id);
    ASSERT_TRUE(test::execute(lib(), "ALTER TABLE tempo RENAME TO tempo_elsewhere"));
    std::tie(code, logged) = failure("detect_tempo", {{"id", id}});
    EXPECT_EQ(code, "db-failed");
    EXPECT_EQ(logged.rfind("db-failed: ", 0), 0u) << logged;
    EXPECT_FALSE(shared().grid_set.load());
}

// ---- tempo_info, set_tempo, clear_manual_tempo

TEST_F(TempoCommands, TempoInfoShowsTheStoredRow) {
    const std::int64_t id = add_song("beat96");
    EXPECT_EQ(call("tempo_info", {{"id", id}}).result, "null");
    EXPECT_EQ(call("tempo_info", {{"id", 999}}).result, "null");

    ASSERT_TRUE(lib().save_tempo(id, {121.5, 0.25, 3, 0.875, 1.5, false}));
    EXPECT_EQ(call("tempo_info", {{"id", id}}).result,
              R"({"bpm":121.5,"first_beat":0.25,"beats_per_bar":3,"stability":1.5,)"
              R"("manual":false})");
    ASSERT_TRUE(lib().save_tempo(id, {90.0, 0.0, 4, std::nullopt, std::nullopt, true}));
    EXPECT_EQ(call("tempo_info", {{"id", id}}).result,
              R"({"bpm":90.0,"first_beat":0.0,"beats_per_bar":4,"stability":null,)"
              R"("manual":true})");
}

// A song without a row gets four beats to the bar and no confidence or stability. An existing row
// keeps 3, 0.6 and 0.4 with only bpm, first beat and manual replaced. The grid is pushed only for
// the current song.
TEST_F(TempoCommands, SetTempoStoresAManualRowAndPushesItWhenCurrent) {
    const std::int64_t fresh = add_song("beat96");
    const std::int64_t measured = add_song("beat143");
    ASSERT_TRUE(lib().save_tempo(measured, {143.02, 0.81, 3, 0.6, 0.4, false}));

    // Not the loaded song: stored only.
    ASSERT_TRUE(call("set_tempo", {{"id", fresh}, {"bpm", 88.25}, {"firstBeat", 0.5}}).ok);
    EXPECT_EQ(stored(fresh), (library::Tempo{88.25, 0.5, 4, std::nullopt, std::nullopt, true}));
    EXPECT_FALSE(shared().grid_set.load());

    // The loaded song: the measured row's bar, confidence and stability are kept.
    make_current(measured);
    test::Answer answer = call("set_tempo", {{"id", measured}, {"bpm", 71.5}, {"firstBeat", 2}});
    ASSERT_TRUE(answer.ok);
    EXPECT_EQ(answer.result, "null");
    EXPECT_EQ(stored(measured), (library::Tempo{71.5, 2.0, 3, 0.6, 0.4, true}));
    EXPECT_TRUE(shared().grid_set.load());
    EXPECT_EQ(shared().bpm.load(), 71.5f);
    EXPECT_EQ(shared().first_beat.load(), 2.0f);
    EXPECT_EQ(shared().beats_per_bar.load(), 3u);

    // Out of range is stored and pushed as given; the player then has no usable grid.
    ASSERT_TRUE(call("set_tempo", {{"id", measured}, {"bpm", 500}, {"firstBeat", 0}}).ok);
    EXPECT_EQ(stored(measured)->bpm, 500.0);
    EXPECT_EQ(shared().bpm.load(), 500.0f);
    // has_grid is false here, so a grid that is set is not enough: it must also be usable, and 500
    // bpm is not.
    EXPECT_FALSE(shared().has_grid());

    // A current-song lock whose holder died is skipped; the row is still written.
    test::poison(rig.app->current_song);
    ASSERT_TRUE(call("set_tempo", {{"id", measured}, {"bpm", 120}, {"firstBeat", 0}}).ok);
    EXPECT_EQ(stored(measured)->bpm, 120.0);
    // The bpm stays 500, so the new 120 was stored but not pushed.
    EXPECT_EQ(shared().bpm.load(), 500.0f);
}

// Each bad argument is reported by its name: snake_case first_beat is refused with a message
// naming firstBeat, and a string bpm with one naming bpm. No row is written.
TEST_F(TempoCommands, SetTempoArguments) {
    const std::int64_t id = add_song("beat96");
    // The first beat travels under its camelCase key only.
    test::Answer snake = call("set_tempo", {{"id", id}, {"bpm", 90}, {"first_beat", 1}});
    EXPECT_FALSE(snake.ok);
    EXPECT_NE(snake.result.find("firstBeat"), std::string::npos) << snake.result;
    test::Answer text = call("set_tempo", {{"id", id}, {"bpm", "90"}, {"firstBeat", 1}});
    EXPECT_FALSE(text.ok);
    EXPECT_NE(text.result.find("bpm"), std::string::npos) << text.result;
    EXPECT_EQ(stored(id), std::nullopt);
}

// Clearing a song without a row succeeds and creates none. With a row, only manual changes. The
// player is not touched, so a preview of 60 bpm made since then stays.
TEST_F(TempoCommands, ClearManualTempoKeepsTheValues) {
    const std::int64_t none = add_song("beat96");
    ASSERT_TRUE(call("clear_manual_tempo", {{"id", none}}).ok);
    EXPECT_EQ(stored(none), std::nullopt);

    const std::int64_t id = add_song("beat143");
    make_current(id);
    ASSERT_TRUE(call("set_tempo", {{"id", id}, {"bpm", 99}, {"firstBeat", 0.125}}).ok);
    shared().bpm.store(60.0f);  // a preview since then
    test::Answer answer = call("clear_manual_tempo", {{"id", id}});
    ASSERT_TRUE(answer.ok);
    EXPECT_EQ(answer.result, "null");
    EXPECT_EQ(stored(id), (library::Tempo{99.0, 0.125, 4, std::nullopt, std::nullopt, false}));
    EXPECT_EQ(shared().bpm.load(), 60.0f);
}

// With the tempo table gone, the three commands answer db-failed and log it. An id without a song
// also gets db-failed. Once the library is poisoned, every tempo command answers library-gone
// without logging, and the stored row and the grid stay as they were.
TEST_F(TempoCommands, LibraryErrorsAndAGoneLibrary) {
    const std::int64_t id = add_song("beat96");
    ASSERT_TRUE(lib().save_tempo(id, {100.0, 0.0, 4, std::nullopt, std::nullopt, true}));
    make_current(id);
    const std::vector<std::pair<std::string, Json>> calls{
        {"tempo_info", {{"id", id}}},
        {"set_tempo", {{"id", id}, {"bpm", 80}, {"firstBeat", 0}}},
        {"clear_manual_tempo", {{"id", id}}},
    };

    ASSERT_TRUE(test::execute(lib(), "ALTER TABLE tempo RENAME TO tempo_elsewhere"));
    for (const auto& [name, args] : calls) {
        SCOPED_TRACE(name);
        auto [code, logged] = failure(name, args);
        EXPECT_EQ(code, "db-failed");
        EXPECT_EQ(logged.rfind("db-failed: ", 0), 0u) << logged;
    }
    ASSERT_TRUE(test::execute(lib(), "ALTER TABLE tempo_elsewhere RENAME TO tempo"));
    // A song id without a song cannot take a row.
    EXPECT_EQ(failure("set_tempo", {{"id", 555}, {"bpm", 80}, {"firstBeat", 0}}).first,
              "db-failed");
    EXPECT_FALSE(shared().grid_set.load());

    test::poison(rig.app->library);
    for (auto [name, args] : calls) {
        SCOPED_TRACE(name);
        auto [code, logged] = failure(name, args);
        EXPECT_EQ(code, "library-gone");
        EXPECT_EQ(logged, "");
    }
    auto [code, logged] = failure("detect_tempo", {{"id", id}});
    EXPECT_EQ(code, "library-gone");
    EXPECT_EQ(logged, "");
    EXPECT_EQ(stored(id), (library::Tempo{100.0, 0.0, 4, std::nullopt, std::nullopt, true}));
    EXPECT_FALSE(shared().grid_set.load());
}

// ---- preview_tempo

TEST_F(TempoCommands, PreviewMovesOnlyThePlayersGrid) {
    struct Case {
        const char* what;
        bool grid_set;
        float bpm;
        std::uint32_t beats_per_bar;
        std::uint32_t expected_beats_per_bar;
    };
    const std::vector<Case> cases{
        {"usable grid in three", true, 120.0f, 3, 3},
        {"no grid set", false, 120.0f, 3, 4},
        {"grid set but unusable", true, 10.0f, 7, 4},
    };
    const std::int64_t id = add_song("beat96");
    make_current(id);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        shared().grid_set.store(c.grid_set);
        shared().bpm.store(c.bpm);
        shared().first_beat.store(0.0f);
        shared().beats_per_bar.store(c.beats_per_bar);

        // Answered on the dispatching thread, before dispatch returns.
        bool answered = false;
        std::string result;
        // Kind::Sync is why the reply callback has already run when dispatch returns.
        ASSERT_TRUE(rig.dispatcher().dispatch({"preview_tempo",
                                               Json{{"bpm", 87.5}, {"firstBeat", 0.75}}.dump(),
                                               [&](bool ok, std::string r) {
                                                   answered = ok;
                                                   result = std::move(r);
                                               }}));
        EXPECT_TRUE(answered);
        EXPECT_EQ(result, "null");
        EXPECT_TRUE(shared().grid_set.load());
        EXPECT_EQ(shared().bpm.load(), 87.5f);
        EXPECT_EQ(shared().first_beat.load(), 0.75f);
        EXPECT_EQ(shared().beats_per_bar.load(), c.expected_beats_per_bar);
        EXPECT_TRUE(shared().has_grid());
    }
    EXPECT_EQ(stored(id), std::nullopt);

    // No range check: a first beat before the start is stored, and leaves no usable grid.
    ASSERT_TRUE(call("preview_tempo", {{"bpm", 100}, {"firstBeat", -1}}).ok);
    EXPECT_EQ(shared().first_beat.load(), -1.0f);
    EXPECT_FALSE(shared().has_grid());
}

// The five tempo commands must sit next to each other in this order, starting at detect_tempo, and
// only preview_tempo is Sync.
TEST(TempoCommandTable, KindsAndOrder) {
    const std::vector<std::pair<std::string_view, Kind>> expected{
        {"detect_tempo", Kind::Async},       {"tempo_info", Kind::Async},
        {"set_tempo", Kind::Async},          {"preview_tempo", Kind::Sync},
        {"clear_manual_tempo", Kind::Async},
    };
    const auto table = command_table();
    auto at = std::find_if(table.begin(), table.end(),
                           [](const Command& c) { return c.name == "detect_tempo"; });
    ASSERT_NE(at, table.end());
    // There must be at least five entries from detect_tempo on before the walk below advances the
    // iterator.
    ASSERT_GE(table.end() - at, static_cast<std::ptrdiff_t>(expected.size()));
    for (const auto& [name, kind] : expected) {
        EXPECT_EQ(at->name, name);
        EXPECT_EQ(at->kind, kind) << name;
        ++at;
    }
}

}  // namespace
}  // namespace sonterra::app
