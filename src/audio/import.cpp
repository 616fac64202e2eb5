#include "audio/import.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/avutil.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}
#include <fcntl.h>
#include <opus/opus.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>

#include "core/file.h"
#include "core/utf8.h"

namespace sonterra::audio {

std::string ImportError::text() const {
    switch (kind) {
        case Kind::Reading:
            return "reading the file: " + detail;
        case Kind::Understanding:
            return "understanding the file: " + detail;
        case Kind::NoAudio:
            return "the file has no audio track";
        case Kind::NoCodec:
            return "the container does not say which codec the audio uses";
        case Kind::NoDecoder:
            return "no decoder for " + detail + " in this build";
        case Kind::OggStream:
            return "reading the Ogg stream: " + detail;
        case Kind::TooLong:
            return "the file is too long: " + detail;
    }
    return detail;
}

ImportError ImportError::from(const DecodeError& error) {
    switch (error.kind) {
        case DecodeError::Kind::Reading:
            return ImportError{Kind::Reading, error.detail};
        case DecodeError::Kind::NoAudio:
            return ImportError{Kind::NoAudio, {}};
        case DecodeError::Kind::TooLong:
            return ImportError{Kind::TooLong, error.detail, error.seconds, 0};
        default:
            return ImportError{Kind::OggStream, error.text()};
    }
}

namespace import {

std::vector<float> to_stereo(std::span<const float> mono) {
    std::vector<float> stereo(2 * mono.size());
    for (std::size_t i = 0; i < mono.size(); ++i) stereo[2 * i] = stereo[2 * i + 1] = mono[i];
    return stereo;
}

namespace {

constexpr int kIoBuffer = 64 * 1024;
constexpr int kOpusRate = 48000;
constexpr int kMaxOpusFrames = 5760;             // 120 ms
constexpr std::int64_t kMaxOpusOverrun = 11520;  // decoder output past the stated end we trim

std::string system_text(int error) { return std::generic_category().message(error); }

std::string av_text(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

std::string libopus_text(int code) {
    switch (code) {
        case OPUS_BAD_ARG:
            return "libopus: bad argument";
        case OPUS_BUFFER_TOO_SMALL:
            return "libopus: buffer too small";
        case OPUS_INTERNAL_ERROR:
            return "libopus: internal error";
        case OPUS_INVALID_PACKET:
            return "libopus: invalid packet";
        case OPUS_UNIMPLEMENTED:
            return "libopus: unimplemented";
        case OPUS_INVALID_STATE:
            return "libopus: invalid state";
        case OPUS_ALLOC_FAIL:
            return "libopus: allocation failed";
        default:
            return "libopus: unknown error";
    }
}

// FFmpeg reads through our own descriptor, so that an operating-system error
// reaches the user with its own text instead of FFmpeg's paraphrase.
struct FileInput {
    int fd = -1;
    int os_error = 0;  // last failure of read(2), 0 when none
    AVIOContext* io = nullptr;
    AVFormatContext* format = nullptr;

    FileInput() = default;
    FileInput(const FileInput&) = delete;
    FileInput& operator=(const FileInput&) = delete;
    ~FileInput() {
        if (format != nullptr) avformat_close_input(&format);
        if (io != nullptr) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
        if (fd >= 0) ::close(fd);
    }

    // An error of FFmpeg's, or the OS error behind it.
    ImportError error(int code) const {
        if (os_error != 0) return ImportError{ImportError::Kind::Reading, system_text(os_error)};
        return ImportError{ImportError::Kind::Understanding, av_text(code)};
    }
};

int read_input(void* opaque, std::uint8_t* buffer, int size) {
    auto* input = static_cast<FileInput*>(opaque);
    for (;;) {
        const ssize_t n = ::read(input->fd, buffer, static_cast<std::size_t>(size));
        if (n > 0) return static_cast<int>(n);
        if (n == 0) return AVERROR_EOF;
        if (errno == EINTR) continue;
        input->os_error = errno;
        return AVERROR(errno);
    }
}

std::int64_t seek_input(void* opaque, std::int64_t offset, int whence) {
    auto* input = static_cast<FileInput*>(opaque);
    if (whence & AVSEEK_SIZE) {
        struct stat info {};
        if (::fstat(input->fd, &info) != 0) return AVERROR(errno);
        return info.st_size;
    }
    const off_t at = ::lseek(input->fd, offset, whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : at;
}

// The demuxers of the formats a song may come in. Probing by content would also choose
// playlists, session descriptions and image sequences, which open other files or the network.
constexpr const char* kSongFormats = "mp3,aac,mov,matroska,ogg,wav,caf,flac,aiff";

bool is_song_format(const AVInputFormat* format) {
    return format != nullptr && av_match_list(format->name, kSongFormats, ',') > 0;
}

// A song is one file: no demuxer may open another file or a URL named inside it.
int refuse_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
    return AVERROR(EPERM);
}

// The text after the last dot of the last path component.
std::string extension_hint(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    if (name.empty() || name == "..") return {};
    const auto dot = name.rfind('.');
    if (dot == std::string::npos) return {};
    std::string ext = name.substr(dot + 1);
    // Only valid UTF-8 is used as a hint.
    if (!core::is_valid_utf8(ext)) return {};
    return ext;
}

struct Probed {
    std::unique_ptr<FileInput> input;
    AVStream* stream = nullptr;
    std::string codec_name;
};

struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct CodecContextDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct OpusDecoderDeleter {
    void operator()(OpusDecoder* d) const { opus_decoder_destroy(d); }
};
using Packet = std::unique_ptr<AVPacket, PacketDeleter>;

// Room for the length the container states, so that the song is not copied
// over and over while it grows. A length past a few hours is not believed; one
// past the bound gets the bound's room, where decoding will stop.
void reserve_frames(std::vector<float>& samples, std::int64_t frames, std::uint32_t rate,
                    std::uint64_t bound) {
    if (frames <= 0) return;
    std::uint64_t room = static_cast<std::uint64_t>(frames);
    if (room > bound) {
        room = bound;
    } else if (room > std::uint64_t{4} * 3600 * rate) {
        return;
    }
    try {
        samples.reserve(static_cast<std::size_t>(room + rate / 10) * 2);
        advise_huge_pages(samples);
    } catch (const std::exception&) {
        // Growing as it goes still works.
    }
}

constexpr std::size_t kNoRoom = std::numeric_limits<std::size_t>::max();

// What a bound allows at `rate`, as frames and as samples of interleaved stereo.
struct Room {
    std::uint64_t frames;
    std::size_t samples;
};
Room room(const Bound& bound, std::uint32_t rate) {
    const std::uint64_t frames = bound.frames_at(rate);
    return Room{frames, std::min<std::uint64_t>(frames, kNoRoom / 2) * 2};
}

// `decoded` frames so far, `stated` by the header (not positive when it states none).
ImportError too_long(const Bound& bound, std::uint32_t rate, std::uint64_t decoded,
                     std::int64_t stated) {
    const double r = std::max<std::uint32_t>(rate, 1);
    return ImportError{ImportError::Kind::TooLong, bound.exceeded(rate),
                       static_cast<double>(decoded) / r,
                       static_cast<double>(std::max<std::int64_t>(stated, 0)) / r};
}

// A length the header states that the bound does not allow: refused before any decoding.
// Only the memory bound is held against it; a stated length is a guess for some formats.
std::optional<ImportError> claims_too_much(const Bound& bound, std::int64_t stated,
                                           std::uint32_t rate) {
    if (stated <= 0 || static_cast<std::uint64_t>(stated) <= bound.frames) return std::nullopt;
    return too_long(Bound{bound.frames}, rate, 0, stated);
}

ImportError cancelled() { return ImportError{ImportError::Kind::Reading, opus_file::kCancelled}; }

// Room for `more` samples after those written: grown as the bound allows, never when the reader
// has pinned the samples in a room of their own, and then only under the progress lock.
Result<void, ImportError> make_room(opus_file::Publishing& publishing, std::vector<float>& samples,
                                    std::size_t more, const Room& most) {
    if (samples.size() + more <= samples.capacity()) return {};
    if (publishing.pinned()) {
        return fail(
            ImportError{ImportError::Kind::TooLong, "longer than the room set aside for it", 0, 0});
    }
    const auto moving = publishing.moving();
    grow_for(samples, more, most.samples);
    publishing.moved(samples.data());
    return {};
}

// Reads the packets of `stream` one by one into `packet` and hands each to `use`, whose error
// stops the reading; the packet is emptied after each. Ends at the end of the file, or with the
// reader's error.
template <typename Use>
Result<void, ImportError> read_packets(FileInput& in, const AVStream& stream, AVPacket& packet,
                                       Use use) {
    for (;;) {
        const int r = av_read_frame(in.format, &packet);
        if (r == AVERROR_EOF) return {};
        if (r < 0) return fail(in.error(r));
        if (packet.stream_index != stream.index) {
            av_packet_unref(&packet);
            continue;
        }
        Result<void, ImportError> used = use(packet);
        av_packet_unref(&packet);
        if (!used) return used;
    }
}

void quiet_ffmpeg() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

}  // namespace

// Opens the file, probes it by content with its extension as a hint, and
// chooses the audio track.
Result<Probed, ImportError> probe_file(const std::filesystem::path& path) {
    quiet_ffmpeg();
    Probed probed;
    probed.input = std::make_unique<FileInput>();
    FileInput& in = *probed.input;
    // A name holding a NUL would open the file named by its part before the NUL.
    if (core::holds_nul(path)) {
        return fail(ImportError{ImportError::Kind::Reading, system_text(EINVAL)});
    }
    in.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (in.fd < 0) return fail(ImportError{ImportError::Kind::Reading, system_text(errno)});

    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBuffer));
    if (buffer == nullptr) return fail(in.error(AVERROR(ENOMEM)));
    in.io = avio_alloc_context(buffer, kIoBuffer, 0, &in, read_input, nullptr, seek_input);
    if (in.io == nullptr) {
        av_free(buffer);
        return fail(in.error(AVERROR(ENOMEM)));
    }
    AVFormatContext* format = avformat_alloc_context();
    if (format == nullptr) return fail(in.error(AVERROR(ENOMEM)));
    format->pb = in.io;
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    format->io_open = refuse_open;
    // Also handed down to any context a demuxer opens inside this one.
    format->format_whitelist = av_strdup(kSongFormats);
    format->protocol_whitelist = av_strdup("file");
    if (format->format_whitelist == nullptr || format->protocol_whitelist == nullptr) {
        avformat_free_context(format);
        return fail(in.error(AVERROR(ENOMEM)));
    }
    const std::string hint = extension_hint(path);
    const std::string url = hint.empty() ? std::string() : "song." + hint;
    // Probed here rather than by avformat_open_input, so that a format we do not take is
    // refused like any file that is not audio.
    const AVInputFormat* chosen = nullptr;
    if (int r = av_probe_input_buffer2(in.io, &chosen, url.c_str(), nullptr, 0, 0); r < 0) {
        avformat_free_context(format);
        return fail(in.error(r));
    }
    if (!is_song_format(chosen)) {
        avformat_free_context(format);
        return fail(in.error(AVERROR_INVALIDDATA));
    }
    // On failure FFmpeg frees the context itself.
    if (int r = avformat_open_input(&format, url.c_str(), chosen, nullptr); r < 0)
        return fail(in.error(r));
    in.format = format;

