#pragma once

// The decoding of a loaded song's files that goes on while the song plays, for a song whose
// overview says how long it is: the samples go into room set aside for that whole length, where
// they never move, so that the audio callback reads what has arrived without a lock.

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/decoded_audio.h"
#include "audio/opus_file.h"
#include "core/source.h"
#include "player/overview.h"
#include "player/shared.h"

namespace sonterra::player {

class Decoding {
  public:
    // Starts decoding `files` (the six stems in instrument order, or one original) with one
    // thread each, into room for the `known` length. A thread that waits for them then checks
    // what they made against `known` and keeps a new overview at `keep` when it differs, or
    // removes the one there when a file failed; meanwhile it publishes the frames that have
    // arrived in `shared`. None when there is no room or no thread for it.
    static std::unique_ptr<Decoding> start(std::vector<std::filesystem::path> files, bool stems,
                                           Overview known, std::filesystem::path keep,
                                           Controls controls);
    // Stops the decoding at its next packet and waits for its threads.
    ~Decoding();
    Decoding(const Decoding&) = delete;
    Decoding& operator=(const Decoding&) = delete;

    // What the audio callback reads. The samples live as long as this does.
    const core::Arriving& arriving() const { return arriving_; }
    // Every file has ended, decoded or not.
    bool finished() const { return finished_.load(); }

  private:
    Decoding(bool stems, Overview known, std::filesystem::path keep, Controls controls);
    void decode(std::size_t i);
    void finish() noexcept;

    const bool stems_;
    const Overview known_;
    const std::filesystem::path keep_;
    const Controls controls_;
    std::vector<std::filesystem::path> files_;
    std::array<audio::opus_file::Progress, core::kInstrumentCount> progress_;
    // Each file's outcome, once its thread has ended: the samples, or why there are none.
    std::array<std::optional<audio::DecodedAudio>, core::kInstrumentCount> decoded_;
    std::array<std::string, core::kInstrumentCount> errors_;
    std::array<std::atomic<bool>, core::kInstrumentCount> ended_{};
    std::atomic<std::uint64_t> cut_{UINT64_MAX};
    std::atomic<bool> finished_{false};
    std::atomic<bool> stopping_{false};
    core::Arriving arriving_;
    std::vector<std::thread> decoders_;
    std::thread finisher_;
};

}  // namespace sonterra::player
