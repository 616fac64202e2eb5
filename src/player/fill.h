#pragma once

#include <cstdint>
#include <span>

#include "core/countin.h"
#include "core/metronome.h"
#include "core/source.h"
#include "core/stretch.h"
#include "core/transport.h"
#include "player/hearing.h"
#include "player/resample.h"
#include "player/shared.h"

namespace sonterra::player {

// Everything the audio callback owns besides the source and its cursor. Built by the load
// for one song; never touched by another thread afterwards.
struct CallbackState {
    CallbackState(std::uint32_t source_rate, core::Metronome clicks)
        : stretch(source_rate), metronome(std::move(clicks)) {}

    core::CountIn countin;
    core::Stretch stretch;
    core::Metronome metronome;
    bool was_bypass = true;  // the previous block ran at speed 1
    bool waiting = false;    // the last block waited for material still being decoded
    bool ending = false;     // the song has ended and its last blocks are still to be heard
    Hearing hearing;
};

// Renders one device block (interleaved stereo) from the shared state: takes the requests
// commands left, mixes, stretches, counts in, clicks, converts to the device rate when there
// is a resampler, meters, applies volume and balance, and reports position and end of song.
// What it reports of a block (position, peak, count-in, end of song) it publishes once the
// device plays the block, after the `queued` frames it holds (player/hearing.h); a seek is
// published at once by the command that makes it.
// The body of the real-time callback: no lock, no allocation, no system call.
void fill(std::span<float> block, Shared& shared, const core::Source& source,
          core::Transport& transport, Resampler* resampler, CallbackState& state,
          std::uint32_t queued = 0) noexcept;

}  // namespace sonterra::player
