#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "output/audio_output.h"
#include "player/thread.h"
#include "support/app_rig.h"

// The command table over an App whose player channel the real player thread serves, as
// start-up wires them: what the player really does with the page's commands.
namespace sonterra::test {

class LivePlayerRig {
  public:
    // The player thread on the default device; the stem folders are looked for in
    // `instruments`.
    explicit LivePlayerRig(const std::filesystem::path& instruments) {
        auto [ctx, crx] = core::channel<player::Controls>(1);
        auto [rtx, rrx] = core::channel<player::PlayerCommand>();
        thread_ = std::jthread(player::spawn_player, std::move(ctx), std::move(rrx),
                               std::string(output::kDefaultDevice));
        auto controls = crx.recv();
        if (!controls) throw std::runtime_error("the player thread ended without its controls");
        rig_.emplace(RigOptions{.instruments = instruments, .controls = *controls, .player = rtx});
    }

    AppRig& rig() { return *rig_; }

    // Polls player_state until `done` holds or `limit` has passed (the player thread works on
    // its own time); the last report.
    app::Json state_when(const std::function<bool(const app::Json&)>& done,
                         std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        app::Json state = rig_->ok("player_state");
        while (!done(state) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            state = rig_->ok("player_state");
        }
        return state;
    }

  private:
    // Declared first, so ended last: the App holds the last sender, and once it is gone the
    // player thread ends and is joined.
    std::jthread thread_;
    std::optional<AppRig> rig_;
};

}  // namespace sonterra::test
