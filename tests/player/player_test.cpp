/*
 * Tests measuring and loading in the player. `waveform_of` and `loudness_of` measure whole tracks,
 * and `Measure` does the same as frames arrive. `decode_stems`, `load_source` and `load_original`
 * fill the shared controls and report what was measured, and `find_stem_folder` picks which stem
 * set to use. A spawned player thread answers Load, Facts and Close requests over channels. The
 * tests compare measurements taken while decoding with those taken afterwards bit for bit, and
 * check which failures fall back to the original and which error kind is reported.
 */
#include "player/player.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "audio/import.h"
#include "audio/opus_write.h"
#include "audio/song.h"
#include "core/diag.h"
#include "player/thread.h"
#include "support/alsa_test_env.h"
#include "support/null_sound.h"
#include "support/song_fixtures.h"

namespace sonterra::player {
namespace {

namespace fs = std::filesystem;
using core::Instrument;

using test::tone;
using test::write_original;
using test::write_stem;
using test::write_stems;

TEST(Waveform, BucketsAndStride) {
    // 999 frames: one frame a point, the last point empty.
    std::vector<float> ramp(999 * 2);
    // The samples are negative, so `points[500]` reading 0.5 shows each point holds a magnitude:
    // frame 500 is -0.5.
    for (std::size_t f = 0; f < 999; ++f) ramp[f * 2] = ramp[f * 2 + 1] = -0.001f * f;
    const float* one[] = {ramp.data()};
    auto points = waveform_of(999, one);
    ASSERT_EQ(points.size(), 1000u);
    EXPECT_FLOAT_EQ(points[500], 0.5f);
    EXPECT_EQ(points[999], 0.0f);

    // Ten minutes at 48 kHz: buckets of 28800 frames read every 450 frames.
    const std::uint64_t frames = 48000ull * 600;
    std::vector<float> quiet(frames * 2, 0.0f);
    // Offset 450 * 5 = 2250 lies on the stride, so bucket 3 sees the peak; offset 2251 in bucket 7
    // is never read, so point 7 stays 0.
    quiet[(28800 * 3 + 450 * 5) * 2] = 0.8f;      // on the stride of bucket 3
    quiet[(28800 * 7 + 450 * 5 + 1) * 2] = 0.9f;  // between two read frames of bucket 7
    const float* q[] = {quiet.data()};
    points = waveform_of(frames, q);
    EXPECT_FLOAT_EQ(points[3], 0.8f);
    EXPECT_EQ(points[7], 0.0f);

    // Zero frames still yields the full 1000 points, all zero.
    EXPECT_EQ(waveform_of(0, q), std::vector<float>(1000, 0.0f));
}

TEST(Waveform, StemSumIsCappedButLoudnessIsNot) {
    // Six tones of amplitude 0.3 add up to 1.8: the waveform stops at 1.0 while the sample peak
    // keeps 1.8.
    std::vector<std::vector<float>> stems(6, tone(48000, 100.0, 0.3f));
    std::vector<const float*> tracks;
    for (auto& s : stems) tracks.push_back(s.data());
    auto points = waveform_of(48000, tracks);
    EXPECT_EQ(*std::max_element(points.begin(), points.end()), 1.0f);
    auto loud = loudness_of(48000, 48000, tracks);
    ASSERT_TRUE(loud.has_value());
    EXPECT_NEAR(loud->sample_peak, 1.8f, 1e-3);
}

// Measuring as the tracks arrive, in steps of any size, gives the very bits of measuring the
// whole: one track or six, lengths around a bucket's and a gating block's edges.
TEST(Measure, InStepsIsTheWholeMeasurement) {
    struct Case {
        std::uint64_t frames;
        std::size_t tracks;
    };
    // The zero-frame case with six tracks also checks that an empty measurement completes and
    // matches.
    const Case cases[] = {{0, 6}, {999, 1}, {1001, 6}, {48000 * 3 + 17, 1}, {48000 * 5, 6}};
    std::mt19937 rng(7);
    for (const Case& c : cases) {
        std::vector<std::vector<float>> stems;
        std::vector<const float*> tracks;
        std::normal_distribution<float> noise(0.0f, 0.1f);
        for (std::size_t i = 0; i < c.tracks; ++i) {
            std::vector<float> s = tone(c.frames, 110.0 * (i + 1), 0.2f);
            for (std::size_t k = 0; k < s.size(); ++k) {
                // A loud passage and a silent one, so that both gates have work.
                const std::size_t f = k / 2;
                // The first 30000 of every 96000 frames are silent, and the rest is tone plus
                // noise.
                s[k] = f % 96000 < 30000 ? 0.0f : s[k] + noise(rng);
            }
            stems.push_back(std::move(s));
            tracks.push_back(stems.back().data());
        }
        const auto waveform = waveform_of(c.frames, tracks);
        const auto loudness = loudness_of(c.frames, 48000, tracks);
        for (const std::uint64_t step :
             {std::uint64_t{1000}, std::uint64_t{32769}, std::uint64_t{250000}}) {
            Measure measure(c.frames, 48000);
            std::uint64_t ready = 0;
            while (!measure.complete()) {
                // Subtracting up to 6 frames from each step keeps the stops off round boundaries,
                // and `min` holds `ready` at the track length.
                ready = std::min(c.frames, ready + step - rng() % 7);
                measure.advance(tracks, ready);
            }
            const Measured m = measure.result();
            const std::string label =
                std::to_string(c.frames) + " frames, steps of " + std::to_string(step);
            EXPECT_EQ(m.waveform, waveform) << label;
            ASSERT_EQ(m.loudness.has_value(), loudness.has_value()) << label;
            if (loudness) {
                // `memcmp` compares the doubles bit for bit, which is stricter than a
                // near-equality check and stricter than `==` on floating point.
                EXPECT_EQ(std::memcmp(&m.loudness->lufs, &loudness->lufs, sizeof(double)), 0)
                    << label << ": " << m.loudness->lufs << " against " << loudness->lufs;
                EXPECT_EQ(m.loudness->sample_peak, loudness->sample_peak) << label;
            }
        }
    }
}

// The six stems are measured while they decode; the waveform and loudness are those of the
// decoded stems measured afterwards, to the bit.
TEST(StemFolder, MeasuredWhileDecodingAsAfterwards) {
    const test::TempDir song_dir("measured");
    const fs::path& song = song_dir.path();
    for (std::size_t i = 0; i < core::kInstrumentCount; ++i) {
        const Instrument instrument = Instrument::at(i);
        std::vector<float> s = tone(48000 * 7 + 123, 90.0 * (i + 1), 0.15f);
        // Frames 48000 to 143999, seconds 1 to 3, are silenced in both channels so the loudness
        // gate drops some blocks.
        for (std::size_t f = 48000; f < 48000 * 3; ++f) s[f * 2] = s[f * 2 + 1] = 0.0f;
        ASSERT_TRUE(audio::opus_write::write_file(song / audio::stem_file_name(instrument), s,
                                                  48000, audio::OpusSettings{}));
    }
    Controls controls = Controls::create();
    // The shared controls go in so decoding can report its progress while it runs.
    auto material = decode_stems(song, &*controls);
    ASSERT_TRUE(material) << material.error().text();
    ASSERT_TRUE(material->measured);
    std::vector<const float*> tracks;
    for (const auto& s : material->stems) tracks.push_back(s.samples.data());
    const std::uint64_t frames = material->stems[0].frames();
    EXPECT_EQ(material->measured->waveform, waveform_of(frames, tracks));
    const auto loudness = loudness_of(frames, 48000, tracks);
    ASSERT_TRUE(loudness && material->measured->loudness);
    EXPECT_EQ(std::memcmp(&material->measured->loudness->lufs, &loudness->lufs, sizeof(double)), 0);
    EXPECT_EQ(material->measured->loudness->sample_peak, loudness->sample_peak);
}

// Every control is set away from its default so the checks below show which ones a load resets:
// playing, solo, grid_set and match_gain reset, while mute and gains survive.
TEST(Player, LoadsStemsAndResetsTheSharedState) {
    Controls controls = Controls::create();
    Player player(controls);
    controls->playing.store(true);
    controls->solo[1].store(true);
    controls->mute[2].store(true);
    controls->gains[3].store(0.3f);
    controls->grid_set.store(true);
    controls->match_gain.store(2.0f);

    Material m;
    m.is_stems = true;
    for (auto& s : m.stems) {
        // Six stems of 24000 frames at amplitude 0.2 give the summed sample peak of 1.2 checked
        // below.
        s.samples = tone(24000, 330.0, 0.2f);
        s.sample_rate = 48000;
    }
    ASSERT_TRUE(player.load_source(std::move(m)).has_value());
    EXPECT_TRUE(player.loaded());
    EXPECT_FALSE(controls->playing.load());
    EXPECT_EQ(controls->length.load(), 24000u);
    EXPECT_TRUE(controls->has_instruments.load());
    EXPECT_FALSE(controls->solo[1].load());
    EXPECT_TRUE(controls->mute[2].load());
    EXPECT_EQ(controls->gains[3].load(), 0.3f);
    EXPECT_FALSE(controls->grid_set.load());
    EXPECT_EQ(controls->match_gain.load(), 1.0f);
    EXPECT_EQ(controls->device_rate.load(), 48000u);
    ASSERT_TRUE(player.loudness().has_value());
    EXPECT_NEAR(player.loudness()->sample_peak, 1.2f, 1e-3);
    ASSERT_TRUE(player.waveform().has_value());
    EXPECT_EQ(player.waveform()->size(), 1000u);

    // A second load while the first plays: the old song stops, the new one waits for play.
    controls->playing.store(true);
    Material original;
    // 4410 frames at 44100 Hz is a tenth of a second, played through a 48000 Hz device, as
    // `source_rate` shows.
    original.original.samples = tone(4410, 440.0, 0.5f, 44100);
    original.original.sample_rate = 44100;
    ASSERT_TRUE(player.load_source(std::move(original)).has_value());
    EXPECT_FALSE(controls->playing.load());
    EXPECT_EQ(controls->source_rate.load(), 44100u);
    EXPECT_FALSE(controls->has_instruments.load());
    EXPECT_EQ(player.source_rate(), 44100u);
}

TEST(Player, AnUnusableDeviceFailsTheLoad) {
    Controls controls = Controls::create();
    // With this test device the load fails with the device's error, and nothing is left loaded.
    Player player(controls, test::kIntegerOnlyDevice);
    Material m;
    m.original.samples = tone(100, 440, 0.1f);
    m.original.sample_rate = 48000;
    auto loaded = player.load_source(std::move(m));
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().text(),
              "the audio device: this device offers no stereo output this build can drive (the "
              "library is 48000 Hz)");
    EXPECT_FALSE(player.loaded());
}

TEST(Player, OriginalFallsBackToTheSongFolder) {
    const test::TempDir folder_dir("original");
    const fs::path& folder = folder_dir.path();
    write_original(folder / "original.flac", 0.25);
    Controls controls = Controls::create();
    Player player(controls);
    // `gone.mp3` does not exist, so the load falls back to `original.flac` in the folder: 0.25 s
    // at 44100 Hz is 11025 frames.
    ASSERT_TRUE(player.load_original(folder / "gone.mp3", folder).has_value());
    EXPECT_EQ(controls->source_rate.load(), 44100u);
    EXPECT_EQ(controls->length.load(), 11025u);

    // When neither the given file nor a folder original exists, the error names the given path;
    // with no path at all it names the folder.
    auto missing = player.load_original(fs::path("/nowhere/song.mp3"), folder / "empty");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().text(), "the original file is missing: /nowhere/song.mp3");
    EXPECT_EQ(player.load_original(std::nullopt, folder / "empty").error().text(),
              "the original file is missing: " + (folder / "empty").string());
}

