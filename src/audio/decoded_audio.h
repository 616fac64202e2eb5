#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace sonterra::audio {

// Facts from an Opus identification header, kept when the stream carried one.
struct OpusHeaderFacts {
    std::uint32_t input_sample_rate = 0;  // Hz, informational only
    std::uint16_t pre_skip = 0;           // frames at 48 kHz
    std::uint8_t channels = 0;            // as the header states them
};

// What every decoding path yields: interleaved stereo f32 (L, R, L, R, ...).
struct DecodedAudio {
    std::vector<float> samples;                  // always two channels
    std::optional<OpusHeaderFacts> opus_header;  // only when an OpusHead was seen
    std::uint32_t sample_rate = 0;               // Hz; 48000 on the Opus paths

    std::size_t frames() const { return samples.size() / 2; }
};

}  // namespace sonterra::audio
