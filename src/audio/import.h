#pragma once

// Decoding of the user's song files to interleaved stereo f32 at the file's
// own rate. Containers and most codecs go through FFmpeg; Opus always goes
// through libopus (an Ogg Opus file through opus_file, an Opus track in any
// other container packet by packet).

#include <atomic>
#include <exception>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "audio/bound.h"
#include "audio/decoded_audio.h"
#include "audio/opus_file.h"
#include "core/result.h"

namespace sonterra::audio {

// Why a song file could not be decoded.
struct ImportError {
    enum class Kind {
        Reading,        // "reading the file: {}"; detail: the system's error
        Understanding,  // "understanding the file: {}"; detail: the decoding library's error
        NoAudio,        // "the file has no audio track"
        NoCodec,        // "the container does not say which codec the audio uses"
        NoDecoder,      // "no decoder for {} in this build"; detail: the codec's name
        OggStream,      // "reading the Ogg stream: {}"; detail: the Ogg Opus reader's text
        TooLong,        // "the file is too long: {}"; detail: the limit it went past
    };
    Kind kind;
    std::string detail;
    // TooLong: the seconds decoded when the bound stopped the file (0 when its header was
    // refused), and the length its header states (0 when it states none).
    double decoded_seconds = 0;
    double stated_seconds = 0;

    std::string text() const;

    // The Ogg Opus reader's error as the decoder reports it: a reading error
    // stays one, "the stream has no audio" becomes NoAudio, the rest OggStream.
    static ImportError from(const DecodeError& error);
};

namespace import {

// Decodes the whole file at `path`. A file whose header states more than `bound`
// allows is refused before decoding, and decoding stops at the first frame past it,
// both with ImportError::Kind::TooLong. Nothing is logged; the caller reports the
// error's text. Every file publishes its progress in `progress` as it is decoded, into the
// room the caller set aside there when it did.
[[nodiscard]] Result<DecodedAudio, ImportError> decode_file(
    const std::filesystem::path& path, const Bound& bound = memory_bound(),
    opus_file::Progress* progress = nullptr);

// decode_file on a thread of its own, publishing its progress as it goes, so that the caller
// can work on the samples that have arrived. The thread is joined by result() or at the end.
class BackgroundDecode {
  public:
    // `room`, when it has a capacity, is where the samples go and stay (opus_file::Progress).
    explicit BackgroundDecode(std::filesystem::path path, Bound bound = memory_bound(),
                              std::vector<float> room = {});
    ~BackgroundDecode();
    BackgroundDecode(const BackgroundDecode&) = delete;
    BackgroundDecode& operator=(const BackgroundDecode&) = delete;

    opus_file::Progress& progress() { return progress_; }
    // The decode has ended, one way or another.
    bool finished() const { return finished_.load(); }
    // Waits, polling every half millisecond, until `arrived()` holds or the decode has ended;
    // what `arrived()` then says.
    template <typename Arrived>
    bool wait_until(Arrived arrived) const {
        while (!arrived() && !finished()) pause();
        return arrived();
    }
    // Waits for the end; what the decode threw is thrown again here.
    Result<DecodedAudio, ImportError> result();

  private:
    static void pause();
    void run();

    std::filesystem::path path_;
    Bound bound_;
    opus_file::Progress progress_;
    std::optional<Result<DecodedAudio, ImportError>> result_;
    std::exception_ptr failure_;
    std::atomic<bool> finished_{false};
    std::thread thread_;
};

// Each mono sample written twice (left = right).
std::vector<float> to_stereo(std::span<const float> mono);

}  // namespace import
}  // namespace sonterra::audio
