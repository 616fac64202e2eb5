/*
 * Encodes interleaved 48 kHz stereo floats into an Ogg Opus file. write_file checks the rate and
 * length, then opens a BufferedFile wrapped in Counting to tally the bytes written. It configures
 * a libopus encoder, writes the OpusHead and OpusTags packets each on a page of its own, then
 * encodes fixed packets of kPacketFrames frames padded with silence. The last packet's granule is
 * the frame count plus the pre-skip, so opus_file::decode trims back to exactly the frames given.
 * It ends with a flush and an fsync and returns the byte count.
 */
#include "audio/opus_write.h"

#include <fcntl.h>
#include <ogg/ogg.h>
#include <opus/opus.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "core/file.h"

namespace sonterra::audio {

std::string WriteError::text() const {
    switch (kind) {
        case Kind::Writing:
            return "writing the file: " + detail;
        case Kind::Codec:
            return "encoding Opus: " + detail;
        case Kind::OddLength:
            return detail + " samples is not a whole number of stereo frames";
        case Kind::Rate:
            return detail + " Hz: this writer only knows " +
                   std::to_string(opus_write::kSampleRate) + " Hz \u2014 resample before writing";
    }
    return detail;
}

namespace opus_write {
namespace {

constexpr std::size_t kWriteBuffer = 8192;
// Size of the output buffer handed to opus_encode_float for each packet.
constexpr int kMaxPacketBytes = 4000;

std::string system_text(int error) { return std::generic_category().message(error); }

// A file behind an 8 KiB write buffer.
class BufferedFile final : public Writer {
  public:
    static Result<std::unique_ptr<BufferedFile>, std::string> create(
        const std::filesystem::path& path) {
        // O_TRUNC replaces an existing file; the 0666 mode is narrowed by the process umask.
        core::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
        if (fd.get() < 0) return fail(system_text(errno));
        return std::unique_ptr<BufferedFile>(new BufferedFile(std::move(fd)));
    }

    // When a write does not fit in what is left of the buffer, the buffer is flushed first. Writes
    // of at least the buffer's size then go straight to the file, and order is kept because the
    // buffer is already empty. Example: with 8000 bytes used, 300 more forces a flush, and the 300
    // are then buffered.
    Result<void, std::string> write(std::span<const std::byte> bytes) override {
        if (used_ + bytes.size() > kWriteBuffer) {
            if (auto flushed = flush(); !flushed) return flushed;
        }
        if (bytes.size() >= kWriteBuffer) return write_all(bytes);
        std::memcpy(buffer_.data() + used_, bytes.data(), bytes.size());
        used_ += bytes.size();
        return {};
    }

    // used_ is reset even when the write fails, so the buffered bytes are dropped.
    Result<void, std::string> flush() {
        auto written = write_all(std::span(buffer_.data(), used_));
        used_ = 0;
        return written;
    }

    // Called after the final flush so the data is on disk before success is reported.
    Result<void, std::string> sync() {
        if (::fsync(fd_.get()) != 0) return fail(system_text(errno));
        return {};
    }

  private:
    explicit BufferedFile(core::UniqueFd fd) : fd_(std::move(fd)), buffer_(kWriteBuffer) {}

    // Loops over partial writes and retries after signal interruptions.
    Result<void, std::string> write_all(std::span<const std::byte> bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                return fail(system_text(errno));
            }
            bytes = bytes.subspan(static_cast<std::size_t>(n));
        }
        return {};
    }

    core::UniqueFd fd_;
    std::vector<std::byte> buffer_;
    std::size_t used_ = 0;
};

struct EncoderDeleter {
    void operator()(OpusEncoder* e) const { opus_encoder_destroy(e); }
};

// Owns an ogg_stream_state and clears it on every return path of write_file.
class OggStream {
  public:
    explicit OggStream(int serial) { ogg_stream_init(&state_, serial); }
    ~OggStream() { ogg_stream_clear(&state_); }
    OggStream(const OggStream&) = delete;
    OggStream& operator=(const OggStream&) = delete;
    ogg_stream_state* get() { return &state_; }

