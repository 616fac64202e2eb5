#pragma once

// Reader of Ogg Opus files: the stems this program writes, and any other
// single-stream Ogg Opus file with channel mapping family 0.

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>

#include "audio/bound.h"
#include "audio/decoded_audio.h"
#include "core/result.h"

namespace sonterra::audio {

// Why an Ogg Opus stream could not be read.
struct DecodeError {
    enum class Kind {
        Reading,    // "reading the file: {}"; detail: the system's error
        Container,  // "reading the Ogg container: {}"; detail: what is wrong with the pages
        Codec,      // "decoding Opus: {}"; detail: the failing libopus call and its error
        NotOpus,    // "not an Opus stream (no OpusHead)"
        Mapping,    // "channel mapping family {} is not supported, only 0"; detail: the family
        Channels,   // "{} channels is not supported"; detail: the count
        NoAudio,    // "the stream has no audio"
        TooLong,    // "the file is too long: {}"; detail: the limit it went past
    };
    Kind kind;
    std::string detail;
    // TooLong: the seconds decoded when the bound stopped the stream.
    double seconds = 0;

    // The message shown to the user.
    std::string text() const;
};

namespace opus_file {

// Where the reader gets its bytes from.
class Reader {
  public:
    virtual ~Reader() = default;
    // Fills up to `into.size()` bytes and says how many; 0 means the end.
    // Failure carries the system's error text.
    [[nodiscard]] virtual Result<std::size_t, std::string> read(std::span<std::byte> into) = 0;
};

// Decodes a whole stream to 48 kHz stereo f32. The pre-skip is dropped and the
// end is trimmed by the last granule position, so a file written by
// opus_write::write_file reads back with exactly the frames written.
// A mono stream comes back with both channels equal. A stream that goes on past
// `bound` stops there with DecodeError::Kind::TooLong.
[[nodiscard]] Result<DecodedAudio, DecodeError> decode(Reader& reader,
                                                       const Bound& bound = memory_bound());

// Opens `path` and decodes it through an 8192-byte read buffer; a failure to
// open is DecodeError::Kind::Reading.
[[nodiscard]] Result<DecodedAudio, DecodeError> decode_file(const std::filesystem::path& path,
                                                            const Bound& bound = memory_bound());

}  // namespace opus_file
}  // namespace sonterra::audio
