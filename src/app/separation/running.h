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
    // A song the worker gave up on when the library refused to put it back in the queue (a
    // full disk): queued in truth while its row still says "running". The worker writes that
    // at its next pass; none once written, or once a cancel took the song off the queue. Not
    // part of the record's JSON form.
    std::optional<std::int64_t> requeue_pending;

    friend bool operator==(const Running&, const Running&) = default;
};

using SharedRunning = std::shared_ptr<core::Guarded<Running>>;
// Raised by the commands, lowered only by the worker.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// An empty wake-up message; extra ones are harmless.
struct Wake {};

}  // namespace sonterra::app