// An original is measured for its loudness while it decodes: the loudness and the waveform are
// those of the decoded file measured afterwards, to the bit, whatever the format.
TEST(Player, OriginalMeasuredWhileDecodingAsAfterwards) {
    const test::TempDir folder_dir("original-measured");
    const fs::path& folder = folder_dir.path();
    const fs::path wav = folder / "source.wav";
    // Nine seconds of modulated pink noise followed by three seconds of silence, so the loudness
    // gating also meets silent blocks.
    const std::string make = "sox -R -q -n -r 44100 -c 2 '" + wav.string() +
                             "' synth 9 pinknoise synth 9 sine amod 0.5 vol 0.4 pad 0 3";
    ASSERT_EQ(std::system(make.c_str()), 0);
    const std::string ff = "ffmpeg -nostdin -v error -y -i '" + wav.string() + "' ";
    const std::vector<fs::path> files = {folder / "song.mp3", folder / "song.flac",
                                         folder / "song.opus", folder / "song.webm", wav};
    ASSERT_EQ(std::system((ff + "-c:a libmp3lame '" + files[0].string() + "'").c_str()), 0);
    ASSERT_EQ(std::system((ff + "-c:a flac '" + files[1].string() + "'").c_str()), 0);
    ASSERT_EQ(std::system((ff + "-c:a libopus '" + files[2].string() + "'").c_str()), 0);
    ASSERT_EQ(std::system((ff + "-c:a libopus '" + files[3].string() + "'").c_str()), 0);
    Controls controls = Controls::create();
    Player player(controls);
    // Each format loads in turn through the same player, and each load's measurement is checked
    // against decoding the file again.
    for (const fs::path& file : files) {
        ASSERT_TRUE(player.load_original(file, std::nullopt).has_value()) << file;
        auto decoded = audio::import::decode_file(file);
        ASSERT_TRUE(decoded) << decoded.error().text();
        const float* track = decoded->samples.data();
        // One pointer to the interleaved decoded track, the same shape the stem measurements take.
        const std::span<const float* const> tracks(&track, 1);
        ASSERT_TRUE(player.waveform());
        EXPECT_EQ(*player.waveform(), waveform_of(decoded->frames(), tracks)) << file;
        const auto loudness = loudness_of(decoded->frames(), decoded->sample_rate, tracks);
        ASSERT_TRUE(loudness && player.loudness()) << file;
        EXPECT_EQ(std::memcmp(&player.loudness()->lufs, &loudness->lufs, sizeof(double)), 0)
            << file << ": " << player.loudness()->lufs << " against " << loudness->lufs;
        EXPECT_EQ(player.loudness()->sample_peak, loudness->sample_peak) << file;
    }
}