  private:
    ogg_stream_state state_{};
};

WriteError codec(const char* call, int code) {
    return WriteError{WriteError::Kind::Codec, std::string(call) + ": " + opus_strerror(code)};
}

WriteError writing(std::string detail) {
    return WriteError{WriteError::Kind::Writing, std::move(detail)};
}

void put_le16(std::byte* at, std::uint16_t v) {
    at[0] = std::byte(v & 0xff);
    at[1] = std::byte(v >> 8);
}

void put_le32(std::byte* at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = std::byte((v >> (8 * i)) & 0xff);
}

// Pages either come out as libogg fills them, or all of them at once to end
// the current page.
Result<void, WriteError> drain(ogg_stream_state* stream, Writer& out, bool end_page) {
    ogg_page page;
    while (end_page ? ogg_stream_flush(stream, &page) : ogg_stream_pageout(stream, &page)) {
        auto a = out.write(std::span(reinterpret_cast<const std::byte*>(page.header),
                                     static_cast<std::size_t>(page.header_len)));
        if (!a) return fail(writing(a.error()));
        auto b = out.write(std::span(reinterpret_cast<const std::byte*>(page.body),
                                     static_cast<std::size_t>(page.body_len)));
        if (!b) return fail(writing(b.error()));
    }
    return {};
}

Result<void, WriteError> put_packet(ogg_stream_state* stream, std::span<const std::byte> data,
                                    ogg_int64_t granule, ogg_int64_t number, bool first,
                                    bool last) {
    ogg_packet packet{};
    // The const_cast is needed because ogg_packet holds a non-const pointer; libogg copies the
    // data into the stream in ogg_stream_packetin.
    packet.packet = reinterpret_cast<unsigned char*>(const_cast<std::byte*>(data.data()));
    packet.bytes = static_cast<long>(data.size());
    packet.b_o_s = first ? 1 : 0;
    packet.e_o_s = last ? 1 : 0;
    packet.granulepos = granule;
    packet.packetno = number;
    if (ogg_stream_packetin(stream, &packet) != 0)
        return fail(writing("the Ogg page writer failed"));
    return {};
}

// One serial per song length and bitrate: the six stems of a song share it.
std::uint32_t serial_for(std::uint64_t sample_count, std::int32_t bitrate) {
    const std::uint64_t mixed = sample_count * 0x9E3779B97F4A7C15ull +
                                static_cast<std::uint64_t>(static_cast<std::int64_t>(bitrate));
    return static_cast<std::uint32_t>(mixed >> 32) | 1u;
}

}  // namespace

Result<void, std::string> Counting::write(std::span<const std::byte> bytes) {
    // Only bytes the inner writer accepted are counted.
    auto done = inner_.write(bytes);
    if (done) total_ += bytes.size();
    return done;
}

// Version 1, two channels, the pre-skip, the input rate kSampleRate, zero output gain and mapping
// family 0, at the offsets decode() reads back.
std::array<std::byte, 19> opus_head(std::uint16_t pre_skip) {
    std::array<std::byte, 19> head{};
    std::memcpy(head.data(), "OpusHead", 8);
    head[8] = std::byte{1};
    head[9] = std::byte{2};
    put_le16(head.data() + 10, pre_skip);
    put_le32(head.data() + 12, kSampleRate);
    put_le16(head.data() + 16, 0);
    head[18] = std::byte{0};
    return head;
}

// 24 bytes: the magic, a vendor length of 8, the 8-byte vendor string and a user comment count of
// 0.
std::array<std::byte, 24> opus_tags() {
    std::array<std::byte, 24> tags{};
    std::memcpy(tags.data(), "OpusTags", 8);
    put_le32(tags.data() + 8, 8);
    std::memcpy(tags.data() + 12, "Sonterra", 8);
    put_le32(tags.data() + 20, 0);
    return tags;
}

