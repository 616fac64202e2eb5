/*
 * Transport commands: play, pause and resume flip the shared playing flag, and close_song asks the
 * player thread to close the song. Seek, loop marks, speed and count-in cancel write cells in the
 * shared controls that the audio callback reads. Changes to playing state and position are also
 * passed to the system through avisar_sistema. play, pause and resume are registered on their own
 * as Inline commands; the rest are Sync.
 */
#include <limits>

#include "app/app.h"
#include "app/commands/errors.h"
#include "app/commands/table.h"
#include "app/media/media.h"
#include "core/numeric.h"

namespace sonterra::app {

namespace {

Outcome play(const Call& call) {
    player::Shared& shared = *call.app.controls;
    // A count-in is requested only when it is armed and a tempo grid exists.
    if (shared.countin_armed.load() && shared.has_grid()) {
        // A stored count of 0 bars still requests one bar.
        const std::uint32_t bars = shared.count_in_bars.load();
        shared.countin_request.store(bars == 0 ? 1 : bars);  // before the playing flag
    }
    shared.playing.store(true);
    avisar_sistema(call.app, {media::Update::Playing{true}});
    return Json(nullptr);
}

Outcome pause(const Call& call) {
    call.app.controls->playing.store(false);
    avisar_sistema(call.app, {media::Update::Playing{false}});
    return Json(nullptr);
}

// Unlike play, resume never requests a count-in.
Outcome resume(const Call& call) {
    call.app.controls->playing.store(true);
    avisar_sistema(call.app, {media::Update::Playing{true}});
    return Json(nullptr);
}

Outcome close_song(const Call& call) {
    auto player = call.app.player.lock();
    if (!player) return fail(std::string(code::kPlayerGone));
    if (!(*player)->send(player::PlayerCommand{player::PlayerCommand::Close{}})) {
        return fail(std::string(code::kPlayerGone));
    }
    // The player guard is released after the send succeeds and before the system is told of the
    // stop.
    player->release();
    avisar_sistema(call.app, {media::Update::Stopped{}});
    return Json(nullptr);
}

// The request before the position, so that the callback that takes the request also sees
// where the page was told the song stands.
void move_to(player::Shared& shared, std::uint64_t frame) {
    // A frame past what the request cell holds would read as "no request": the furthest
    // request the cell can carry still lands on the end once the callback clamps it.
    const auto furthest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // For example, a frame of 2^64−1 is stored as 2^63−1.
    shared.seek_request.store(static_cast<std::int64_t>(std::min(frame, furthest)));
    // The position is set at once, so a poll right after the seek reports the new place.
    shared.position.store(frame);
}

// Clients hear of the jump as well as of the state.
void tell_moved(App& app) {
    avisar_sistema(app, {media::Update::Playing{app.controls->playing.load(), true}});
}

Outcome back_to_zero(const Call& call) {
    move_to(*call.app.controls, 0);
    tell_moved(call.app);
    return Json(nullptr);
}

Outcome seek(const Call& call) {
    // non_negative rejects negative frames; a frame past the end is passed on as it is.
    auto frame = call.args.non_negative("frame");
    if (!frame) return fail(frame.error());
    move_to(*call.app.controls, *frame);
    tell_moved(call.app);
    return Json(nullptr);
}

Outcome set_speed(const Call& call) {
    auto speed = call.args.number32("speed");
    if (!speed) return fail(speed.error());
    // Speed is kept between 0.5 and 1.0, so playback can slow to half speed but never go faster
    // than normal.
    call.app.controls->speed.store(core::clamp_f32(*speed, 0.5f, 1.0f, 1.0f));
    return Json(nullptr);
}

Outcome cancel_count_in(const Call& call) {
    // This only raises the cancel flag; nothing else changes here.
    call.app.controls->countin_cancel.store(true);
    return Json(nullptr);
}

void update_loop_switch(player::Shared& shared) {
    const std::uint64_t a = shared.loop_a.load();
    const std::uint64_t b = shared.loop_b.load();
    // The loop runs only when A comes before B and B lies within the song; for example, A=1000 and
    // B=500 turn it off until B is marked later than A.
    shared.loop_on.store(a < b && b <= shared.length.load());
}

Outcome mark_loop_a(const Call& call) {
    player::Shared& shared = *call.app.controls;
    // Each mark takes the reported position and checks the switch again against the other mark as
    // it stands.
    shared.loop_a.store(shared.position.load());
    update_loop_switch(shared);
    return Json(nullptr);
}

Outcome mark_loop_b(const Call& call) {
    player::Shared& shared = *call.app.controls;
    shared.loop_b.store(shared.position.load());
    update_loop_switch(shared);
    return Json(nullptr);
}

Outcome clear_loop(const Call& call) {
    // Only the switch is lowered; the A and B marks stay, so marking either point again can turn
    // the loop back on.
    call.app.controls->loop_on.store(false);
    return Json(nullptr);
}

}  // namespace

// These are registered apart from the other transport commands, and as Inline.
void add_play_commands(std::vector<Command>& table) {
    table.push_back({"play", Kind::Inline, play});
    table.push_back({"pause", Kind::Inline, pause});
    table.push_back({"resume", Kind::Inline, resume});
}

void add_transport_commands(std::vector<Command>& table) {
    table.push_back({"close_song", Kind::Sync, close_song});
    table.push_back({"back_to_zero", Kind::Sync, back_to_zero});
    table.push_back({"seek", Kind::Sync, seek});
    table.push_back({"set_speed", Kind::Sync, set_speed});
    table.push_back({"cancel_count_in", Kind::Sync, cancel_count_in});
    table.push_back({"mark_loop_a", Kind::Sync, mark_loop_a});
    table.push_back({"mark_loop_b", Kind::Sync, mark_loop_b});
    table.push_back({"clear_loop", Kind::Sync, clear_loop});
}

}  // namespace sonterra::app
