#pragma once

// Reader of Ogg Opus files: the stems this program writes, and any other
// single-stream Ogg Opus file with channel mapping family 0.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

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

// The rate every Opus stream decodes at.
inline constexpr std::uint32_t kRate = 48000;

// Where the reader gets its bytes from.
class Reader {
  public:
    virtual ~Reader() = default;
    // Fills up to `into.size()` bytes and says how many; 0 means the end.
    // Failure carries the system's error text.
    [[nodiscard]] virtual Result<std::size_t, std::string> read(std::span<std::byte> into) = 0;

    // The last page of the file: its stream's serial number and its granule position.
    struct LastPage {
        std::uint32_t serial = 0;
        std::int64_t granule = -1;
    };
    // The last page, when the reader can look at the end of the file without disturbing its
    // reading. Only a hint for sizing the output once: the pages read decide the result.
    virtual std::optional<LastPage> last_page() { return std::nullopt; }
};

// What a decode has written so far, for another thread that reads the samples while they are
// being decoded (the player measuring a song as its stems arrive).
struct Progress {
    // Held by the reader while it reads the samples, and by the decoder while it moves them or
    // lets them go; the decoder writes new frames without it, past those it has published.
    std::mutex moving;
    // The samples written so far, interleaved stereo: read under `moving`; null until the
    // decoder has a place for them. Once `gone`, under `moving` too, the decode has failed and
    // they are about to be freed.
    const float* samples = nullptr;
    bool gone = false;
    // Frames of `samples` written, published after the writing. The end of the stream may still
    // cut some of the last ones away.
    std::atomic<std::uint64_t> frames{0};
    // The frames the stream's last page promises, or 0 when it says nothing or promises more
    // than the decode's bound lets through, and the rate the samples are at; both valid once
    // `known`.
    std::atomic<std::uint64_t> expected{0};
    std::atomic<std::uint32_t> rate{0};
    std::atomic<bool> known{false};

    // Room the reader sets aside before the decode starts when it reads the samples without
    // `moving` (the player playing a song while it is still being decoded): the decoder writes
    // into it and never moves it, so a stream that needs more than its capacity fails with
    // TooLong. A failed decode leaves it here, so that its samples live as long as this does; a
    // finished one moves it into its result, which keeps them where they were.
    std::vector<float> room;
    // Raised by the reader to end the decode at its next packet; the decode then fails with a
    // reading error, "cancelled".
    std::atomic<bool> cancel{false};
};

// A decoder's side of a Progress, which may be absent: every call does nothing then. Unless the
// decode is marked done, the end of its life tells the reader to let the samples go, and it must
// end before they are freed.
class Publishing {
  public:
    explicit Publishing(Progress* progress)
        : progress_(progress), pinned_(progress != nullptr && progress->room.capacity() > 0) {}
    ~Publishing();
    Publishing(const Publishing&) = delete;
    Publishing& operator=(const Publishing&) = delete;

    // Where the samples are, at what rate, and how many frames are promised (0: unknown).
    void start(const float* samples, std::uint32_t rate, std::uint64_t expected);
    // Held while the samples move (a null lock without a Progress); moved() says where to,
    // under it.
    std::unique_lock<std::mutex> moving();
    void moved(const float* samples);
    void wrote(std::uint64_t frames);
    void rate_changed();  // what came before no longer fits the rate said at the start
    void done() { done_ = true; }

    // Where the decoder writes: the reader's room when it set one aside, else `own`.
    std::vector<float>& samples(std::vector<float>& own);
    // The samples may not move: the reader set their room aside.
    bool pinned() const { return pinned_; }
    // The reader asked the decode to end.
    bool cancelled() const {
        return progress_ != nullptr && progress_->cancel.load(std::memory_order_relaxed);
    }

  private:
    Progress* progress_;
    bool done_ = false;
    bool pinned_ = false;
};

// The error of a decode its reader cancelled.
inline constexpr const char* kCancelled = "cancelled";

// Decodes a whole stream to 48 kHz stereo f32. The pre-skip is dropped and the
// end is trimmed by the last granule position, so a file written by
// opus_write::write_file reads back with exactly the frames written.
// A mono stream comes back with both channels equal. A stream that goes on past
// `bound` stops there with DecodeError::Kind::TooLong.
// When `progress` is given, the decode publishes there what it has written as it goes.
[[nodiscard]] Result<DecodedAudio, DecodeError> decode(Reader& reader,
                                                       const Bound& bound = memory_bound(),
                                                       Progress* progress = nullptr);

// Opens `path` and decodes it through an 8192-byte read buffer; a failure to
// open is DecodeError::Kind::Reading.
[[nodiscard]] Result<DecodedAudio, DecodeError> decode_file(const std::filesystem::path& path,
                                                            const Bound& bound = memory_bound(),
                                                            Progress* progress = nullptr);

}  // namespace opus_file
}  // namespace sonterra::audio