Result<std::uint64_t, WriteError> write_file(const std::filesystem::path& path,
                                             std::span<const float> samples,
                                             std::uint32_t sample_rate,
                                             const OpusSettings& settings) {
    using Kind = WriteError::Kind;
    // Both checks run before the file is created, so a refused input leaves no file behind.
    if (sample_rate != kSampleRate)
        return fail(WriteError{Kind::Rate, std::to_string(sample_rate)});
    if (samples.size() % 2 != 0)
        return fail(WriteError{Kind::OddLength, std::to_string(samples.size())});

    auto created = BufferedFile::create(path);
    if (!created) return fail(writing(created.error()));
    BufferedFile& file = **created;
    Counting counting(file);

    int error = OPUS_OK;
    std::unique_ptr<OpusEncoder, EncoderDeleter> encoder(
        opus_encoder_create(kSampleRate, 2, OPUS_APPLICATION_AUDIO, &error));
    if (!encoder)
        return fail(codec("opus_encoder_create", error == OPUS_OK ? OPUS_ALLOC_FAIL : error));
    if (int e = opus_encoder_ctl(encoder.get(), OPUS_SET_BITRATE(settings.bitrate)); e != OPUS_OK)
        return fail(codec("OPUS_SET_BITRATE", e));
    if (int e = opus_encoder_ctl(encoder.get(), OPUS_SET_VBR(1)); e != OPUS_OK)
        return fail(codec("OPUS_SET_VBR", e));
    if (int e = opus_encoder_ctl(encoder.get(), OPUS_SET_COMPLEXITY(settings.complexity));
        e != OPUS_OK)
        return fail(codec("OPUS_SET_COMPLEXITY", e));
    opus_int32 lookahead = 0;
    if (int e = opus_encoder_ctl(encoder.get(), OPUS_GET_LOOKAHEAD(&lookahead)); e != OPUS_OK)
        return fail(codec("OPUS_GET_LOOKAHEAD", e));
    // The encoder's lookahead becomes the pre-skip written in the head, which is what the reader
    // drops from the start.
    const auto pre_skip = static_cast<std::uint16_t>(lookahead);

    OggStream stream(static_cast<int>(serial_for(samples.size(), settings.bitrate)));
    const auto head = opus_head(pre_skip);
    // Each header packet is flushed at once, so the head and the tags each end a page of their own
    // before any audio.
    if (auto r = put_packet(stream.get(), head, 0, 0, true, false); !r) return fail(r.error());
    if (auto r = drain(stream.get(), counting, true); !r) return fail(r.error());
    const auto tags = opus_tags();
    if (auto r = put_packet(stream.get(), tags, 0, 1, false, false); !r) return fail(r.error());
    if (auto r = drain(stream.get(), counting, true); !r) return fail(r.error());

    // The stem is followed by pre-skip frames of silence, so that the decoder's
    // delay does not eat its end.
    const std::uint64_t frames = samples.size() / 2;
    const std::uint64_t total = frames + pre_skip;
    // At least one packet, so that an empty input with a pre-skip of 0 still yields a closed
    // stream. With P frames per packet, a total of 2P + 1 gives 3 packets.
    const std::uint64_t packets =
        std::max<std::uint64_t>(1, (total + kPacketFrames - 1) / kPacketFrames);
    std::vector<float> slice(2 * kPacketFrames);
    std::vector<unsigned char> encoded(kMaxPacketBytes);
    for (std::uint64_t k = 0; k < packets; ++k) {
        const std::uint64_t start = k * kPacketFrames;
        const std::uint64_t end = std::min(start + kPacketFrames, total);
        // Zeroing each time makes every frame past the input, the padding and the trailing
        // pre-skip, encode as silence; the encoder always gets a full packet.
        std::fill(slice.begin(), slice.end(), 0.0f);
        if (start < frames) {
            const std::uint64_t have = std::min(end, frames) - start;
            std::copy_n(samples.data() + 2 * start, 2 * have, slice.data());
        }
        const opus_int32 n = opus_encode_float(encoder.get(), slice.data(), kPacketFrames,
                                               encoded.data(), kMaxPacketBytes);
        if (n < 0) return fail(codec("opus_encode_float", n));
        // The granule is `end`, not the padded length, so the last packet's padding is trimmed on
        // reading.
        const bool last = k + 1 == packets;
        auto r =
            put_packet(stream.get(),
                       std::span(reinterpret_cast<const std::byte*>(encoded.data()),
                                 static_cast<std::size_t>(n)),
                       static_cast<ogg_int64_t>(end), static_cast<ogg_int64_t>(k + 2), false, last);
        if (!r) return fail(r.error());
        // The last packet is flushed with its end-of-stream mark, closing the final page.
        if (auto d = drain(stream.get(), counting, last); !d) return fail(d.error());
    }

    // The flush must come before the fsync; the total includes the bytes that were still in the
    // buffer.
    if (auto f = file.flush(); !f) return fail(writing(f.error()));
    if (auto s = file.sync(); !s) return fail(writing(s.error()));
    return counting.total();
}

}  // namespace opus_write
}  // namespace sonterra::audio