// Stem subfolders come before a complete flat set in the song folder, incomplete sets are skipped,
// and `htdemucs_6s` wins over other subfolders.
TEST(StemFolder, SearchOrder) {
    const test::TempDir song_dir("search");
    const fs::path& song = song_dir.path();
    write_stems(song, 4800);
    EXPECT_EQ(find_stem_folder(song), song);
    write_stems(song / "stems" / "b", 4800, 5);  // incomplete
    write_stems(song / "stems" / "c", 4800);
    write_stems(song / "stems" / "a", 4800, 5);
    EXPECT_EQ(find_stem_folder(song), song / "stems" / "c");
    write_stems(song / "stems" / "htdemucs_6s", 4800);
    EXPECT_EQ(find_stem_folder(song), song / "stems" / "htdemucs_6s");
    EXPECT_EQ(find_stem_folder(song / "nothing"), std::nullopt);
}

// The six stems decode at once and finish in any order; the progress a page polls only rises,
// one step per stem, and reads 6 when the last is done.
TEST(StemFolder, LoadingProgressOnlyRises) {
    const test::TempDir song_dir("progress");
    const fs::path& song = song_dir.path();
    write_stems(song, 960);
    Controls controls = Controls::create();
    Shared& shared = *controls;
    // 300 runs give the six decoders many chances to finish in different orders.
    for (int run = 0; run < 300; ++run) {
        shared.loading_done.store(0);
        std::atomic<bool> finished{false};
        std::vector<std::uint32_t> seen;
        std::thread watcher([&] {
            while (!finished.load()) {
                const std::uint32_t now = shared.loading_done.load();
                // Only changes of value are kept, so `is_sorted` proves the count never went down
                // between polls.
                if (seen.empty() || seen.back() != now) seen.push_back(now);
                std::this_thread::yield();
            }
        });
        auto material = decode_stems(song, &shared);
        finished.store(true);
        watcher.join();
        ASSERT_TRUE(material) << material.error().text();
        ASSERT_EQ(shared.loading_done.load(), 6u) << "run " << run;
        ASSERT_EQ(shared.loading_total.load(), 6u);
        ASSERT_TRUE(std::is_sorted(seen.begin(), seen.end()))
            << "run " << run << ": " << ::testing::PrintToString(seen);
    }
}

