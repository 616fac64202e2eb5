#pragma once

// Writer of the Ogg Opus stem files: one stream, 48 kHz stereo, 960-frame
// packets, OpusHead and OpusTags (vendor "Sonterra") each alone on a page.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "core/result.h"

namespace sonterra::audio {

// Why a stem file could not be written.
struct WriteError {
    enum class Kind {
        Writing,    // "writing the file: {}"; detail: the system's error
        Codec,      // "encoding Opus: {}"; detail: the failing libopus call and its error
        OddLength,  // "{} samples is not a whole number of stereo frames"; detail: the count
        Rate,       // "{} Hz: this writer only knows 48000 Hz — resample before writing"
    };
    Kind kind;
    std::string detail;

    std::string text() const;
};

// Encoder settings of the stems.
struct OpusSettings {
    std::uint32_t sample_rate = 48000;  // the rate material is resampled to before writing
    std::int32_t bitrate = 160000;      // bit/s, variable bitrate
    std::int32_t complexity = 10;       // 0..10
};

namespace opus_write {

inline constexpr std::uint32_t kSampleRate = 48000;
inline constexpr std::size_t kPacketFrames = 960;  // 20 ms

// A byte sink; failure carries the system's error text.
class Writer {
  public:
    virtual ~Writer() = default;
    [[nodiscard]] virtual Result<void, std::string> write(std::span<const std::byte> bytes) = 0;
};

// Forwards every write to `inner` and adds up the bytes it took.
class Counting final : public Writer {
  public:
    explicit Counting(Writer& inner) : inner_(inner) {}
    [[nodiscard]] Result<void, std::string> write(std::span<const std::byte> bytes) override;
    std::uint64_t total() const { return total_; }

  private:
    Writer& inner_;
    std::uint64_t total_ = 0;
};

// The 19-byte identification packet for `pre_skip` frames of encoder delay.
std::array<std::byte, 19> opus_head(std::uint16_t pre_skip);

// The 24-byte comment packet: vendor "Sonterra", no user comments.
std::array<std::byte, 24> opus_tags();

// Writes one stem file at `path` (created or truncated): `samples` is
// interleaved stereo at `sample_rate`, which must be 48000. The file is flushed
// and synced to disk before returning its size in bytes.
[[nodiscard]] Result<std::uint64_t, WriteError> write_file(const std::filesystem::path& path,
                                                           std::span<const float> samples,
                                                           std::uint32_t sample_rate,
                                                           const OpusSettings& settings);

}  // namespace opus_write
}  // namespace sonterra::audio
