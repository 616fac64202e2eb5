#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/guarded.h"

// What the separation worker shares with the commands.
namespace sonterra::app {

// The separation progress; locked only for short copies.
struct Running {
    std::optional<std::int64_t> song_id;        // the song under way; none between passes
    std::optional<std::string> stage;           // "decoding", "separating", "writing"
    float fraction = 0.0f;                      // within the stage
    std::optional<std::string> engine_error;    // why the worker cannot work
    std::optional<std::int64_t> last_finished;  // last song that ended ready or failed

    friend bool operator==(const Running&, const Running&) = default;
};

using SharedRunning = std::shared_ptr<core::Guarded<Running>>;
// Raised by the commands, lowered only by the worker.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// An empty wake-up message; extra ones are harmless.
struct Wake {};

}  // namespace sonterra::app