// The player thread with its request channel, as start-up runs it.
struct ThreadRig {
    // The controls channel holds one message: the spawned thread sends its `Controls` once, and
    // the constructor blocks in `recv` until it arrives.
    ThreadRig() {
        auto [ctx, crx] = core::channel<Controls>(1);
        auto [rtx, rrx] = core::channel<PlayerCommand>();
        requests = rtx;
        thread = std::thread(spawn_player, std::move(ctx), std::move(rrx),
                             std::string(output::kDefaultDevice));
        controls = *crx.recv();
    }
    ~ThreadRig() {
        // Resetting the rig's sender closes its end of the request channel before `join` waits for
        // the thread.
        requests = core::Sender<PlayerCommand>();
        thread.join();
    }
    // Each request carries its own one-slot reply channel, and the call blocks until the thread
    // answers.
    Result<LoadedFacts, PlayerError> load(Sources s) {
        auto [tx, rx] = core::channel<Result<LoadedFacts, PlayerError>>(1);
        requests.send(PlayerCommand{PlayerCommand::Load{tx, std::move(s)}});
        return *rx.recv();
    }
    std::optional<LoadedFacts> facts() {
        auto [tx, rx] = core::channel<std::optional<LoadedFacts>>(1);
        requests.send(PlayerCommand{PlayerCommand::Facts{tx}});
        return *rx.recv();
    }