    AVStream* first = nullptr;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        AVStream* s = format->streams[i];
        if (s->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
        if (first == nullptr) first = s;
        if (s->disposition & AV_DISPOSITION_DEFAULT) {
            probed.stream = s;
            break;
        }
    }
    if (probed.stream == nullptr) probed.stream = first;
    if (probed.stream == nullptr) return fail(ImportError{ImportError::Kind::NoAudio, {}});

    const AVCodecID id = probed.stream->codecpar->codec_id;
    if (id == AV_CODEC_ID_NONE) return fail(ImportError{ImportError::Kind::NoCodec, {}});
    if (id == AV_CODEC_ID_OPUS) {
        probed.codec_name = "opus";
    } else if (const AVCodec* decoder = avcodec_find_decoder(id)) {
        probed.codec_name = decoder->name;
    } else {
        probed.codec_name = avcodec_get_name(id);
    }
    return probed;
}

// An Opus track outside Ogg, decoded by libopus packet by packet.
Result<DecodedAudio, ImportError> decode_opus_track(Probed& probed, const Bound& bound,
                                                    opus_file::Progress* progress) {
    FileInput& in = *probed.input;
    const AVStream* stream = probed.stream;
    const AVCodecParameters* par = stream->codecpar;
    DecodedAudio out;
    opus_file::Publishing publishing(progress);
    std::vector<float>& samples = publishing.samples(out.samples);

    const std::uint8_t* extra = par->extradata;
    const bool has_head = extra != nullptr && par->extradata_size > 18 &&
                          std::memcmp(extra, "OpusHead", 8) == 0 &&
                          (extra[9] == 1 || extra[9] == 2) && extra[18] == 0;
    if (has_head) {
        OpusHeaderFacts facts;
        facts.channels = extra[9];
        facts.pre_skip = static_cast<std::uint16_t>(extra[10] | (extra[11] << 8));
        facts.input_sample_rate = static_cast<std::uint32_t>(extra[12]) |
                                  (static_cast<std::uint32_t>(extra[13]) << 8) |
                                  (static_cast<std::uint32_t>(extra[14]) << 16) |
                                  (static_cast<std::uint32_t>(extra[15]) << 24);
        out.opus_header = facts;
    }
    int channels = par->ch_layout.nb_channels > 0 ? par->ch_layout.nb_channels
                   : has_head                     ? extra[9]
                                                  : 2;
    channels = std::clamp(channels, 1, 2);

    int error = OPUS_OK;
    std::unique_ptr<OpusDecoder, OpusDecoderDeleter> decoder(
        opus_decoder_create(kOpusRate, channels, &error));
    if (!decoder) {
        return fail(ImportError{ImportError::Kind::Understanding,
                                libopus_text(error == OPUS_OK ? 1 : error)});
    }

    const AVRational opus_time{1, kOpusRate};
    std::int64_t stated_frames = -1;
    if (stream->duration != AV_NOPTS_VALUE && stream->duration >= 0) {
        stated_frames = av_rescale_q(stream->duration, stream->time_base, opus_time);
    } else if (in.format->duration != AV_NOPTS_VALUE && in.format->duration >= 0) {
        stated_frames = av_rescale(in.format->duration, kOpusRate, AV_TIME_BASE);
    }
    if (auto refused = claims_too_much(bound, stated_frames, kOpusRate)) return fail(*refused);
    const Room most = room(bound, kOpusRate);
    if (!publishing.pinned()) reserve_frames(samples, stated_frames, kOpusRate, most.frames);
    publishing.start(samples.data(), kOpusRate, 0);

    // The pre-skip is dropped as packets arrive (at most what was decoded), and
    // mono is doubled as it goes.
    const std::int64_t pre_skip = par->initial_padding > 0 ? par->initial_padding
                                  : out.opus_header        ? out.opus_header->pre_skip
                                                           : 0;
    std::int64_t to_skip = pre_skip;
    std::vector<float> pcm(static_cast<std::size_t>(kMaxOpusFrames) * channels);
    std::int64_t stated_durations = 0;  // in the stream's time base
    Packet packet(av_packet_alloc());
    if (!packet) return fail(in.error(AVERROR(ENOMEM)));
    auto read =
        read_packets(in, *stream, *packet, [&](const AVPacket& p) -> Result<void, ImportError> {
            if (publishing.cancelled()) return fail(cancelled());
            const int n =
                opus_decode_float(decoder.get(), p.data, p.size, pcm.data(), kMaxOpusFrames, 0);
            if (p.duration > 0) stated_durations += p.duration;
            if (n < 0) {
                return fail(ImportError{ImportError::Kind::Understanding,
                                        "malformed stream: " + libopus_text(n)});
            }
            const std::int64_t skip = std::min<std::int64_t>(to_skip, n);
            to_skip -= skip;
            const float* from = pcm.data() + skip * channels;
            const auto frames = static_cast<std::size_t>(n - skip);
            if (auto made = make_room(publishing, samples, 2 * frames, most); !made) return made;
            if (channels == 2) {
                samples.insert(samples.end(), from, from + 2 * frames);
            } else {
                for (std::size_t i = 0; i < frames; ++i) {
                    samples.push_back(from[i]);
                    samples.push_back(from[i]);
                }
            }
            publishing.wrote(samples.size() / 2);
            if (samples.size() / 2 > most.frames)
                return fail(too_long(bound, kOpusRate, samples.size() / 2, stated_frames));
            return {};
        });
    if (!read) return fail(std::move(read.error()));

    // u: the frames decoded after the pre-skip; the container's own statements
    // say how many of them are padding.
    const auto u = static_cast<std::int64_t>(samples.size() / 2);
    const std::int64_t w = av_rescale_q(stated_durations, stream->time_base, opus_time);
    std::int64_t keep = 0;
    if (stated_frames >= 0 && u - stated_frames >= 0 && u - stated_frames <= kMaxOpusOverrun) {
        keep = stated_frames;
    } else if (u - w >= 0 && u - w <= kMaxOpusOverrun) {
        keep = w;
    } else {
        keep = u - std::max(0, par->trailing_padding);
    }
    if (keep > 0 && keep < u) samples.resize(static_cast<std::size_t>(keep) * 2);
    if (publishing.pinned()) out.samples = std::move(samples);
    out.sample_rate = kOpusRate;
    publishing.done();
    return out;
}

namespace {

// Appends one decoded frame to `out` as interleaved stereo: mono doubled, the
// first two of more channels kept. Integers map full scale to -1..1.
template <class T, class Convert>
void append_frames(const AVFrame& frame, bool planar, Convert convert, std::vector<float>& out,
                   std::vector<float>& scratch) {
    const int channels = frame.ch_layout.nb_channels;
    const auto n = static_cast<std::size_t>(frame.nb_samples);
    // Converted in a small reused buffer, then appended: growing `out` by
    // resize would first zero-fill memory the size of the song.
    scratch.resize(2 * n);
    float* to = scratch.data();
    const int right = channels > 1 ? 1 : 0;
    if (planar) {
        const T* l = reinterpret_cast<const T*>(frame.extended_data[0]);
        const T* r = reinterpret_cast<const T*>(frame.extended_data[right]);
        for (std::size_t i = 0; i < n; ++i) {
            to[2 * i] = convert(l[i]);
            to[2 * i + 1] = convert(r[i]);
        }
    } else {
        const T* s = reinterpret_cast<const T*>(frame.extended_data[0]);
        const auto stride = static_cast<std::size_t>(channels);
        for (std::size_t i = 0; i < n; ++i) {
            to[2 * i] = convert(s[i * stride]);
            to[2 * i + 1] = convert(s[i * stride + right]);
        }
    }
    out.insert(out.end(), scratch.begin(), scratch.end());
}

bool append_any(const AVFrame& frame, std::vector<float>& out, std::vector<float>& scratch) {
    const auto format = static_cast<AVSampleFormat>(frame.format);
    const bool planar = av_sample_fmt_is_planar(format) != 0;
    switch (av_get_packed_sample_fmt(format)) {
        case AV_SAMPLE_FMT_U8:
            append_frames<std::uint8_t>(
                frame, planar, [](std::uint8_t v) { return (v - 128) * (1.0f / 128); }, out,
                scratch);
            return true;
        case AV_SAMPLE_FMT_S16:
            append_frames<std::int16_t>(
                frame, planar, [](std::int16_t v) { return v * (1.0f / 32768); }, out, scratch);
            return true;
        case AV_SAMPLE_FMT_S32:
            append_frames<std::int32_t>(
                frame, planar,
                [](std::int32_t v) { return static_cast<float>(v * (1.0 / 2147483648.0)); }, out,
                scratch);
            return true;
        case AV_SAMPLE_FMT_S64:
            append_frames<std::int64_t>(
                frame, planar,
                [](std::int64_t v) {
                    return static_cast<float>(static_cast<double>(v) *
                                              (1.0 / 9223372036854775808.0));
                },
                out, scratch);
            return true;
        case AV_SAMPLE_FMT_FLT:
            append_frames<float>(
                frame, planar, [](float v) { return v; }, out, scratch);
            return true;
        case AV_SAMPLE_FMT_DBL:
            append_frames<double>(
                frame, planar, [](double v) { return static_cast<float>(v); }, out, scratch);
            return true;
        default:
            return false;
    }
}

}  // namespace

// Every other codec, through FFmpeg's decoder for it.
Result<DecodedAudio, ImportError> decode_generic(Probed& probed, const AVCodec* codec,
                                                 const Bound& bound,
                                                 opus_file::Progress* progress) {
    FileInput& in = *probed.input;
    const AVStream* stream = probed.stream;
    auto fail_with = [](int r) {
        return ImportError{ImportError::Kind::Understanding, av_text(r)};
    };

    std::unique_ptr<AVCodecContext, CodecContextDeleter> context(avcodec_alloc_context3(codec));
    if (!context) return fail(fail_with(AVERROR(ENOMEM)));
    if (int r = avcodec_parameters_to_context(context.get(), stream->codecpar); r < 0)
        return fail(fail_with(r));
    context->pkt_timebase = stream->time_base;
    // No checksum verification: a FLAC file's MD5 or a frame CRC never rejects audio.
    context->err_recognition = 0;
    if (int r = avcodec_open2(context.get(), codec, nullptr); r < 0) return fail(fail_with(r));

    DecodedAudio out;
    out.sample_rate = stream->codecpar->sample_rate > 0
                          ? static_cast<std::uint32_t>(stream->codecpar->sample_rate)
                          : 48000;
    std::int64_t stated_frames = -1;
    if (stream->duration != AV_NOPTS_VALUE && stream->duration >= 0 && out.sample_rate > 0) {
        stated_frames = av_rescale_q(stream->duration, stream->time_base,
                                     AVRational{1, static_cast<int>(out.sample_rate)});
    } else if (in.format->duration != AV_NOPTS_VALUE && in.format->duration >= 0) {
        stated_frames = av_rescale(in.format->duration, out.sample_rate, AV_TIME_BASE);
    }
    if (auto refused = claims_too_much(bound, stated_frames, out.sample_rate))
        return fail(*refused);
    // Published from the first decoded frame on, whose rate the container may not have stated.
    opus_file::Publishing publishing(progress);
    std::vector<float>& samples = publishing.samples(out.samples);
    if (!publishing.pinned()) {
        reserve_frames(samples, stated_frames, out.sample_rate,
                       room(bound, out.sample_rate).frames);
    }
    std::uint32_t first_rate = 0;
    std::vector<float> scratch;
    Packet packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
    if (!packet || !frame) return fail(fail_with(AVERROR(ENOMEM)));

    auto drain = [&]() -> Result<void, ImportError> {
        for (;;) {
            const int r = avcodec_receive_frame(context.get(), frame.get());
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF || r == AVERROR_INVALIDDATA) return {};
            if (r < 0) return fail(fail_with(r));
            if (frame->ch_layout.nb_channels > 0 && frame->nb_samples > 0) {
                if (frame->sample_rate > 0)
                    out.sample_rate = static_cast<std::uint32_t>(frame->sample_rate);
                const Room most = room(bound, out.sample_rate);
                const std::size_t more = 2 * static_cast<std::size_t>(frame->nb_samples);
                if (auto made = make_room(publishing, samples, more, most); !made) return made;
                if (!append_any(*frame, samples, scratch))
                    return fail(fail_with(AVERROR_PATCHWELCOME));
                if (first_rate == 0) {
                    first_rate = out.sample_rate;
                    publishing.start(samples.data(), first_rate, 0);
                } else if (out.sample_rate != first_rate) {
                    publishing.rate_changed();
                }
                publishing.wrote(samples.size() / 2);
                if (samples.size() / 2 > most.frames)
                    return fail(
                        too_long(bound, out.sample_rate, samples.size() / 2, stated_frames));
            }
            av_frame_unref(frame.get());
        }
    };

