// Stem separation through the host, with a test graph as the model: the queue, the stems it
// writes, their disk space, the mixer afterwards, no model, and recovery after a crash.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <numeric>
#include <set>
#include <thread>

#include "audio/opus_file.h"
#include "audio/song.h"
#include "core/instrument.h"
#include "host_rig.h"
#include "support/song_fixtures.h"

namespace sonterra::host::e2e {
namespace {

using core::Instrument;

// The test graph gives source s the mix times s + 1; the sources come in the order drums,
// bass, other, vocals, guitar, piano. So, in instrument order:
constexpr double kFactor[6] = {4, 1, 2, 5, 6, 3};

double rms(const std::vector<float>& samples) {
    double sum = 0;
    for (float x : samples) sum += static_cast<double>(x) * x;
    return std::sqrt(sum / static_cast<double>(samples.size()));
}

// Every entry of the instruments directory, by name.
std::set<std::string> entries(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) names.insert(e.path().filename());
    return names;
}

Json status_when(Host& host, const std::function<bool(const Json&)>& done,
                 std::chrono::milliseconds limit = 60s) {
    Json status;
    wait_until(
        [&] {
            status = host.ok("separation_status");
            return status.is_object() && done(status);
        },
        limit);
    return status;
}

TEST(SeparationE2E, AQueuedSongBecomesReadyAndPlaysInTheMixer) {
    Sandbox sandbox;
    install_test_model(sandbox);
    // Five seconds at 44.1 kHz, quiet enough that six times the mix does not clip.
    sox_tone(sandbox / "music" / "Band - Intro.wav", 5.0, 330, 44100, 0.1);
    Host host(sandbox);
    ASSERT_TRUE(host.listening());
    ASSERT_EQ(host.ok("open_folder", {{"folder", (sandbox / "music").string()}}), 1);
    const std::int64_t id = host.ok("playlist")["items"][0]["id"];
    EXPECT_EQ(host.ok("separation_status"), Json::parse(R"({"running":{"song_id":null,
        "stage":null,"fraction":0.0,"engine_error":null,"last_finished":null},"queued":0,
        "queued_ids":[],"failed":[]})"));

    // Whenever the song's folder is there, it is whole.
    std::atomic<bool> watching = true;
    std::atomic<int> half_written = 0;
    std::thread watcher([&] {
        const fs::path folder = sandbox.instruments() / "Band - Intro";
        while (watching) {
            std::error_code ec;
            if (fs::exists(folder, ec) && !audio::Song::locate(folder)) ++half_written;
            std::this_thread::sleep_for(1ms);
        }
    });
    ASSERT_EQ(host.ok("enqueue_separation", {{"id", id}}), true);
    std::vector<std::string> stages;
    const Json done = status_when(host, [&](const Json& s) {
        if (s["running"]["stage"].is_string() &&
            (stages.empty() || stages.back() != s["running"]["stage"])) {
            stages.push_back(s["running"]["stage"]);
        }
        return s["running"]["last_finished"] == id;
    });
    watching = false;
    watcher.join();
    EXPECT_EQ(half_written, 0);
    EXPECT_EQ(done,
              Json::parse(R"({"running":{"song_id":null,"stage":null,"fraction":0.0,
        "engine_error":null,"last_finished":)" +
                          std::to_string(id) + R"(},"queued":0,"queued_ids":[],"failed":[]})"));
    // The stages seen come in their order.
    EXPECT_FALSE(stages.empty());
    const std::vector<std::string> order = {"decoding", "separating", "writing"};
    auto at = order.begin();
    for (const std::string& stage : stages) {
        at = std::find(at, order.end(), stage);
        EXPECT_NE(at, order.end()) << "stage " << stage << " out of order";
    }

    // One folder, no staging left; six stems that opusinfo accepts, of the expected length,
    // each the mix times its source's factor.
    EXPECT_EQ(entries(sandbox.instruments()), std::set<std::string>{"Band - Intro"});
    const fs::path folder = sandbox.instruments() / "Band - Intro";
    std::uint64_t bytes = 0;
    double drums = 0;
    std::vector<double> levels;
    for (Instrument i : Instrument::ALL) {
        const fs::path stem = folder / audio::stem_file_name(i);
        SCOPED_TRACE(stem);
        bytes += fs::file_size(stem);
        EXPECT_EQ(run("opusinfo '" + stem.string() + "' > /dev/null 2>&1"), 0);
        auto decoded = audio::opus_file::decode_file(stem);
        ASSERT_TRUE(decoded.has_value()) << decoded.error().text();
        EXPECT_EQ(decoded->frames(), 5u * 48000);
        // The middle, away from the ends where the window fades.
        const std::vector<float> middle(decoded->samples.begin() + 48000 * 2,
                                        decoded->samples.begin() + 48000 * 8);
        levels.push_back(rms(middle));
        if (i.key() == "drums") drums = levels.back();
    }
    EXPECT_EQ(entries(folder).size(), 6u);
    ASSERT_GT(drums, 0.01);
    for (Instrument i : Instrument::ALL) {
        EXPECT_NEAR(levels[i.index()] / drums, kFactor[i.index()], kFactor[i.index()] * 0.03)
            << i.key();
    }

    // The space the stems take is what they take on disk.
    const Json overview = host.ok("settings_overview");
    EXPECT_EQ(overview["space_used"], bytes);
    ASSERT_EQ(overview["sacrifice"].size(), 1u);
    EXPECT_EQ(overview["sacrifice"][0],
              (Json{{"id", id}, {"artist", "Band"}, {"title", "Intro"}, {"bytes", bytes}}));
    EXPECT_EQ(overview["orphans"], Json::array());

    // Already separated: not queued again.
    EXPECT_EQ(host.ok("enqueue_separation", {{"id", id}}), false);
    EXPECT_EQ(host.ok("playlist")["items"][0]["separated"], true);
    EXPECT_EQ(host.ok("playlist")["items"][0]["duration_seconds"], 5.0);

    // The song now plays in the mixer.
    const Json info = host.ok("load_song", {{"id", id}, {"pedido", 1}});
    EXPECT_EQ(info["frames"], 5 * 48000);
    EXPECT_EQ(info["sample_rate"], 48000);
    const Json state = host.ok("player_state");
    EXPECT_EQ(state["has_instruments"], true);
    EXPECT_EQ(state["length"], 5 * 48000);
}

