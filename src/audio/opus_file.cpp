/*
 * Reads one Ogg Opus stream from a Reader and decodes it with libopus into 48 kHz interleaved
 * stereo floats, publishing its progress through a Publishing wrapper around an optional Progress.
 * PacketSource pulls bytes from the Reader into libogg's sync state and hands out the packets of
 * the first logical stream it meets. decode checks the OpusHead packet, passes over the comment
 * packet, then decodes packet by packet: it drops the pre-skip, widens mono, and trims the end by
 * the last granule position. FdReader supplies the bytes from a descriptor and, for a regular
 * file, peeks at its final page so that the output can be reserved once up front.
 */
#include "audio/opus_file.h"

#include <fcntl.h>
#include <ogg/ogg.h>
#include <opus/opus.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "core/file.h"

namespace sonterra::audio {

std::string DecodeError::text() const {
    switch (kind) {
        case Kind::Reading:
            return "reading the file: " + detail;
        case Kind::Container:
            return "reading the Ogg container: " + detail;
        case Kind::Codec:
            return "decoding Opus: " + detail;
        case Kind::NotOpus:
            return "not an Opus stream (no OpusHead)";
        case Kind::Mapping:
            return "channel mapping family " + detail + " is not supported, only 0";
        case Kind::Channels:
            return detail + " channels is not supported";
        case Kind::NoAudio:
            return "the stream has no audio";
        case Kind::TooLong:
            return "the file is too long: " + detail;
    }
    return detail;
}

namespace opus_file {
namespace {

// Bytes asked of the Reader each time libogg's sync buffer runs dry.
constexpr std::size_t kReadChunk = 8192;
constexpr int kMaxPacketFrames = 5760;  // 120 ms, the longest Opus packet
// Cap on sample counts, halved before doubling frames into stereo samples so that the product
// cannot wrap.
constexpr std::size_t kNoRoom = std::numeric_limits<std::size_t>::max();

DecodeError container(std::string detail) {
    return DecodeError{DecodeError::Kind::Container, std::move(detail)};
}

std::string system_text(int error) { return std::generic_category().message(error); }

// The longest Ogg page: a 27-byte header, 255 lacing values and 255 segments of 255 bytes.
constexpr std::size_t kLongestPage = 27 + 255 + 255 * 255;

// Assembles `bytes` bytes least significant first by walking from the highest one down; for
// example, 0x01 0x02 with bytes = 2 gives 0x0201.
std::uint64_t little_endian(const unsigned char* at, int bytes) {
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | at[i];
    return v;
}

// The page that ends exactly where `tail` ends (the end of the file), if one does.
std::optional<Reader::LastPage> last_page_of(std::span<const unsigned char> tail) {
    // Scans backward from the last offset where a 27-byte header still fits (73 for a 100-byte
    // tail), so the latest matching page wins; a tail under 27 bytes finds nothing.
    for (std::size_t at = tail.size() >= 27 ? tail.size() - 27 + 1 : 0; at-- > 0;) {
        const unsigned char* p = tail.data() + at;
        if (std::memcmp(p, "OggS", 4) != 0 || p[4] != 0) continue;
        const std::size_t segments = p[26];
        // A lacing table that runs past the tail cannot be this page's, so the match was a false
        // "OggS".
        if (at + 27 + segments > tail.size()) continue;
        std::size_t length = 27 + segments;
        for (std::size_t i = 0; i < segments; ++i) length += p[27 + i];
        if (at + length != tail.size()) continue;
        // Per the Ogg page header, the granule position is 8 bytes at offset 6 and the serial is 4
        // bytes at offset 14.
        return Reader::LastPage{static_cast<std::uint32_t>(little_endian(p + 14, 4)),
                                static_cast<std::int64_t>(little_endian(p + 6, 8))};
    }
    return std::nullopt;
}

class FdReader final : public Reader {
  public:
    explicit FdReader(core::UniqueFd fd) : fd_(std::move(fd)) {}

    // Retries when a signal interrupts the read; a return of 0 passes through as the end of the
    // file.
    Result<std::size_t, std::string> read(std::span<std::byte> into) override {
        for (;;) {
            const ssize_t n = ::read(fd_.get(), into.data(), into.size());
            if (n >= 0) return static_cast<std::size_t>(n);
            if (errno != EINTR) return fail(system_text(errno));
        }
    }