    auto read =
        read_packets(in, *stream, *packet, [&](const AVPacket& p) -> Result<void, ImportError> {
            if (publishing.cancelled()) return fail(cancelled());
            const int sent = avcodec_send_packet(context.get(), &p);
            if (sent == AVERROR_INVALIDDATA) return {};  // a malformed packet is skipped
            if (sent < 0 && sent != AVERROR(EAGAIN)) return fail(fail_with(sent));
            return drain();
        });
    if (!read) return fail(std::move(read.error()));
    if (avcodec_send_packet(context.get(), nullptr) == 0) {
        if (auto d = drain(); !d) return fail(d.error());
    }
    if (samples.empty()) return fail(ImportError{ImportError::Kind::NoAudio, {}});
    if (publishing.pinned()) out.samples = std::move(samples);
    publishing.done();
    return out;
}

Result<DecodedAudio, ImportError> decode_file(const std::filesystem::path& path, const Bound& bound,
                                              opus_file::Progress* progress) {
    // A file that fails before its decoder starts says so to a reader waiting to hear what is
    // ahead.
    struct NothingAhead {
        opus_file::Progress* progress;
        ~NothingAhead() {
            if (progress != nullptr) progress->known.store(true);
        }
    } nothing_ahead{progress};
    auto probed = probe_file(path);
    if (!probed) return fail(probed.error());
    const AVCodecID id = probed->stream->codecpar->codec_id;
    if (id == AV_CODEC_ID_OPUS) {
        if (std::strcmp(probed->input->format->iformat->name, "ogg") == 0) {
            probed->input.reset();
            nothing_ahead.progress = nullptr;
            auto decoded = opus_file::decode_file(path, bound, progress);
            if (!decoded) return fail(ImportError::from(decoded.error()));
            return std::move(*decoded);
        }
        return decode_opus_track(*probed, bound, progress);
    }
    const AVCodec* codec = avcodec_find_decoder(id);
    if (codec == nullptr)
        return fail(ImportError{ImportError::Kind::NoDecoder, probed->codec_name});
    return decode_generic(*probed, codec, bound, progress);
}

BackgroundDecode::BackgroundDecode(std::filesystem::path path, Bound bound, std::vector<float> room)
    : path_(std::move(path)), bound_(bound) {
    progress_.room = std::move(room);
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        run();  // no thread to spare: decoded here, and there is nothing to wait for
    }
}

BackgroundDecode::~BackgroundDecode() {
    if (thread_.joinable()) thread_.join();
}

void BackgroundDecode::run() {
    try {
        result_ = import::decode_file(path_, bound_, &progress_);
    } catch (...) {
        failure_ = std::current_exception();
    }
    finished_.store(true);
}

void BackgroundDecode::pause() { std::this_thread::sleep_for(std::chrono::microseconds(500)); }

Result<DecodedAudio, ImportError> BackgroundDecode::result() {
    if (thread_.joinable()) thread_.join();
    if (failure_) std::rethrow_exception(failure_);
    return std::move(*result_);
}

}  // namespace import
}  // namespace sonterra::audio