TEST(SeparationE2E, WithoutAModelNothingIsSeparatedUntilOneIsPutInPlace) {
    Sandbox sandbox;
    sox_tone(sandbox / "music" / "Waiting.wav", 2.0, 330, 44100, 0.1);
    Host host(sandbox);
    ASSERT_TRUE(host.listening());
    ASSERT_EQ(host.ok("open_folder", {{"folder", (sandbox / "music").string()}}), 1);
    const std::int64_t id = host.ok("playlist")["items"][0]["id"];
    ASSERT_EQ(host.ok("enqueue_separation", {{"id", id}}), true);
    Json status = status_when(
        host, [](const Json& s) { return s["running"]["engine_error"] == "no-engine"; });
    EXPECT_EQ(status["running"]["engine_error"], "no-engine");
    EXPECT_EQ(status["queued"], 1);
    EXPECT_EQ(status["queued_ids"], Json::array({id}));
    // The log names every folder searched, the model folder and the data directory's first.
    const std::string log = sandbox.crash_log();
    EXPECT_NE(log.find("no-engine: procurei em " + sandbox.models().string() + ", " +
                       (sandbox.data() / "models").string()),
              std::string::npos)
        << log;

    install_test_model(sandbox);
    ASSERT_EQ(host.ok("enqueue_separation", {{"id", id}}), true);
    status = status_when(host, [&](const Json& s) { return s["running"]["last_finished"] == id; });
    EXPECT_EQ(status["running"]["engine_error"], nullptr);
    EXPECT_EQ(status["queued"], 0);
    EXPECT_EQ(status["failed"], Json::array());
    EXPECT_TRUE(audio::Song::locate(sandbox.instruments() / "Waiting"));
}

TEST(SeparationE2E, WhatAKilledHostLeftIsSeparatedOnTheNextStart) {
    Sandbox sandbox;
    install_test_model(sandbox);
    // Long enough to be caught while it is being separated.
    sox_tone(sandbox / "music" / "Band - Long.wav", 60.0, 330, 44100, 0.1);
    const fs::path folder = sandbox.instruments() / "Band - Long";
    std::int64_t id = 0;
    {
        Host host(sandbox);
        ASSERT_TRUE(host.listening());
        ASSERT_EQ(host.ok("open_folder", {{"folder", (sandbox / "music").string()}}), 1);
        id = host.ok("playlist")["items"][0]["id"];
        ASSERT_EQ(host.ok("enqueue_separation", {{"id", id}}), true);
        const Json status = status_when(host, [&](const Json& s) {
            const Json& stage = s["running"]["stage"];
            return s["running"]["song_id"] == id && (stage == "decoding" || stage == "separating");
        });
        ASSERT_EQ(status["running"]["song_id"], id) << status.dump();
        host.kill();
    }
    ASSERT_FALSE(fs::exists(folder)) << "the separation ended before the host was killed";
    // What a host killed while writing leaves: its staging folder, half full.
    const fs::path staging = sandbox.instruments() / ".Band - Long.partial";
    fs::create_directories(staging);
    ASSERT_NO_FATAL_FAILURE(sonterra::test::write_stem(staging, core::Instrument::Vocals,
                                                       sonterra::test::tone(4800, 220, 0.2f)));
    fs::create_directories(sandbox.instruments() / ".partial");

    Host host(sandbox);
    ASSERT_TRUE(host.listening());
    const Json status =
        status_when(host, [&](const Json& s) { return s["running"]["last_finished"] == id; });
    EXPECT_EQ(status["running"]["last_finished"], id) << status.dump();
    EXPECT_EQ(status["queued"], 0);
    EXPECT_EQ(status["failed"], Json::array());
    EXPECT_EQ(entries(sandbox.instruments()), std::set<std::string>{"Band - Long"});
    EXPECT_TRUE(audio::Song::locate(folder));
    EXPECT_EQ(entries(folder).size(), 6u);
    EXPECT_EQ(host.ok("playlist")["items"][0]["separated"], true);
    EXPECT_EQ(host.ok("load_song", {{"id", id}, {"pedido", 1}})["frames"], 60 * 48000);
}

}  // namespace
}  // namespace sonterra::host::e2e
