#pragma once

// The song's output stream: which configuration of the device to drive for a source rate, and the
// data callback that feeds the stereo render to devices of any width.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "output/audio_output.h"
#include "player/stream_errors.h"

namespace sonterra::player {

// Largest block the callback renders at once; device blocks beyond it are padded with silence.
inline constexpr std::size_t kMaxBlockFrames = 32768;

// The device has no 32-bit float configuration of two channels or more.
struct NoUsableOutput {
    std::uint32_t source_rate = 0;  // already taken as 1 when it was 0
    [[nodiscard]] std::string text() const;
};

// Picks channels and rate for material at source_rate (0 is taken as 1). Streams are always
// 32-bit float; stereo is preferred, else the narrowest wider configuration; mono never.
[[nodiscard]] Result<output::StreamConfig, NoUsableOutput> choose_output(
    const output::DeviceDescription& device, std::uint32_t source_rate);

// Data callback of the stream. Fill writes interleaved stereo:
// void(std::span<float> block, std::uint32_t queued) noexcept, queued as the stream tells it.
// Up to two channels the device block goes to fill as it is; a wider device gets left and right
// in its first two channels and silence in the others, through a scratch block made here.
template <class Fill>
class DeviceCallback {
  public:
    DeviceCallback(std::uint16_t channels, Fill fill)
        : channels_(channels), fill_(std::move(fill)) {
        if (channels_ >= 3) scratch_.assign(kMaxBlockFrames * 2, 0.0f);
    }

    // Real-time safe: allocates nothing, takes no lock.
    void operator()(std::span<float> block, std::uint32_t queued) noexcept {
        if (channels_ <= 2) {
            fill_(block, queued);
            return;
        }
        const std::size_t c = channels_;
        const std::size_t frames = std::min(block.size() / c, kMaxBlockFrames);
        const std::span<float> stereo(scratch_.data(), frames * 2);
        fill_(stereo, queued);
        std::fill(block.begin(), block.end(), 0.0f);
        for (std::size_t i = 0; i < frames; ++i) {
            block[i * c] = stereo[i * 2];
            block[i * c + 1] = stereo[i * 2 + 1];
        }
    }

  private:
    std::uint16_t channels_;
    Fill fill_;
    std::vector<float> scratch_;
};

// Opens the stream with the chosen configuration on the device, feeding it from fill (through
// DeviceCallback), and starts it. Its errors go to a log of `errors`, which prints them (playback
// goes on), and when it ends, how many times each occurred.
template <class Fill>
[[nodiscard]] Result<output::OutputStream, output::OutputError> start_stream(
    std::string_view device, output::StreamConfig config, Fill fill, StreamErrorReporter& errors) {
    std::shared_ptr<StreamErrorLog> log = errors.open_log();
    auto stream = output::OutputStream::open(
        device, config, DeviceCallback<Fill>(config.channels, std::move(fill)),
        [log](std::string_view message) { log->post(message); },
        [log](std::span<const output::ErrorCount> counts) {
            log->post(counts_text(counts), StreamLine::Counts);
        });
    if (!stream) return stream;
    if (auto started = stream->start(); !started) return fail(std::move(started.error()));
    return stream;
}

}  // namespace sonterra::player