    // Uses pread at absolute offsets so that the descriptor's position used by read() is left
    // where it was; pipes and other non-regular files give no hint.
    std::optional<LastPage> last_page() override {
        struct stat st {};
        if (::fstat(fd_.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
        const auto size = static_cast<std::size_t>(st.st_size);
        // Enough bytes for any page that ends at the end of the file: 27 + 255 + 65025 = 65307, or
        // the whole file if it is smaller.
        std::vector<unsigned char> tail(std::min(size, kLongestPage));
        std::size_t got = 0;
        while (got < tail.size()) {
            const ssize_t n = ::pread(fd_.get(), tail.data() + got, tail.size() - got,
                                      static_cast<off_t>(size - tail.size() + got));
            if (n < 0 && errno == EINTR) continue;
            // A zero-length read before the tail is full (a file shrinking underneath) gives up on
            // the hint rather than looping.
            if (n <= 0) return std::nullopt;
            got += static_cast<std::size_t>(n);
        }
        return last_page_of(tail);
    }

  private:
    core::UniqueFd fd_;
};

// The packets of the first logical stream of an Ogg file, in order. Pages of
// other streams (a multiplexed or chained file) are passed over.
class PacketSource {
  public:
    // Only the sync state is set up here; the stream state is initialised on the first page, hence
    // the have_stream_ guard in the destructor.
    explicit PacketSource(Reader& reader) : reader_(reader) { ogg_sync_init(&sync_); }
    ~PacketSource() {
        ogg_sync_clear(&sync_);
        if (have_stream_) ogg_stream_clear(&stream_);
    }
    PacketSource(const PacketSource&) = delete;
    PacketSource& operator=(const PacketSource&) = delete;

    // True with `packet` filled, false at the end of the file. The packet's
    // data stays valid until the next call.
    Result<bool, DecodeError> next(ogg_packet& packet) {
        // Drains packets already in the stream state before feeding another page; a negative
        // result from ogg_stream_packetout means a gap in the page sequence.
        for (;;) {
            if (have_stream_) {
                const int got = ogg_stream_packetout(&stream_, &packet);
                if (got == 1) return true;
                if (got < 0) return fail(container("a page is missing from the stream"));
            }
            auto page = next_page();
            if (!page) return fail(page.error());
            if (!*page) return false;
        }
    }

    // The serial number of the stream being read, once its first page was.
    std::uint32_t serial() const { return static_cast<std::uint32_t>(stream_.serialno); }

  private:
    // Feeds the next page of our stream into it; false at the end of the file.
    Result<bool, DecodeError> next_page() {
        // The first page seen fixes the serial, and later pages with another serial are skipped,
        // which is how a multiplexed or chained file reads as its first stream only.
        ogg_page page;
        for (;;) {
            const int got = ogg_sync_pageout(&sync_, &page);
            if (got == 1) {
                if (!have_stream_) {
                    ogg_stream_init(&stream_, ogg_page_serialno(&page));
                    have_stream_ = true;
                } else if (ogg_page_serialno(&page) != stream_.serialno) {
                    continue;
                }
                if (ogg_stream_pagein(&stream_, &page) != 0)
                    return fail(container("a page does not fit the stream"));
                return true;
            }
            // ogg_sync_pageout reports lost sync; before any page it means the data never looked
            // like Ogg.
            if (got < 0) {
                return fail(container(have_stream_ ? "damaged page (bad checksum or lost sync)"
                                                   : "the file does not start with an Ogg page"));
            }
            // ogg_sync_buffer gives room for kReadChunk more bytes, and ogg_sync_wrote below tells
            // libogg how many were actually filled.
            char* buffer = ogg_sync_buffer(&sync_, kReadChunk);
            if (buffer == nullptr) return fail(container("out of memory"));
            auto n = reader_.read(std::span(reinterpret_cast<std::byte*>(buffer),
                                            static_cast<std::size_t>(kReadChunk)));
            if (!n) return fail(DecodeError{DecodeError::Kind::Reading, n.error()});
            if (*n == 0) {
                // Bytes still unconsumed in the sync buffer at the end of the input are a partial
                // page.
                if (sync_.fill > sync_.returned) {
                    return fail(container(have_stream_
                                              ? "the file ends inside a page"
                                              : "the file does not start with an Ogg page"));
                }
                return false;
            }
            ogg_sync_wrote(&sync_, static_cast<long>(*n));
        }
    }

    Reader& reader_;
    ogg_sync_state sync_{};
    ogg_stream_state stream_{};
    bool have_stream_ = false;
};

struct DecoderDeleter {
    void operator()(OpusDecoder* d) const { opus_decoder_destroy(d); }
};

std::string opus_failure(const char* call, int code) {
    return std::string(call) + ": " + opus_strerror(code);
}

}  // namespace

// Unless done() was called, this clears the pointer and raises `gone` under the lock, so a reader
// holding `moving` learns of it before it can touch freed samples. In decode it is declared after
// `out`, so it runs before out's vector is destroyed.
Publishing::~Publishing() {
    if (progress_ == nullptr || done_) return;
    const std::lock_guard lock(progress_->moving);
    progress_->samples = nullptr;
    progress_->gone = true;
}

// Stores `expected` and `rate` before `known`, so a reader that sees `known` set also sees both of
// them.
void Publishing::start(const float* samples, std::uint32_t rate, std::uint64_t expected) {
    if (progress_ == nullptr) return;
    {
        const std::lock_guard lock(progress_->moving);
        progress_->samples = samples;
    }
    progress_->expected.store(expected);
    progress_->rate.store(rate);
    progress_->known.store(true);
}

// Without a Progress this returns an empty lock, so the caller's code is the same either way.
std::unique_lock<std::mutex> Publishing::moving() {
    if (progress_ == nullptr) return {};
    return std::unique_lock(progress_->moving);
}

// Takes no lock itself: the caller holds the one from moving().
void Publishing::moved(const float* samples) {
    if (progress_ != nullptr) progress_->samples = samples;
}

void Publishing::wrote(std::uint64_t frames) {
    if (progress_ != nullptr) progress_->frames.store(frames);
}

void Publishing::rate_changed() {
    if (progress_ != nullptr) progress_->rate.store(0);
}

// pinned_ is only true when progress_ is non-null, so the dereference is reached only with a
// Progress.
std::vector<float>& Publishing::samples(std::vector<float>& own) {
    return pinned_ ? progress_->room : own;
}

Result<DecodedAudio, DecodeError> decode(Reader& reader, const Bound& bound, Progress* progress) {
    using Kind = DecodeError::Kind;
    PacketSource source(reader);
    ogg_packet packet;

    auto got = source.next(packet);
    if (!got) return fail(got.error());
    if (!*got) return fail(DecodeError{Kind::NoAudio, {}});
    // Needs at least 19 bytes: byte 9 holds the channel count, bytes 10 and 11 the pre-skip, bytes
    // 12 to 15 the input rate (all little-endian), and byte 18 the mapping family.
    const auto* head = packet.packet;
    if (packet.bytes <= 18 || std::memcmp(head, "OpusHead", 8) != 0)
        return fail(DecodeError{Kind::NotOpus, {}});
    if (head[18] != 0) return fail(DecodeError{Kind::Mapping, std::to_string(head[18])});
    const int channels = head[9];
    if (channels != 1 && channels != 2)
        return fail(DecodeError{Kind::Channels, std::to_string(channels)});
    OpusHeaderFacts facts;
    facts.channels = static_cast<std::uint8_t>(channels);
    facts.pre_skip = static_cast<std::uint16_t>(head[10] | (head[11] << 8));
    facts.input_sample_rate =
        static_cast<std::uint32_t>(head[12]) | (static_cast<std::uint32_t>(head[13]) << 8) |
        (static_cast<std::uint32_t>(head[14]) << 16) | (static_cast<std::uint32_t>(head[15]) << 24);

    // The second packet only has to exist; its content is ignored.
    got = source.next(packet);  // comments: not needed
    if (!got) return fail(got.error());
    if (!*got) return fail(DecodeError{Kind::NoAudio, {}});

    int error = OPUS_OK;
    std::unique_ptr<OpusDecoder, DecoderDeleter> decoder(
        opus_decoder_create(48000, channels, &error));
    if (!decoder) {
        return fail(DecodeError{
            Kind::Codec,
            opus_failure("opus_decoder_create", error == OPUS_OK ? OPUS_ALLOC_FAIL : error)});
    }

    // The pre-skip is dropped as packets arrive; mono is widened as it goes.
    DecodedAudio out;
    Publishing publishing(progress);
    std::vector<float>& samples = publishing.samples(out.samples);
    out.opus_header = facts;
    out.sample_rate = 48000;
    std::vector<float> pcm(static_cast<std::size_t>(kMaxPacketFrames) * channels);
    // most is the bound in frames at 48 kHz, and most_samples is twice that for stereo.
    const std::uint64_t most = bound.frames_at(48000);
    const std::size_t most_samples = std::min<std::uint64_t>(most, kNoRoom / 2) * 2;
    // The frames the last page promises, and a last packet's worth beyond them that is
    // decoded before the end is trimmed: reserved at once, the samples never move.
    std::uint64_t expected = 0;
    // Worked example: a last granule of 480312 with a pre-skip of 312 gives 480000 frames, and a
    // room of 485760 frames, so 971520 floats are reserved if the bound allows. A foreign serial
    // or a granule not above the pre-skip leaves expected at 0.
    if (const auto end = reader.last_page();
        end && end->serial == source.serial() && end->granule > facts.pre_skip) {
        const std::uint64_t frames = static_cast<std::uint64_t>(end->granule) - facts.pre_skip;
        const std::uint64_t room = std::min<std::uint64_t>(frames, most) + kMaxPacketFrames;
        try {
            if (!publishing.pinned()) {
                samples.reserve(
                    static_cast<std::size_t>(std::min<std::uint64_t>(room * 2, most_samples)));
                advise_huge_pages(samples);
            }
            // A stream longer than the bound stops before that length: a promise past it is
            // none, and readers that size their own buffers by it must not be handed it.
            if (frames <= most) expected = frames;
        } catch (const std::exception&) {
            // Growing as it goes still works.
        }
    }
    publishing.start(samples.data(), kRate, expected);
    std::uint64_t decoded = 0;
    std::uint64_t to_skip = facts.pre_skip;
    ogg_int64_t last_granule = -1;
    for (;;) {
        // Cancellation is checked once per packet, before the next one is read.
        if (publishing.cancelled()) return fail(DecodeError{Kind::Reading, kCancelled});
        got = source.next(packet);
        if (!got) return fail(got.error());
        if (!*got) break;
        const int n =
            opus_decode_float(decoder.get(), packet.packet, static_cast<opus_int32>(packet.bytes),
                              pcm.data(), kMaxPacketFrames, 0);
        if (n < 0) return fail(DecodeError{Kind::Codec, opus_failure("opus_decode_float", n)});
        // libogg gives -1 to packets that do not end a page, so this ends up holding the granule
        // of the page the last packet closed.
        last_granule = packet.granulepos;
        decoded += static_cast<std::uint64_t>(n);
        // Example: with a pre-skip of 312 and a first packet of 960 frames, 312 are dropped, 648
        // are kept, and to_skip becomes 0 for the rest.
        const auto skip = std::min<std::uint64_t>(to_skip, static_cast<std::uint64_t>(n));
        to_skip -= skip;
        const float* from = pcm.data() + skip * channels;
        const std::size_t frames = static_cast<std::size_t>(n) - skip;
        // The samples move only when an append would pass their capacity. Pinned room cannot move,
        // so the decode fails with the seconds decoded so far. Otherwise the samples grow under
        // the lock, with most_samples as the cap, and their new address is published while the
        // lock is still held.
        if (samples.size() + 2 * frames > samples.capacity()) {
            if (publishing.pinned()) {
                return fail(DecodeError{Kind::TooLong, "longer than the room set aside for it",
                                        static_cast<double>(samples.size() / 2) / 48000});
            }
            const auto moving = publishing.moving();
            grow_for(samples, 2 * frames, most_samples);
            publishing.moved(samples.data());
        }
        if (channels == 2) {
            samples.insert(samples.end(), from, from + 2 * frames);
        } else {
            const std::size_t at = samples.size();
            samples.resize(at + 2 * frames);
            float* to = samples.data() + at;
            for (std::size_t i = 0; i < frames; ++i) to[2 * i] = to[2 * i + 1] = from[i];
        }
        // The frame count is published only after the samples are written, so a reader never sees
        // a count ahead of the data.
        publishing.wrote(samples.size() / 2);
        // Checked after the append, so the published samples include the frames past the bound.
        if (samples.size() / 2 > most) {
            return fail(DecodeError{Kind::TooLong, bound.exceeded(48000),
                                    static_cast<double>(samples.size() / 2) / 48000});
        }
    }
    // `decoded` counts frames before the pre-skip is removed, so a stream holding only pre-skip
    // passes here with zero frames kept.
    if (decoded == 0) return fail(DecodeError{Kind::NoAudio, {}});

    // The last granule counts the pre-skip plus the frames that were written;
    // equal to the pre-skip means a stem of no frames at all.
    if (last_granule >= 0 && static_cast<std::uint64_t>(last_granule) >= facts.pre_skip) {
        const std::uint64_t keep = static_cast<std::uint64_t>(last_granule) - facts.pre_skip;
        if (keep < samples.size() / 2) samples.resize(static_cast<std::size_t>(keep) * 2);
    }
    // With pinned room, moving the vector keeps its buffer where it was, which the reader relies
    // on; done() then stops the destructor from raising `gone`.
    if (publishing.pinned()) out.samples = std::move(samples);
    publishing.done();
    return out;
}

Result<DecodedAudio, DecodeError> decode_file(const std::filesystem::path& path, const Bound& bound,
                                              Progress* progress) {
    // A name holding a NUL would open the file named by its part before the NUL.
    if (core::holds_nul(path)) {
        return fail(DecodeError{DecodeError::Kind::Reading, system_text(EINVAL)});
    }
    // O_CLOEXEC keeps the descriptor out of child processes; FdReader then owns it for the whole
    // decode.
    core::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return fail(DecodeError{DecodeError::Kind::Reading, system_text(errno)});
    FdReader reader(std::move(fd));
    return decode(reader, bound, progress);
}

}  // namespace opus_file
}  // namespace sonterra::audio
