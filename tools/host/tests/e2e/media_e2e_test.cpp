// The media controls as the desktop sees them: playerctl and gdbus, on the session bus the
// test runs under, against the host's own set-up.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "host_rig.h"
#include "support/alsa_test_env.h"
#include "support/child_process.h"

namespace sonterra::host::e2e {
namespace {

using Clock = std::chrono::steady_clock;

std::string output_of(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buf[4096];
        std::size_t n = 0;
        while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
        ::pclose(pipe);
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

std::string playerctl(const std::string& args) {
    return output_of("playerctl -p sonterra " + args + " 2>&1");
}

// Title, artist and length as playerctl shows them ("" for what is not there).
std::string track() {
    return playerctl("metadata --format '{{xesam:title}}|{{xesam:artist}}|{{mpris:length}}'");
}

std::string property(const std::string& interface, const std::string& name) {
    return output_of(
        "gdbus call --session --dest org.mpris.MediaPlayer2.sonterra --object-path "
        "/org/mpris/MediaPlayer2 --method org.freedesktop.DBus.Properties.Get " +
        interface + " " + name + " 2>&1");
}

// A host whose media controls are on the bus.
struct MediaHost {
    explicit MediaHost(const Sandbox& sandbox) : host(sandbox) {
        EXPECT_TRUE(host.listening());
        EXPECT_TRUE(wait_until([] { return playerctl("status") == "Stopped"; }, 20s))
            << playerctl("status");
    }
    std::int64_t add(const fs::path& folder) {
        EXPECT_GT(host.ok("open_folder", {{"folder", folder.string()}}).get<int>(), 0);
        return host.ok("playlist")["items"].back()["id"].get<std::int64_t>();
    }
    Json load(std::int64_t id) { return host.ok("load_song", {{"id", id}, {"pedido", ++pedido}}); }

    Host host;
    int pedido = 0;
};

TEST(MediaE2E, TheServiceShowsWhatItIs) {
    Sandbox sandbox;
    MediaHost media(sandbox);
    const std::string root = "org.mpris.MediaPlayer2";
    const std::string player = "org.mpris.MediaPlayer2.Player";
    EXPECT_EQ(property(root, "Identity"), "(<'Sonterra'>,)");
    EXPECT_EQ(property(root, "DesktopEntry"), "(<'com.sonterra.Sonterra'>,)");
    EXPECT_EQ(property(root, "CanRaise"), "(<true>,)");
    for (const char* no : {"CanQuit", "HasTrackList"}) {
        EXPECT_EQ(property(root, no), "(<false>,)") << no;
    }
    EXPECT_EQ(property(root, "SupportedUriSchemes"), "(<@as []>,)");
    EXPECT_EQ(property(root, "SupportedMimeTypes"), "(<@as []>,)");
    for (const char* yes : {"CanPlay", "CanPause", "CanGoNext", "CanGoPrevious", "CanControl"}) {
        EXPECT_EQ(property(player, yes), "(<true>,)") << yes;
    }
    EXPECT_EQ(property(player, "CanSeek"), "(<false>,)");
    EXPECT_EQ(property(player, "PlaybackStatus"), "(<'Stopped'>,)");
    EXPECT_EQ(property(player, "Metadata"), "(<@a{sv} {}>,)");
}

// (A song of no length, which no real file gives, is the media updates' unit test.)
TEST(MediaE2E, ALoadedSongIsPublishedWithWhatItHas) {
    Sandbox sandbox;
    sox_tone(sandbox / "a" / "Ana Lima - Sunrise.wav", 2.5, 440);
    sox_tone(sandbox / "b" / "Alpha.wav", 1.0, 440);
    MediaHost media(sandbox);

    const std::int64_t sunrise = media.add(sandbox / "a");
    media.load(sunrise);
    EXPECT_TRUE(wait_until([] { return track() == "Sunrise|Ana Lima|2500000"; }, 5s)) << track();
    const std::string first_id = playerctl("metadata mpris:trackid");
    EXPECT_NE(first_id.find("/org/sonterra/"), std::string::npos) << first_id;

    media.load(media.add(sandbox / "b"));
    EXPECT_TRUE(wait_until([] { return track() == "Alpha||1000000"; }, 5s)) << track();
    EXPECT_NE(playerctl("metadata mpris:trackid"), first_id);  // one path per loaded song
}

TEST(MediaSoundE2E, TheKeysActOnThePlayerAndThePageHearsNextAndPrevious) {
    sonterra::test::PulseNullSink sink;
    ASSERT_TRUE(sink.running()) << sink.failure();
    Sandbox sandbox;
    sox_tone(sandbox / "music" / "Beat.wav", 4.0, 440);
    MediaHost media(sandbox);
    Host& host = media.host;
    const std::int64_t id = media.add(sandbox / "music");
    ASSERT_EQ(host.ok("set_tempo", {{"id", id}, {"bpm", 120.0}, {"firstBeat", 0.0}}), nullptr);
    ASSERT_EQ(host.ok("set_count_in_armed", {{"on", true}}), nullptr);
    media.load(id);
    ASSERT_EQ(host.ok("player_state")["has_grid"], true);

    // Paused: play-pause starts it at once, with no count-in although one is armed.
    EXPECT_EQ(playerctl("play-pause"), "");
    Json state = host.ok("player_state");
    EXPECT_EQ(state["playing"], true);
    EXPECT_EQ(state["countin_running"], false);
    EXPECT_EQ(state["countin_left"], 0);
    EXPECT_EQ(playerctl("status"), "Playing");

    // Stop: not playing, back at the start, still loaded.
    EXPECT_EQ(playerctl("stop"), "");
    state = host.ok("player_state");
    EXPECT_EQ(state["playing"], false);
    EXPECT_EQ(state["position"], 0);
    EXPECT_EQ(state["loaded"], true);
    EXPECT_EQ(playerctl("status"), "Stopped");

    // Next and previous go to the page and change nothing here.
    ASSERT_EQ(host.ok("seek", {{"frame", 44100}}), nullptr);
    const Json before = host.ok("player_state");
    EventStream events(host.port());
    EXPECT_EQ(playerctl("next"), "");
    EXPECT_EQ(playerctl("previous"), "");
    EXPECT_EQ(events.wait_for(2),
              (std::vector<Event>{{"tecla-midia", "next"}, {"tecla-midia", "previous"}}));
    EXPECT_EQ(host.ok("player_state"), before);
    EXPECT_EQ(playerctl("status"), "Paused");
}

// What the commands publish, seen by a monitor on the bus: the pause at once, a seek as a
// Seeked signal. Songs play in real time here, so that they are still playing when asked.
TEST(MediaSoundE2E, TheCommandsPublishAtOnce) {
    sonterra::test::PulseNullSink sink;
    ASSERT_TRUE(sink.running()) << sink.failure();
    Sandbox sandbox;
    sox_tone(sandbox / "music" / "Long.wav", 30.0, 440);
    MediaHost media(sandbox);
    Host& host = media.host;
    media.load(media.add(sandbox / "music"));
    ASSERT_EQ(host.ok("play"), nullptr);
    ASSERT_TRUE(wait_until([] { return playerctl("status") == "Playing"; }, 5s));

    auto monitor = platform::test::Child::spawn({"stdbuf", "-oL", "gdbus", "monitor", "--session",
                                                 "--dest", "org.mpris.MediaPlayer2.sonterra"});
    const auto next_signal = [&](std::string_view containing) {
        while (auto line = monitor.read_line(5s)) {
            if (line->find(containing) != std::string::npos) return *line;
        }
        return std::string();
    };
    // Listening once it has found who owns the name.
    ASSERT_NE(next_signal("is owned by"), "");

    // The page's pause and the desktop's key alike: the new state goes out at once, not at
    // the next refresh.
    ASSERT_EQ(host.ok("pause"), nullptr);
    auto asked = Clock::now();
    std::string status = next_signal("PlaybackStatus");
    EXPECT_LT(Clock::now() - asked, 100ms);
    EXPECT_NE(status.find("'Paused'"), std::string::npos) << status;
    EXPECT_EQ(playerctl("play"), "");
    EXPECT_NE(next_signal("PlaybackStatus").find("'Playing'"), std::string::npos);
    EXPECT_EQ(playerctl("pause"), "");
    asked = Clock::now();
    status = next_signal("PlaybackStatus");
    EXPECT_LT(Clock::now() - asked, 100ms);
    EXPECT_NE(status.find("'Paused'"), std::string::npos) << status;

    ASSERT_EQ(host.ok("seek", {{"frame", 10 * 44100}}), nullptr);
    const std::string seeked = next_signal("Seeked");
    EXPECT_NE(seeked.find("(int64 10000000,)"), std::string::npos) << seeked;
    EXPECT_EQ(playerctl("position"), "10.000000");
    ASSERT_EQ(host.ok("back_to_zero"), nullptr);
    EXPECT_NE(next_signal("Seeked").find("(int64 0,)"), std::string::npos);

    ASSERT_EQ(host.ok("close_song"), nullptr);
    EXPECT_NE(next_signal("PlaybackStatus").find("'Stopped'"), std::string::npos);
}

// The desktop is shown the state the player is in when no command says so: a song that played
// to its end by itself has stopped, and a load that failed left nothing loaded, not even the song
// before it. Nobody asks for player_state meanwhile, as with a window that is not drawn.
TEST(MediaSoundE2E, TheEndOfASongAndAFailedLoadAreShownAsTheyAre) {
    sonterra::test::PulseNullSink sink;
    ASSERT_TRUE(sink.running()) << sink.failure();
    Sandbox sandbox;
    sox_tone(sandbox / "short" / "Short.wav", 1.0, 440);
    sox_tone(sandbox / "long" / "Long.wav", 30.0, 440);
    sox_tone(sandbox / "gone" / "Gone.wav", 2.0, 440);
    MediaHost media(sandbox);
    Host& host = media.host;
    const std::string player = "org.mpris.MediaPlayer2.Player";

    media.load(media.add(sandbox / "short"));
    ASSERT_EQ(host.ok("play"), nullptr);
    ASSERT_TRUE(wait_until([] { return playerctl("status") == "Playing"; }, 5s));
    EXPECT_TRUE(wait_until([] { return playerctl("status") == "Stopped"; }, 10s))
        << playerctl("status");
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(playerctl("status"), "Stopped");
    EXPECT_EQ(track(), "Short||1000000");  // still loaded
    // The page's report of the end is its own, and still there for it.
    EXPECT_EQ(host.ok("player_state")["ended"], true);

    const std::int64_t gone = media.add(sandbox / "gone");
    fs::remove(sandbox / "gone" / "Gone.wav");
    media.load(media.add(sandbox / "long"));
    ASSERT_EQ(host.ok("play"), nullptr);
    ASSERT_TRUE(wait_until([] { return playerctl("status") == "Playing"; }, 5s));
    ASSERT_EQ(track(), "Long||30000000");
    EXPECT_EQ(host.err("load_song", {{"id", gone}, {"pedido", ++media.pedido}}),
              "original-missing");
    EXPECT_EQ(host.ok("player_state")["loaded"], false);
    EXPECT_TRUE(wait_until([] { return playerctl("status") == "Stopped"; }, 5s))
        << playerctl("status");
    EXPECT_TRUE(wait_until([&] { return property(player, "Metadata") == "(<@a{sv} {}>,)"; }, 5s))
        << property(player, "Metadata");
}

TEST(MediaSoundE2E, ThePositionMovesWhilePlayingAndStaysWhilePaused) {
    sonterra::test::PulseNullSink sink;
    ASSERT_TRUE(sink.running()) << sink.failure();
    Sandbox sandbox;
    sox_tone(sandbox / "music" / "Long.wav", 30.0, 440);
    MediaHost media(sandbox);
    Host& host = media.host;
    media.load(media.add(sandbox / "music"));
    ASSERT_EQ(host.ok("resume"), nullptr);
    const auto position = [] { return std::stod("0" + playerctl("position")); };
    // The sound server may take a moment to start taking samples: the first buffer counts as
    // played before it does, so wait until the song is well under way.
    ASSERT_TRUE(wait_until([&] { return position() > 0.25; }, 10s));
    const double a = position();
    std::this_thread::sleep_for(1500ms);
    const double b = position();
    EXPECT_GT(b, a);
    EXPECT_LT(b, a + 10.0);  // real time, not as fast as the machine can go

    ASSERT_EQ(host.ok("pause"), nullptr);
    // What the device held when the song paused is heard first (its buffer: at most half a
    // second), and the position follows it; then it stays.
    std::this_thread::sleep_for(1000ms);
    const double c = position();
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(position(), c);
    EXPECT_EQ(playerctl("status"), "Paused");
}

TEST(MediaE2E, WithoutASessionBusTheProgramWorksAndSaysSoOnce) {
    Sandbox sandbox;
    sox_tone(sandbox / "music" / "Tone.wav", 2.0, 440);
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::string saved = bus != nullptr ? bus : "";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (sandbox / "no-bus").string()).c_str(), 1);
    Host host(sandbox);
    if (!saved.empty()) ::setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
    ASSERT_TRUE(host.listening());

    ASSERT_EQ(host.ok("open_folder", {{"folder", (sandbox / "music").string()}}), 1);
    const std::int64_t id = host.ok("playlist")["items"][0]["id"];
    EXPECT_EQ(host.ok("load_song", {{"id", id}, {"pedido", 1}})["title"], "Tone");
    for (const char* command : {"play", "pause", "resume", "back_to_zero", "close_song"}) {
        EXPECT_EQ(host.ok(command), nullptr) << command;
    }
    EXPECT_EQ(host.ok("seek", {{"frame", 100}}), nullptr);
    EXPECT_EQ(playerctl("status"), "No players found");

    const std::string log = sandbox.crash_log();
    const std::string line = "não deu para atender as teclas de mídia: ";
    const auto at = log.find(line);
    EXPECT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.find(line, at + 1), std::string::npos) << log;
}

}  // namespace
}  // namespace sonterra::host::e2e
