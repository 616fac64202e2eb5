// What the playback commands tell the media controls, read off the channel the media-controls
// thread would serve; the player thread is the test's own stand-in.

#include "app/media/media.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/app_rig.h"
#include "support/fake_shell.h"

namespace sonterra::app {
namespace {

using media::Update;
using namespace std::chrono_literals;

// The rig with the media channel's receiving end in the test's hands.
struct MediaRig {
    MediaRig() {
        auto [sender, receiver] = core::channel<Update>();
        *rig.app->media.lock_anyway() = std::move(sender);
        updates = std::move(receiver);
    }
    // Serves one load request with `facts`, or the player's error, as the player thread would.
    std::thread answer_load(Result<player::LoadedFacts, player::PlayerError> facts) {
        return std::thread([this, facts = std::move(facts)] {
            auto request = rig.requests.recv();
            ASSERT_TRUE(request.has_value());
            auto* load = std::get_if<player::PlayerCommand::Load>(&request->request);
            ASSERT_NE(load, nullptr);
            load->reply.send(facts);
        });
    }
    std::optional<Update> next() {
        auto update = updates.recv_for(2s);
        if (!update) return std::nullopt;
        return std::move(*update);
    }
    bool nothing_more() { return !updates.try_recv().has_value(); }

    test::AppRig rig;
    core::Receiver<Update> updates;
};

TEST(MediaUpdates, ALoadedSongIsAnnouncedWithItsArtistAndALengthOnlyWhenItHasOne) {
    MediaRig m;
    struct Case {
        const char* title;
        std::optional<std::string> artist;
        double seconds;
        std::optional<double> duration;
    };
    const Case cases[] = {
        {"Sunrise", "Ana Lima", 2.5, 2.5},
        {"Alpha", std::nullopt, 1.0, 1.0},
        {"Silence", "Nobody", 0.0, std::nullopt},
    };
    std::uint64_t pedido = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const auto id =
            m.rig.add_song(std::string("/music/") + c.title + ".wav", c.title, c.artist);
        player::LoadedFacts facts;
        facts.frames = static_cast<std::uint64_t>(c.seconds * 44100);
        facts.sample_rate = 44100;
        facts.duration_seconds = c.seconds;
        std::thread player = m.answer_load(facts);
        m.rig.ok("load_song", {{"id", id}, {"pedido", ++pedido}});
        player.join();
        auto update = m.next();
        ASSERT_TRUE(update.has_value());
        const auto* song = std::get_if<Update::Song>(&update->what);
        ASSERT_NE(song, nullptr);
        EXPECT_EQ(song->title, c.title);
        EXPECT_EQ(song->artist, c.artist);
        EXPECT_EQ(song->duration.has_value(), c.duration.has_value());
        if (song->duration && c.duration) {
            EXPECT_EQ(song->duration->count(), *c.duration);
        }
        EXPECT_TRUE(m.nothing_more());
    }
}

// The player is left empty by a load it could not make: stopped, and no song to show.
TEST(MediaUpdates, AFailedLoadTellsThatNothingIsLoaded) {
    MediaRig m;
    const auto id = m.rig.add_song("/music/Gone.wav", "Gone");
    std::thread player =
        m.answer_load(fail(player::PlayerError{player::PlayerError::Kind::Loading, "broken"}));
    EXPECT_EQ(m.rig.err("load_song", {{"id", id}, {"pedido", 1}}), "load-failed");
    player.join();
    auto update = m.next();
    ASSERT_TRUE(update.has_value());
    const auto* stopped = std::get_if<Update::Stopped>(&update->what);
    ASSERT_NE(stopped, nullptr);
    EXPECT_TRUE(stopped->unloaded);
    EXPECT_TRUE(m.nothing_more());

    // Refused before the player was asked: whatever is loaded stays, and so does what is shown.
    EXPECT_EQ(m.rig.err("load_song", {{"id", 999}, {"pedido", 2}}), "song-missing");
    EXPECT_TRUE(m.nothing_more());
}

TEST(MediaUpdates, TheTransportTellsPlayingPausedMovedAndStopped) {
    MediaRig m;
    struct Step {
        const char* command;
        app::Json args;
        std::optional<std::pair<bool, bool>> playing;  // playing, moved; none: stopped
    };
    const Step steps[] = {
        {"play", app::Json::object(), std::pair{true, false}},
        {"seek", {{"frame", 4410}}, std::pair{true, true}},
        {"pause", app::Json::object(), std::pair{false, false}},
        {"back_to_zero", app::Json::object(), std::pair{false, true}},
        {"resume", app::Json::object(), std::pair{true, false}},
        {"close_song", app::Json::object(), std::nullopt},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.command);
        m.rig.ok(step.command, step.args);
        auto update = m.next();
        ASSERT_TRUE(update.has_value());
        if (step.playing) {
            const auto* playing = std::get_if<Update::Playing>(&update->what);
            ASSERT_NE(playing, nullptr);
            EXPECT_EQ(playing->playing, step.playing->first);
            EXPECT_EQ(playing->moved, step.playing->second);
        } else {
            EXPECT_TRUE(std::holds_alternative<Update::Stopped>(update->what));
        }
        EXPECT_TRUE(m.nothing_more());
    }
    // Commands that do not move the transport say nothing.
    m.rig.ok("set_speed", {{"speed", 0.75}});
    m.rig.ok("mark_loop_a");
    EXPECT_TRUE(m.nothing_more());
}

TEST(MediaUpdates, UpdatesAreDroppedWhenTheThreadIsGoneOrTheSenderPoisoned) {
    MediaRig m;
    test::poison(m.rig.app->media);
    m.rig.ok("pause");
    EXPECT_TRUE(m.nothing_more());

    MediaRig gone;
    gone.updates = core::Receiver<Update>();  // the thread ended
    EXPECT_EQ(gone.rig.ok("play"), nullptr);  // and the command does not mind
    EXPECT_EQ(gone.rig.shared().playing.load(), true);
}

TEST(MediaPosition, ThePublishedPositionIsPositiveAndFiniteOrZero) {
    player::Shared shared;
    const std::tuple<std::uint64_t, std::uint32_t, double> cases[] = {
        {88200, 44100, 2.0}, {0, 44100, 0.0}, {1000, 0, 0.0}, {24000, 48000, 0.5}};
    for (const auto& [frame, rate, seconds] : cases) {
        shared.position.store(frame);
        shared.source_rate.store(rate);
        EXPECT_EQ(media::posicao(shared), seconds) << frame << " at " << rate;
    }
}

// A desktop's media widget asks to see the player: the window comes forward, as for a second
// launch, and nothing of the playback changes.
TEST(MediaRequests, RaiseBringsTheWindowForward) {
    class NoWindow : public test::FakeShell {
      public:
        bool has_main_window() const override { return false; }
    };
    player::Shared shared;
    platform::MediaControls service("sonterra-test", "Sonterra");
    test::FakeShell window;
    NoWindow closed;
    media::atender(platform::MediaRequest::Raise, shared, window, service);
    media::atender(platform::MediaRequest::Raise, shared, closed, service);
    EXPECT_EQ(window.unminimizes.load(), 1);
    EXPECT_EQ(window.shows.load(), 1);
    EXPECT_EQ(window.focuses.load(), 1);
    EXPECT_EQ(closed.shows.load() + closed.focuses.load() + closed.unminimizes.load(), 0);
    EXPECT_FALSE(shared.playing.load());
    EXPECT_TRUE(window.events.empty());
}

}  // namespace
}  // namespace sonterra::app
