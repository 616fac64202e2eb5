#pragma once

// Audio output on ALSA: what a device offers, and an output stream of 32-bit float samples whose
// blocks are filled by a callback on the stream's own thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace sonterra::output {

// The device a desktop routes to its sound server or card.
inline constexpr std::string_view kDefaultDevice = "default";

// Channel counts above this are not listed: plugin devices accept up to billions.
inline constexpr std::uint16_t kMaxListedChannels = 32;

// Sample formats in the machine's own byte order; I24 is 24 bits in a 32-bit container.
enum class SampleFormat : std::uint8_t { I8, U8, I16, U16, I24, U24, I32, U32, F32, F64 };

// One way a device can be driven: a channel count and a sample format, over a range of rates.
struct OutputConfigRange {
    std::uint16_t channels = 0;
    SampleFormat format = SampleFormat::F32;
    std::uint32_t min_rate = 0;
    std::uint32_t max_rate = 0;

    [[nodiscard]] bool contains(std::uint32_t rate) const {
        return min_rate <= rate && rate <= max_rate;
    }
    bool operator==(const OutputConfigRange&) const = default;
};

struct DeviceDescription {
    std::string name;
    // Ordered by channel count, then by format in enum order.
    std::vector<OutputConfigRange> configurations;
    // The configuration this layer ranks best (best_configuration); none when there is none.
    std::optional<OutputConfigRange> preferred;
};

// The layer's ranking: stereo before wider before mono; then 32-bit float, then the integer
// formats from the widest; then fewer channels; then the higher maximum rate.
[[nodiscard]] std::optional<OutputConfigRange> best_configuration(
    std::span<const OutputConfigRange> configurations);

// The layer's default rate for a configuration: 44100 Hz when its range holds it, else its maximum.
[[nodiscard]] std::uint32_t default_rate(const OutputConfigRange& configuration);

struct OutputError {
    std::string message;
};

// Opens the device just long enough to read what its hardware parameters allow.
[[nodiscard]] Result<DeviceDescription, OutputError> describe_device(
    std::string_view name = kDefaultDevice);

// Streams always carry interleaved 32-bit float samples.
struct StreamConfig {
    std::uint16_t channels = 2;
    std::uint32_t rate = 48000;
    bool operator==(const StreamConfig&) const = default;
};

// Called on the stream's thread with one whole period of interleaved samples (frames × channels)
// to fill, and the frames written before it that are still to be heard (what the device and the
// sound server behind it hold; 0 when the device cannot tell): the block sounds that much later.
// It runs under real-time constraints: no blocking, no allocation.
using DataCallback = std::function<void(std::span<float> block, std::uint32_t queued)>;
// Called on the stream's thread with the text of a stream error; each distinct error is reported
// once per stream, so a lost device does not repeat itself every period.
using ErrorCallback = std::function<void(std::string_view message)>;

// How many times one kind of error occurred in a stream, by the text it was reported with.
struct ErrorCount {
    std::string_view message;
    std::uint64_t times = 0;
};
// Called once when a stream that met errors ends, on the thread that ends it, with each kind in
// the order it first occurred: one report of a kind tells nothing of a hundred dropouts.
using ErrorCountCallback = std::function<void(std::span<const ErrorCount> counts)>;

// An output stream on one device. Built stopped; start() starts its thread. Destroying it (or
// moving another stream into it) stops the thread, joins it, and closes the device.
// The first time the device makes the thread wait, the thread asks for real-time scheduling
// (output/realtime.h) for itself and for the threads the device's plugin started when the
// stream was opened; without it, they play on at normal priority, and the log says so once per
// process.
// A stream that keeps running dry (three underruns within 10 s) sets its device up again with
// twice the buffer, up to half a second, and the log says so once per growth: on a busy machine
// the sound comes later instead of breaking up. Streams opened afterwards start at the size
// reached.
class OutputStream {
  public:
    // Periods of about 10 ms, four of them in the device buffer (more once a stream has grown).
    [[nodiscard]] static Result<OutputStream, OutputError> open(
        std::string_view device, StreamConfig config, DataCallback on_data, ErrorCallback on_error,
        ErrorCountCallback on_counts = nullptr);

    OutputStream(OutputStream&&) noexcept;
    OutputStream& operator=(OutputStream&&) noexcept;
    OutputStream(const OutputStream&) = delete;
    OutputStream& operator=(const OutputStream&) = delete;
    ~OutputStream();

    // Starts the thread that fills and writes periods; starting a running stream does nothing.
    [[nodiscard]] Result<void, OutputError> start();

    [[nodiscard]] StreamConfig config() const;
    // Frames per data callback, and frames the device buffers, as the device granted them; the
    // buffer may grow while the stream runs.
    [[nodiscard]] std::uint32_t period_frames() const;
    [[nodiscard]] std::uint32_t buffer_frames() const;

    struct Impl;

  private:
    explicit OutputStream(std::unique_ptr<Impl> impl);
    void stop() noexcept;

    std::unique_ptr<Impl> impl_;
};

}  // namespace sonterra::output
