/*
 * Tests the Ogg Opus stem writer and reader against each other and against opusinfo, opusdec and
 * ffmpeg. Files written by opus_write are read back at several lengths, and their header packets,
 * serial, granules and page flags are checked byte for byte. The writer's errors and its Counting
 * wrapper are also checked. For the reader, streams built by hand from head_packet and kTags, or
 * damaged copies of real stems, must give each of its error kinds. The reader must also accept any
 * opus_file::Reader and decode the same bits whatever last-page hint that reader gives.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>

#include "audio/opus_file.h"
#include "audio/opus_write.h"
#include "fixtures.h"

namespace sonterra::audio {
namespace {

using testing::OggPacket;
using testing::run;
using testing::sq;
using testing::TempDir;

// Left a 440 Hz sine, right a quieter 660 Hz one: the channels can't be swapped
// or shifted unnoticed.
std::vector<float> two_tones(std::size_t frames) {
    // Interleaved, 2 * frames floats, sampled at 48 kHz to match the only rate the writer accepts.
    std::vector<float> s(2 * frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / 48000.0;
        s[2 * i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 440 * t));
        s[2 * i + 1] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 660 * t));
    }
    return s;
}

// Signal-to-error ratio of channel `ch` in dB, over frames [from, to).
double snr_db(const std::vector<float>& ref, const std::vector<float>& got, int ch,
              std::size_t from, std::size_t to) {
    double signal = 0, error = 0;
    for (std::size_t i = from; i < to; ++i) {
        // Only channel `ch` of frame i is read, at index 2*i + ch; the 1e-30 floor keeps an exact
        // match finite.
        const double r = ref[2 * i + ch], d = got[2 * i + ch] - r;
        signal += r * r;
        error += d * d;
    }
    return 10 * std::log10(signal / std::max(error, 1e-30));
}

// The parameter is the number of stereo frames to write and read back.
class StemRoundTrip : public ::testing::TestWithParam<std::size_t> {};

TEST_P(StemRoundTrip, ReadsBackExactlyTheFramesWrittenHereAndInOtherDecoders) {
    const std::size_t frames = GetParam();
    TempDir dir;
    const auto path = dir / "vocals.opus";
    const auto input = two_tones(frames);

    // On success, write_file returns the count of bytes written, which must equal the file's size.
    auto bytes = opus_write::write_file(path, input, 48000, OpusSettings{});
    ASSERT_TRUE(bytes) << bytes.error().text();
    EXPECT_EQ(*bytes, std::filesystem::file_size(path));

    // Three outside programs must accept the file, and two of them must report exactly the frames
    // written.
    EXPECT_EQ(run("opusinfo " + sq(path)), 0);
    EXPECT_EQ(testing::opusdec_frames(path), static_cast<long>(frames));
    EXPECT_EQ(testing::ffmpeg_frames(path), static_cast<long>(frames));

    auto decoded = opus_file::decode_file(path);
    ASSERT_TRUE(decoded) << decoded.error().text();
    EXPECT_EQ(decoded->frames(), frames);
    EXPECT_EQ(decoded->sample_rate, 48000u);
    ASSERT_TRUE(decoded->opus_header);
    EXPECT_EQ(decoded->opus_header->channels, 2);
    EXPECT_EQ(decoded->opus_header->input_sample_rate, 48000u);
    // Below 4800 frames, little would remain once the 960-frame margins at each end are left out.
    if (frames >= 4800) {
        // Lossy, but in place: a pre-skip left in or dropped twice would
        // shift the tones out of phase.
        EXPECT_GT(snr_db(input, decoded->samples, 0, 960, frames - 960), 15.0);
        EXPECT_GT(snr_db(input, decoded->samples, 1, 960, frames - 960), 15.0);
    }
}

// 0 frames: only the pre-skip's silence is encoded, and reading must give
// back nothing rather than that silence.
INSTANTIATE_TEST_SUITE_P(Lengths, StemRoundTrip,
                         ::testing::Values(0, 1, 959, 960, 961, 12345, 48000));

TEST(StemFile, HasTheFixedHeadersSerialAndGranules) {
    TempDir dir;
    const auto path = dir / "drums.opus";
    const std::size_t frames = 48000;
    ASSERT_TRUE(opus_write::write_file(path, two_tones(frames), 48000, OpusSettings{}));
    const auto pages = testing::read_pages(path);
    // Two header pages and at least one audio page.
    ASSERT_GE(pages.size(), 3u);

    const std::vector<unsigned char> head = {'O',  'p',  'u',  's',  'H', 'e', 'a', 'd', 1, 2,
                                             0x38, 0x01, 0x80, 0xbb, 0,   0,   0,   0,   0};
    const std::vector<unsigned char> tags = {'O', 'p', 'u', 's', 'T', 'a', 'g', 's', 8, 0, 0, 0,
                                             'S', 'o', 'n', 't', 'e', 'r', 'r', 'a', 0, 0, 0, 0};
    EXPECT_TRUE(pages[0].bos);
    EXPECT_EQ(pages[0].granule, 0);
    ASSERT_EQ(pages[0].packet_data.size(), 1u);
    EXPECT_EQ(pages[0].packet_data[0], head);  // pre-skip 312, 48000 Hz, family 0
    // The tags page, like the head page, carries granule 0.
    EXPECT_EQ(pages[1].granule, 0);
    ASSERT_EQ(pages[1].packet_data.size(), 1u);
    EXPECT_EQ(pages[1].packet_data[0], tags);

    // The expected serial follows from the sample count alone: 2 * frames times a fixed 64-bit
    // constant, plus 160000, wrapping modulo 2^64.
    const std::uint64_t mixed = 2 * frames * 0x9E3779B97F4A7C15ull + 160000;
    // The top 32 bits, with the lowest bit forced on so the serial is always odd.
    const auto serial = static_cast<std::uint32_t>(mixed >> 32) | 1u;
    int audio_packets = 0;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        EXPECT_EQ(pages[i].serial, serial);
        // Only the last page carries end of stream.
        EXPECT_EQ(pages[i].eos, i + 1 == pages.size());
        if (i < 2) continue;
        audio_packets += pages[i].packets;
        // Audio pages count 960 per packet written so far. The last one instead holds 48000 frames
        // plus the 312 pre-skip, 48312, which tells a reader how much of the last packet to drop.
        EXPECT_EQ(pages[i].granule, i + 1 == pages.size() ? 48312 : 960 * audio_packets);
    }
    // 51 packets of 960 cover 48960 samples, the fewest whole packets to hold 48312.
    EXPECT_EQ(audio_packets, 51);
    // opus_head builds the same 19 bytes as the expected head packet.
    const auto built = opus_write::opus_head(312);
    EXPECT_EQ(std::memcmp(built.data(), head.data(), head.size()), 0);
}

// Stems of one length share a serial whatever their content: a (tones) and b (silence) both have
// 1000 frames, while c, with 1001, gets another serial.
TEST(StemFile, SixStemsOfOneSongShareTheirSerial) {
    TempDir dir;
    const auto a = two_tones(1000);
    std::vector<float> b(a.size(), 0.0f);
    ASSERT_TRUE(opus_write::write_file(dir / "a.opus", a, 48000, OpusSettings{}));
    ASSERT_TRUE(opus_write::write_file(dir / "b.opus", b, 48000, OpusSettings{}));
    ASSERT_TRUE(opus_write::write_file(dir / "c.opus", two_tones(1001), 48000, OpusSettings{}));
    const auto serial = [&](const char* name) { return testing::read_pages(dir / name)[0].serial; };
    EXPECT_EQ(serial("a.opus"), serial("b.opus"));
    EXPECT_NE(serial("a.opus"), serial("c.opus"));
    EXPECT_EQ(serial("a.opus") & 1u, 1u);
}

// The rate and the sample count are checked before any file is opened. /dev/full can be opened but
// refuses every write, which gives the out-of-space error.
TEST(StemFile, WriteErrors) {
    TempDir dir;
    const std::vector<float> three = {0.f, 0.f, 0.f};
    const auto two = two_tones(1);
    struct Case {
        std::filesystem::path path;
        std::vector<float> samples;
        std::uint32_t rate;
        WriteError::Kind kind;
        std::string text;
    } cases[] = {
        {dir / "a.opus", two, 44100, WriteError::Kind::Rate,
         "44100 Hz: this writer only knows 48000 Hz \u2014 resample before writing"},
        {dir / "b.opus", three, 48000, WriteError::Kind::OddLength,
         "3 samples is not a whole number of stereo frames"},
        {dir / "missing" / "c.opus", two, 48000, WriteError::Kind::Writing,
         "writing the file: No such file or directory"},
        {"/dev/full", two_tones(48000), 48000, WriteError::Kind::Writing,
         "writing the file: No space left on device"},
    };
    for (const auto& c : cases) {
        auto r = opus_write::write_file(c.path, c.samples, c.rate, OpusSettings{});
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().kind, c.kind);
        EXPECT_EQ(r.error().text(), c.text);
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "a.opus"));  // checked before creating anything
}

TEST(StemFile, CountingAddsUpWhatItForwards) {
    struct Sink : opus_write::Writer {
        std::string got;
        bool broken = false;
        // `broken` lets the test switch the sink to failing after two good writes.
        Result<void, std::string> write(std::span<const std::byte> bytes) override {
            if (broken) return fail(std::string("broken"));
            got.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            return {};
        }
    } sink;
    opus_write::Counting counting(sink);
    const auto tags = opus_write::opus_tags();
    ASSERT_TRUE(counting.write(tags));
    ASSERT_TRUE(counting.write(std::span(tags).first(5)));
    // opus_tags() is 24 bytes, the length of the expected tags packet above, plus the first 5
    // again: 29.
    EXPECT_EQ(counting.total(), 29u);
    EXPECT_EQ(sink.got.size(), 29u);
    sink.broken = true;
    EXPECT_FALSE(counting.write(tags));
    // A failed forward adds nothing to the total.
    EXPECT_EQ(counting.total(), 29u);
}

std::vector<unsigned char> head_packet(int channels, int family, int pre_skip = 312) {
    // The pre-skip is split into two bytes, low byte first; the family byte ends the fixed part.
    std::vector<unsigned char> h = {'O',
                                    'p',
                                    'u',
                                    's',
                                    'H',
                                    'e',
                                    'a',
                                    'd',
                                    1,
                                    static_cast<unsigned char>(channels),
                                    static_cast<unsigned char>(pre_skip & 0xff),
                                    static_cast<unsigned char>(pre_skip >> 8),
                                    0x80,
                                    0xbb,
                                    0,
                                    0,
                                    0,
                                    0,
                                    static_cast<unsigned char>(family)};
    if (family != 0) {  // a mapping table, as family 1 needs one
        // One stream, channels − 1 coupled, then an identity channel mapping.
        h.push_back(1);
        h.push_back(static_cast<unsigned char>(channels - 1));
        for (int i = 0; i < channels; ++i) h.push_back(static_cast<unsigned char>(i));
    }
    return h;
}

const std::vector<unsigned char> kTags = {'O', 'p', 'u', 's', 'T', 'a', 'g', 's',
                                          0,   0,   0,   0,   0,   0,   0,   0};

// Offset of the `n`th page ("OggS") of a file.
std::size_t page_offset(const std::vector<unsigned char>& bytes, int n) {
    int seen = 0;
    for (std::size_t i = 0; i + 4 <= bytes.size(); ++i) {
        // seen++ == n counts from 0, so n = 3 is the fourth page; with fewer pages, bytes.size()
        // comes back.
        if (std::memcmp(&bytes[i], "OggS", 4) == 0 && seen++ == n) return i;
    }
    return bytes.size();
}

TEST(StemReader, Errors) {
    TempDir dir;
    // A real stem to damage.
    const auto stem = dir / "stem.opus";
    ASSERT_TRUE(opus_write::write_file(stem, two_tones(48000), 48000, OpusSettings{}));
    const auto good = testing::read_bytes(stem);

    auto damaged = good;
    // One byte 40 bytes into the fourth page is changed, so its checksum fails.
    damaged[page_offset(good, 3) + 40] ^= 0x55;
    testing::write_bytes(dir / "damaged.opus", damaged);
    auto truncated = good;
    // Cutting 10 bytes leaves the file ending inside its last page.
    truncated.resize(good.size() - 10);
    testing::write_bytes(dir / "truncated.opus", truncated);
    testing::write_bytes(dir / "empty.opus", {});
    ASSERT_EQ(run("sox -R -n -r 48000 -b 16 -c 2 " + sq(dir / "tone.wav") + " synth 0.2 sine 440"),
              0);
    ASSERT_EQ(run("ffmpeg -nostdin -v error -i " + sq(dir / "tone.wav") + " -c:a libvorbis " +
                  sq(dir / "vorbis.ogg")),
              0);
    ASSERT_EQ(run("sox -R -n -r 48000 -b 16 -c 6 " + sq(dir / "six.wav") + " synth 0.2 sine 440"),
              0);
    ASSERT_EQ(run("opusenc --quiet " + sq(dir / "six.wav") + " " + sq(dir / "six.opus")), 0);
    // Three channels under family 0, which the reader refuses as a channel count, not as a
    // mapping.
    testing::write_ogg(dir / "three.opus", {{head_packet(3, 0), 0}, {kTags, 0}});
    // A head page and no tags page: nothing follows OpusHead.
    testing::write_ogg(dir / "head_only.opus", {{head_packet(2, 0), 0}});
    testing::write_ogg(dir / "no_packets.opus", {{head_packet(2, 0), 0}, {kTags, 0}});
    // Code 3 with a frame count of 0 is no valid Opus packet.
    testing::write_ogg(dir / "bad_packet.opus",
                       {{head_packet(2, 0), 0}, {kTags, 0}, {{0x03, 0x00}, 960}});

    using Kind = DecodeError::Kind;
    const struct {
        std::string file;
        Kind kind;
        std::string text;
    } cases[] = {
        {"missing.opus", Kind::Reading, "reading the file: No such file or directory"},
        {"", Kind::Reading, "reading the file: Is a directory"},
        {"empty.opus", Kind::NoAudio, "the stream has no audio"},
        {"head_only.opus", Kind::NoAudio, "the stream has no audio"},
        {"no_packets.opus", Kind::NoAudio, "the stream has no audio"},
        {"tone.wav", Kind::Container,
         "reading the Ogg container: the file does not start with an Ogg page"},
        {"damaged.opus", Kind::Container,
         "reading the Ogg container: damaged page (bad checksum or lost sync)"},
        {"truncated.opus", Kind::Container,
         "reading the Ogg container: the file ends inside a page"},
        {"vorbis.ogg", Kind::NotOpus, "not an Opus stream (no OpusHead)"},
        {"six.opus", Kind::Mapping, "channel mapping family 1 is not supported, only 0"},
        {"three.opus", Kind::Channels, "3 channels is not supported"},
        {"bad_packet.opus", Kind::Codec, "decoding Opus: opus_decode_float: corrupted stream"},
    };
    for (const auto& c : cases) {
        auto r = opus_file::decode_file(dir / c.file);
        ASSERT_FALSE(r) << c.file;
        EXPECT_EQ(r.error().kind, c.kind) << c.file;
        EXPECT_EQ(r.error().text(), c.text) << c.file;
    }
}

TEST(StemReader, MonoFileFromOpusencReadsAsStereoWithItsHeaderFacts) {
    TempDir dir;
    ASSERT_EQ(
        run("sox -R -n -r 48000 -b 16 -c 1 " + sq(dir / "mono.wav") + " synth 24000s sine 300"), 0);
    ASSERT_EQ(run("opusenc --quiet " + sq(dir / "mono.wav") + " " + sq(dir / "mono.opus")), 0);
    auto decoded = opus_file::decode_file(dir / "mono.opus");
    ASSERT_TRUE(decoded) << decoded.error().text();
    EXPECT_EQ(decoded->sample_rate, 48000u);
    // 24000s in the sox command is a count of samples, so the file holds exactly 24000 frames
    // after the pre-skip.
    EXPECT_EQ(decoded->frames(), 24000u);
    EXPECT_EQ(static_cast<long>(decoded->frames()), testing::ffmpeg_frames(dir / "mono.opus"));
    ASSERT_TRUE(decoded->opus_header);
    EXPECT_EQ(decoded->opus_header->channels, 1);
    EXPECT_EQ(decoded->opus_header->input_sample_rate, 48000u);
    float peak = 0;
    for (std::size_t i = 0; i < decoded->frames(); ++i) {
        ASSERT_EQ(decoded->samples[2 * i], decoded->samples[2 * i + 1]) << i;
        peak = std::max(peak, std::abs(decoded->samples[2 * i]));
    }
    // A peak above 0.5 shows real signal came through, not silence.
    EXPECT_GT(peak, 0.5f);
}

TEST(StemReader, ReadsFromAnyReader) {
    TempDir dir;
    ASSERT_TRUE(opus_write::write_file(dir / "s.opus", two_tones(2000), 48000, OpusSettings{}));
    struct Memory : opus_file::Reader {
        std::vector<unsigned char> bytes;
        std::size_t at = 0;
        Result<std::size_t, std::string> read(std::span<std::byte> into) override {
            // Dribbles a few bytes at a time: pages must be reassembled.
            const std::size_t n = std::min<std::size_t>({into.size(), 7, bytes.size() - at});
            std::memcpy(into.data(), bytes.data() + at, n);
            at += n;
            return n;
        }
    } memory;
    // read() never returns more than 7 bytes, so every page arrives in pieces.
    memory.bytes = testing::read_bytes(dir / "s.opus");
    auto decoded = opus_file::decode(memory);
    ASSERT_TRUE(decoded) << decoded.error().text();
    EXPECT_EQ(decoded->frames(), 2000u);

    struct Failing : opus_file::Reader {
        Result<std::size_t, std::string> read(std::span<std::byte>) override {
            // Every read fails, on the first call.
            return fail(std::string("Input/output error"));
        }
    } failing;
    auto r = opus_file::decode(failing);
    ASSERT_FALSE(r);
    // A Reader's message gets the same prefix as a file read error.
    EXPECT_EQ(r.error().text(), "reading the file: Input/output error");
}

// The reader sizes its output from the last page's granule position when the file lets it look
// there: the samples are then written once, never moved by a growing buffer, and they are the
// same bits as when nothing is known ahead or when the hint is wrong.
TEST(StemReader, SizesItsOutputFromTheLastPageAndDecodesTheSameWhateverTheHint) {
    TempDir dir;
    const std::size_t frames = 300000;
    ASSERT_TRUE(opus_write::write_file(dir / "s.opus", two_tones(frames), 48000, OpusSettings{}));

    auto from_file = opus_file::decode_file(dir / "s.opus");
    ASSERT_TRUE(from_file) << from_file.error().text();
    ASSERT_EQ(from_file->frames(), frames);
    // The capacity allows at most 2 * 5760 floats beyond the size, one 120 ms stereo packet, so
    // the buffer was sized ahead rather than grown by doubling.
    EXPECT_GE(from_file->samples.capacity(), from_file->samples.size());
    EXPECT_LE(from_file->samples.capacity(), from_file->samples.size() + 2 * 5760);

    struct Hinted : opus_file::Reader {
        std::vector<unsigned char> bytes;
        std::size_t at = 0;
        std::optional<LastPage> hint;
        Result<std::size_t, std::string> read(std::span<std::byte> into) override {
            const std::size_t n = std::min(into.size(), bytes.size() - at);
            std::memcpy(into.data(), bytes.data() + at, n);
            at += n;
            return n;
        }
        // Returns whatever hint the case sets, including none.
        std::optional<LastPage> last_page() override { return hint; }
    };
    const auto bytes = testing::read_bytes(dir / "s.opus");
    // The serial is read little-endian from bytes 14 to 17 of the first page header.
    const std::uint32_t serial = static_cast<std::uint32_t>(bytes[14]) | bytes[15] << 8 |
                                 bytes[16] << 16 | static_cast<std::uint32_t>(bytes[17]) << 24;
    // No hint, a granule far too small, one far too large, one under another serial, and a
    // negative granule: each must give the same bits as the decode above.
    const std::optional<opus_file::Reader::LastPage> hints[] = {
        std::nullopt,
        opus_file::Reader::LastPage{serial, 1000},
        opus_file::Reader::LastPage{serial, 100000000},
        opus_file::Reader::LastPage{serial + 2, 400000},
        opus_file::Reader::LastPage{serial, -1},
    };
    for (const auto& hint : hints) {
        Hinted reader;
        reader.bytes = bytes;
        reader.hint = hint;
        auto decoded = opus_file::decode(reader);
        ASSERT_TRUE(decoded) << decoded.error().text();
        ASSERT_EQ(decoded->samples.size(), from_file->samples.size());
        EXPECT_EQ(std::memcmp(decoded->samples.data(), from_file->samples.data(),
                              decoded->samples.size() * sizeof(float)),
                  0)
            << (hint ? hint->granule : -2);
    }
}

}  // namespace
}  // namespace sonterra::audio