    core::Sender<PlayerCommand> requests;
    std::thread thread;
    std::optional<Controls> controls;
};

class PlayerThread : public ::testing::Test {
  protected:
    // Points the diagnostic log at a temporary file once for the suite; the statics keep the
    // directory alive for the whole run.
    static void SetUpTestSuite() {
        static const test::TempDir log_dir("log");
        static const fs::path log = log_dir / "crash.log";
        core::set_diario(log);
    }
};

TEST_F(PlayerThread, LoadsStemsFromTheFolderThenAnswersFacts) {
    const test::TempDir song_dir("stems");
    const fs::path& song = song_dir.path();
    write_stems(song / "stems" / "htdemucs_6s", 9600);
    write_stems(song, 4800);
    ThreadRig rig;
    EXPECT_EQ(rig.facts(), std::nullopt);
    // The stems load, so the missing original is never needed; false is the player-mode field.
    auto facts = rig.load({song, song / "missing.mp3", false});
    ASSERT_TRUE(facts.has_value()) << facts.error().text();
    EXPECT_EQ(facts->frames, 9600u);  // the htdemucs_6s set, not the flat one
    EXPECT_EQ(facts->sample_rate, 48000u);
    // 9600 frames at 48000 Hz is 0.2 s.
    EXPECT_DOUBLE_EQ(facts->duration_seconds, 0.2);
    EXPECT_EQ(facts->waveform.size(), 1000u);
    EXPECT_TRUE((*rig.controls)->has_instruments.load());
    // Both loading counters are back to 0 once the load completes.
    EXPECT_EQ((*rig.controls)->loading_total.load(), 0u);
    EXPECT_EQ((*rig.controls)->loading_done.load(), 0u);
    auto again = rig.facts();
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->frames, facts->frames);
    EXPECT_EQ(again->waveform, facts->waveform);
    // Close gets no reply, but the `facts` request after it is queued behind it and so sees the
    // song closed.
    rig.requests.send(PlayerCommand{PlayerCommand::Close{}});
    EXPECT_EQ(rig.facts(), std::nullopt);
    EXPECT_EQ((*rig.controls)->length.load(), 0u);
}

TEST_F(PlayerThread, UnequalStemsFallBackToTheOriginal) {
    const test::TempDir song_dir("unequal");
    const fs::path& song = song_dir.path();
    write_stems(song, 4800);
    // A piano stem half as long makes the set unusable, so the load falls back to `take.wav` at
    // 44100 Hz.
    write_stem(song, Instrument::Piano, 2400);
    write_original(song / "take.wav", 0.1);
    ThreadRig rig;
    auto facts = rig.load({song, song / "take.wav", false});
    ASSERT_TRUE(facts.has_value()) << facts.error().text();
    EXPECT_EQ(facts->sample_rate, 44100u);
    EXPECT_FALSE((*rig.controls)->has_instruments.load());

    // With the original gone too, the stem problem is what the log tells.
    fs::remove(song / "take.wav");
    (*rig.controls)->gains[0].store(0.25f);
    (*rig.controls)->mute[5].store(true);
    // With both sources failing, the kind is Loading from the stems rather than MissingOriginal;
    // length and playing reset, while the gain and mute set above survive.
    auto failed = rig.load({song, song / "take.wav", false});
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind, PlayerError::Kind::Loading);
    EXPECT_EQ(failed.error().text(),
              "loading the song: the instruments have different lengths: [4800, 4800, 4800, 4800, "
              "2400, 4800]");
    EXPECT_EQ((*rig.controls)->length.load(), 0u);
    EXPECT_FALSE((*rig.controls)->playing.load());
    EXPECT_EQ((*rig.controls)->gains[0].load(), 0.25f);
    EXPECT_TRUE((*rig.controls)->mute[5].load());
}

TEST_F(PlayerThread, ASongNeverSeparatedIgnoresWhatLiesInTheInstrumentsFolder) {
    // Stray stems and an original.flac in the instruments directory itself belong to no song.
    const test::TempDir instruments_dir("strays");
    const fs::path& instruments = instruments_dir.path();
    write_stems(instruments, 4800);
    write_original(instruments / "original.flac", 0.1);
    write_original(instruments / "song" / "take.wav", 0.2);
    ThreadRig rig;
    // With the fourth field false, the stems and `original.flac` lying in the folder are ignored:
    // 0.2 s at 44100 Hz is the 8820 frames of `take.wav`.
    auto facts = rig.load({instruments, instruments / "song" / "take.wav", false, false});
    ASSERT_TRUE(facts.has_value()) << facts.error().text();
    EXPECT_EQ(facts->frames, 8820u);  // the recording, not the strays
    EXPECT_FALSE((*rig.controls)->has_instruments.load());

    // Without stems a missing original is the same fault in both modes.
    fs::remove(instruments / "song" / "take.wav");
    for (bool player_mode : {false, true}) {
        auto failed =
            rig.load({instruments, instruments / "song" / "take.wav", player_mode, false});
        ASSERT_FALSE(failed.has_value());
        EXPECT_EQ(failed.error().kind, PlayerError::Kind::MissingOriginal)
            << "player mode " << player_mode;
        EXPECT_EQ(failed.error().detail, (instruments / "song" / "take.wav").string());
    }
}

TEST_F(PlayerThread, AFolderWithoutStemsAndNoOriginalIsOriginalMissingInTheMixer) {
    const test::TempDir song_dir("stemless");
    const fs::path& song = song_dir.path();
    // A single stem is no set, so the load turns to the original, which is missing, and the detail
    // names the given path.
    write_stem(song, Instrument::Vocals, 4800);  // one stem is not a set
    ThreadRig rig;
    auto failed = rig.load({song, song / "gone.flac", false});
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind, PlayerError::Kind::MissingOriginal);
    EXPECT_EQ(failed.error().detail, (song / "gone.flac").string());
}

TEST_F(PlayerThread, PlayerModeWithoutOriginalIsOriginalMissing) {
    const test::TempDir song_dir("mode");
    const fs::path& song = song_dir.path();
    write_stems(song, 4800);
    ThreadRig rig;
    // Player mode asks for the original even though a complete stem set is present.
    auto failed = rig.load({song, song / "gone.flac", true});
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind, PlayerError::Kind::MissingOriginal);
    EXPECT_EQ(failed.error().detail, (song / "gone.flac").string());
}

TEST_F(PlayerThread, UnreadableStemFallsBackOrFails) {
    const test::TempDir song_dir("corrupt");
    const fs::path& song = song_dir.path();
    write_stems(song, 4800);
    // `bass.opus` becomes plain text, so its decode fails; with no original to fall back on, the
    // error starts with the stem's name.
    std::ofstream(song / "bass.opus") << "not an ogg file";
    ThreadRig rig;
    auto failed = rig.load({song, std::nullopt, false});
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind, PlayerError::Kind::Loading);
    EXPECT_EQ(failed.error().text().rfind("loading the song: bass: ", 0), 0u)
        << failed.error().text();
}

}  // namespace
}  // namespace sonterra::player
