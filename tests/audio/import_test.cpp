/*
 * Tests import::decode_file against audio files made on demand by sox, ffmpeg and opusenc, or
 * written byte by byte, and compares its samples with other decoders' output and its errors with
 * fixed texts. The Import fixture keeps one TempDir for the whole suite. file() builds a name
 * through make() the first time it is asked for. make() in turn calls file() for the sources it
 * derives from, so recipes chain: mono.wav, then mono.mp3, then damaged.mp3. reference() decodes a
 * file with an outside tool into raw f32 beside it, and every decoded result is read as
 * interleaved stereo, samples[2*i] left and samples[2*i+1] right.
 */
#include "audio/import.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "fixtures.h"

namespace sonterra::audio {
namespace {

namespace fs = std::filesystem;
using testing::run;
using testing::sq;

// Fixtures made by real encoders when a test first asks for them, kept for the
// rest of the suite.
class Import : public ::testing::Test {
  protected:
    // Created once before the first test and deleted in TearDownTestSuite, so files made for one
    // test are reused by the later ones.
    static void SetUpTestSuite() { dir_ = new testing::TempDir(); }

    // Writes the file `name` into the shared folder; a name without a recipe leaves nothing
    // behind. An ASSERT inside the sh lambda returns only from the lambda, so after a failed
    // command the failure is recorded but make() runs on to its end.
    static void make(const std::string& name) {
        const auto& d = *dir_;
        const auto sh = [](const std::string& cmd) { ASSERT_EQ(run(cmd), 0) << cmd; };
        const std::string ff = "ffmpeg -nostdin -v error -y -i ";
        const auto out = sq(d / name);
        // Goes through file(), so a derived file first makes its source; asking for mono.mp3
        // brings mono.wav into being.
        const auto from = [](const std::string& source) { return sq(file(source)); };
        if (name == "mono.wav") {
            // One second of a 500 Hz sine at 44.1 kHz, 44100 frames; -R keeps sox's output
            // repeatable between runs.
            sh("sox -R -n -r 44100 -b 16 -c 1 " + out + " synth 1 sine 500 gain -3");
        } else if (name == "mono.mp3") {
            sh(ff + from("mono.wav") + " -c:a libmp3lame -b:a 128k " + out);
        } else if (name == "mp3 named.flac") {
            // MP3 data under a .flac name, so decoding must follow the content, not the extension.
            fs::copy_file(file("mono.mp3"), d / name);
        } else if (name == "six.flac") {
            // Six channels, each a different tone, so a kept channel other than 0 or 1 would not
            // match the reference.
            sh("sox -R -n -r 44100 -b 16 -c 6 " + out +
               " synth 0.5 sine 100 sine 200 sine 300 sine 400 sine 500 sine 600 gain -3");
        } else if (name == "s16.wav") {
            // Source for the AAC and Vorbis files and the first track of the two .mkv files.
            sh("sox -R -n -r 22050 -b 16 -c 2 " + out + " synth 0.3 sine 300 sine 700 gain -3");
        } else if (name == "float.wav") {
            sh("sox -R -n -r 48000 -e floating-point -b 32 -c 2 " + out +
               " synth 0.3 sine 300 sine 700 gain -3");
        } else if (name == "empty.wav") {
            // trim 0 0 leaves a WAV header with no frames, which decode_file reports as having no
            // audio track.
            sh("sox -R -n -r 44100 -b 16 -c 2 " + out + " trim 0 0");
        } else if (name == "aac.m4a") {
            sh(ff + from("s16.wav") + " -c:a aac " + out);
        } else if (name == "vorbis.ogg") {
            sh(ff + from("s16.wav") + " -c:a libvorbis " + out);
        } else if (name == "tones.wav") {  // 48 kHz material for the Opus paths
            sh("sox -R -n -r 48000 -b 16 -c 2 " + out + " synth 1 sine 440 sine 660 gain -3");
        } else if (name == "short.wav") {
            // 12345s is a count of samples, not seconds: a length that is no whole number of
            // 960-sample Opus frames.
            sh("sox -R -n -r 48000 -b 16 -c 2 " + out + " synth 12345s sine 440 sine 660");
        } else if (name == "mono48.wav") {
            sh("sox -R -n -r 48000 -b 16 -c 1 " + out + " synth 0.5 sine 440");
        } else if (name == "opus.webm") {
            sh(ff + from("tones.wav") + " -c:a libopus -b:a 128k " + out);
        } else if (name == "short.webm" || name == "opus.mp4") {
            // The same Opus encoding in WebM and in MP4; the length test reads them through
            // different ffprobe entries.
            sh(ff + from("short.wav") + " -c:a libopus " + out);
        } else if (name == "mono.mka") {
            sh(ff + from("mono48.wav") + " -c:a libopus " + out);
        } else if (name == "tones.opus") {
            // opusenc writes Ogg Opus, which decode_file hands to the stem reader rather than to
            // FFmpeg.
            sh("opusenc --quiet " + from("tones.wav") + " " + out);
        } else if (name == "second_default.mkv" || name == "no_default.mkv") {
            // Two audio tracks at different rates; which one is marked default varies.
            sh(ff + from("s16.wav") + " -i " + from("mono.wav") +
               " -map 0:a -map 1:a -c:a flac -disposition:a:0 0 -disposition:a:1 " +
               (name == "second_default.mkv" ? "default " : "0 ") + out);
        } else if (name == "video.mkv") {
            // Video only: a file FFmpeg understands that has no audio stream.
            sh("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=64x64:rate=10 -t 0.3 -c:v "
               "mjpeg " +
               out);
        } else if (name == "garbage.bin") {
            // 4096 bytes of 'x', which FFmpeg cannot identify as any format.
            testing::write_bytes(d / name, std::vector<unsigned char>(4096, 'x'));
        } else if (name == "damaged.mp3") {
            // 1500 bytes of noise in the middle: whole frames are lost.
            auto mp3 = testing::read_bytes(file("mono.mp3"));
            // A fixed seed makes the noise, and so the frames lost, the same on every run.
            std::uint32_t seed = 1;
            for (std::size_t i = mp3.size() / 2; i < mp3.size() / 2 + 1500; ++i) {
                seed = seed * 1664525u + 1013904223u;
                // The top byte of each state is taken, since the low bits of a power-of-two linear
                // congruential step repeat with short periods.
                mp3[i] = static_cast<unsigned char>(seed >> 24);
            }
            testing::write_bytes(d / name, mp3);
        } else if (name == "list.m3u8") {
            // A playlist that FFmpeg would follow to another file.
            file("mono.mp3");
            const std::string playlist =
                "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXTINF:1.0,\nmono.mp3\n"
                "#EXT-X-ENDLIST\n";
            testing::write_bytes(d / name, {playlist.begin(), playlist.end()});
        } else if (name == "nothing.opus") {
            // 1100 empty packets, each of which the decoder conceals with 120 ms: about a
            // kilobyte that decodes to two minutes and more.
            std::vector<unsigned char> head = {'O',  'p', 'u',  's',  'H', 'e', 'a', 'd', 1, 2,
                                               0x38, 1,   0x80, 0xbb, 0,   0,   0,   0,   0};
            std::vector<unsigned char> tags = {'O', 'p', 'u', 's', 'T', 'a', 'g', 's',
                                               0,   0,   0,   0,   0,   0,   0,   0};
            std::vector<std::vector<unsigned char>> audio(1100);
            testing::write_ogg_packed(d / name, head, tags, audio);
        } else if (name == "sparse.wav") {
            // Eight minutes at 8000 Hz, 3,840,000 frames; the bound test expects its header to
            // state 480 seconds.
            testing::write_sparse_wav(d / name, 8 * 60, 8000);
        } else if (name == "celt.ogg") {
            // A CELT stream in Ogg: FFmpeg knows the codec but has no decoder for it.
            std::vector<unsigned char> celt(60, 0);
            // The 14-byte version string at the start, then header fields written little-endian by
            // put32 at fixed offsets.
            std::memcpy(celt.data(), "CELT    0.11.2", 14);
            const auto put32 = [&](std::size_t at, std::uint32_t v) {
                for (int i = 0; i < 4; ++i) celt[at + i] = static_cast<unsigned char>(v >> (8 * i));
            };
            put32(32, 60);
            put32(36, 48000);
            put32(40, 2);
            put32(44, 256);
            put32(48, 128);
            // The header packet at granule 0, then eight 40-byte packets of one repeated byte at
            // granules 256 apart.
            std::vector<testing::OggPacket> packets = {{celt, 0}};
            for (int i = 1; i <= 8; ++i)
                packets.push_back({std::vector<unsigned char>(40, 0x5a), 256 * i});
            testing::write_ogg(d / name, packets);
        }
    }

    static void TearDownTestSuite() {
        // Resetting to null matters only if the suite is set up again in the same process.
        delete dir_;
        dir_ = nullptr;
    }

    // The fixture `name`, made on first use; names that no recipe makes are
    // returned as they are (files that must not exist).
    static fs::path file(const std::string& name) {
        const fs::path path = *dir_ / name;
        // The empty name is never made and gives the folder itself, which Errors relies on for "Is
        // a directory".
        if (!name.empty() && !fs::exists(path)) make(name);
        return path;
    }

    // Raw f32 of a file with all its channels, decoded by another program.
    static std::vector<float> reference(const std::string& name, const std::string& tool) {
        // Stored beside the fixture under a name that includes the tool, so sox and ffmpeg
        // references of one file never overwrite each other; every call reruns the tool.
        const fs::path raw = *dir_ / (name + "." + tool + ".raw");
        // Any tool other than "sox" selects ffmpeg.
        const std::string cmd = tool == "sox" ? "sox " + sq(file(name)) + " -t f32 " + sq(raw)
                                              : "ffmpeg -nostdin -v error -y -i " + sq(file(name)) +
                                                    " -f f32le " + sq(raw);
        // EXPECT rather than ASSERT, because ASSERT cannot return from a function that returns a
        // value.
        EXPECT_EQ(run(cmd), 0) << cmd;
        return testing::read_floats(raw);
    }

    static testing::TempDir* dir_;
};

testing::TempDir* Import::dir_ = nullptr;

// For each format, the stereo output must match an outside decoder bit for bit: left is reference
// channel 0, and right is channel 1, or channel 0 again for mono.
TEST_F(Import, GenericPathKeepsTheFirstTwoChannelsOrDoublesMono) {
    const struct {
        const char* name;
        const char* tool;  // the outside decoder giving the reference samples
        int channels;      // of the reference
        std::uint32_t rate;
    } cases[] = {
        {"mono.mp3", "ffmpeg", 1, 44100},   {"mp3 named.flac", "ffmpeg", 1, 44100},
        {"six.flac", "sox", 6, 44100},      {"s16.wav", "sox", 2, 22050},
        {"float.wav", "sox", 2, 48000},     {"aac.m4a", "ffmpeg", 2, 22050},
        {"vorbis.ogg", "ffmpeg", 2, 22050},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto decoded = import::decode_file(file(c.name));
        ASSERT_TRUE(decoded) << decoded.error().text();
        const auto ref = reference(c.name, c.tool);
        // ref holds every channel interleaved, so six.flac gives six floats per frame.
        const std::size_t frames = ref.size() / c.channels;
        ASSERT_GT(frames, 0u);
        EXPECT_EQ(decoded->sample_rate, c.rate);
        EXPECT_FALSE(decoded->opus_header);
        ASSERT_EQ(decoded->frames(), frames);
        // For six.flac, frame i reads ref[6i] and ref[6i+1]; for mono.mp3, both sides read ref[i].
        const int right = c.channels == 1 ? 0 : 1;
        // Mismatches are counted rather than asserted one by one, so a bad file gives one failure,
        // not thousands.
        std::size_t differ = 0;
        for (std::size_t i = 0; i < frames; ++i) {
            differ += decoded->samples[2 * i] != ref[i * c.channels];
            differ += decoded->samples[2 * i + 1] != ref[i * c.channels + right];
        }
        EXPECT_EQ(differ, 0u);
    }
}

TEST_F(Import, MalformedPacketsAreSkipped) {
    auto decoded = import::decode_file(file("damaged.mp3"));
    ASSERT_TRUE(decoded) << decoded.error().text();
    // The file is mono, one float per frame, and ffmpeg skips the same broken frames, so
    // ref.size() is the exact frame count expected.
    const auto ref = reference("damaged.mp3", "ffmpeg");
    EXPECT_EQ(decoded->frames(), ref.size());
    // Frames were lost at the damage, and decoding went on well past it.
    EXPECT_GT(decoded->frames(), 44100u / 2 + 4410u);
    EXPECT_LT(decoded->frames(), 44100u);
}

// The descriptors the process holds, with what each one names.
std::map<int, std::string> open_descriptors() {
    // Keyed by descriptor number, so a number reused for another target shows up as a difference.
    std::map<int, std::string> fds;
    std::error_code ec;
    // Errors go into ec, which leaves an empty map where /proc cannot be listed.
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
        std::error_code gone;
        // A descriptor closed between listing and reading sets `gone` and is skipped.
        const auto target = fs::read_symlink(entry.path(), gone);
        // The listing's own descriptor names the listed folder.
        if (!gone && !target.string().starts_with("/proc/"))
            fds[std::stoi(entry.path().filename().string())] = target.string();
    }
    return fds;
}

// A UDP port nobody holds at the moment.
int free_udp_port() {
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    // The zeroed address asks for any interface and port 0, so the kernel picks a free port;
    // getsockname reads it back.
    sockaddr_in at{};
    at.sin_family = AF_INET;
    socklen_t size = sizeof at;
    EXPECT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&at), size), 0);
    EXPECT_EQ(::getsockname(s, reinterpret_cast<sockaddr*>(&at), &size), 0);
    ::close(s);
    return ntohs(at.sin_port);
}

// Each case is a file whose content would make FFmpeg open something else: another file through
// concat, a FIFO, the file itself, an RTP session on a UDP port, or an HLS playlist. decode_file
// must refuse every one with the same understanding error, open nothing but the song, and leave no
// descriptor behind.
TEST_F(Import, ASongFileNeverLeadsToAnotherFileOrTheNetwork) {
    // Also makes mono.mp3, which the next lines copy and list.m3u8 names.
    ASSERT_TRUE(import::decode_file(file("mono.mp3")));
    const testing::TempDir dir;
    const fs::path fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::copy_file(file("mono.mp3"), dir / "other.mp3");
    // A list's relative names are taken from the working folder.
    const fs::path was = fs::current_path();
    // The working folder belongs to the whole process; Back puts it back at scope exit, even when
    // a FAIL or ASSERT leaves the test early.
    fs::current_path(dir.path());
    const struct Back {
        fs::path to;
        ~Back() { fs::current_path(to); }
    } back{was};
    const std::string concat = "ffconcat version 1.0\nfile ";
    // The session points at a port nobody holds, so a decoder that followed it would bind the port
    // and wait rather than fail.
    const std::string port = std::to_string(free_udp_port());
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"concat.mp3", concat + "other.mp3\n"},
        {"fifo.mp3", concat + "fifo\n"},
        {"itself.mp3", concat + "itself.mp3\n"},
        {"session.mp3", "v=0\no=- 0 0 IN IP4 127.0.0.1\ns=-\nc=IN IP4 127.0.0.1\nt=0 0\nm=audio " +
                            port + " RTP/AVP 0\n"},
        {"list.m3u8", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cases with text are written into the local folder; list.m3u8, with empty text, comes
        // from its recipe in the suite folder.
        const fs::path song = c.text.empty() ? file(c.name) : dir / c.name;
        if (!c.text.empty()) testing::write_bytes(song, {c.text.begin(), c.text.end()});
        const auto before = open_descriptors();

        // Decoded on its own thread, so that a decoder caught on the FIFO or the socket is seen
        // holding it instead of hanging the test.
        auto outcome = std::make_shared<std::promise<Result<DecodedAudio, ImportError>>>();
        auto done = outcome->get_future();
        // The promise is shared and the thread detached, so the thread may outlive this iteration
        // or the test; until it finishes, done is not ready and the loop keeps watching.
        std::thread([outcome, song] { outcome->set_value(import::decode_file(song)); }).detach();
        std::set<std::string> opened;
        // Polls each millisecond, so a descriptor held only between two polls can be missed.
        while (done.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
            for (const auto& [fd, target] : open_descriptors()) {
                // Only descriptors new since `before` count, and the song itself is allowed.
                if (!before.contains(fd) && target != song.string()) opened.insert(target);
            }
            // A writer can open the FIFO only while a reader waits on it; once it closes the
            // reader goes on.
            if (const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK); writer >= 0) {
                // Opening succeeds only while a reader blocks on the FIFO, so this catches a
                // reader that no descriptor listing showed.
                opened.insert(fifo.string());
                ::close(writer);
            }
            if (std::any_of(opened.begin(), opened.end(),
                            [](const std::string& t) { return t.starts_with("socket:"); })) {
                // FAIL returns from the test at once, leaving the detached thread to finish or
                // block on its own.
                FAIL() << "the decoder bound a socket and waits on it";
            }
        }
        // The streamed message is evaluated only when the expectation fails, that is when the set
        // is non-empty, so begin() is then valid.
        EXPECT_TRUE(opened.empty()) << "opened " << *opened.begin();
        auto r = done.get();
        EXPECT_FALSE(r) << "decoded what the file names";
        if (!r) {
            EXPECT_EQ(r.error().text(),
                      "understanding the file: Invalid data found when processing input");
        }
        // The whole map is compared, so both a descriptor left open and one that was closed make
        // it fail.
        EXPECT_EQ(open_descriptors(), before);
    }
}

// second_default.mkv marks the mono 44.1 kHz track as default; no_default.mkv marks neither, so
// the first track, at 22050 Hz, is taken.
TEST_F(Import, TrackChoiceTakesTheDefaultAudioTrackElseTheFirst) {
    auto second = import::decode_file(file("second_default.mkv"));
    ASSERT_TRUE(second) << second.error().text();
    EXPECT_EQ(second->sample_rate, 44100u);  // the mono track
    // The mono track is mono.wav: one second at 44100 Hz.
    EXPECT_EQ(second->frames(), 44100u);
    auto first = import::decode_file(file("no_default.mkv"));
    ASSERT_TRUE(first) << first.error().text();
    EXPECT_EQ(first->sample_rate, 22050u);
}

double snr_db(const std::vector<float>& ref, const std::vector<float>& got, std::size_t from,
              std::size_t to) {
    // Covers both channels of interleaved stereo over frames [from, to), indices 2*from to 2*to.
    // The 1e-30 floor keeps an exact match finite.
    double signal = 0, error = 0;
    for (std::size_t i = 2 * from; i < 2 * to; ++i) {
        signal += double(ref[i]) * ref[i];
        error += (double(got[i]) - ref[i]) * (double(got[i]) - ref[i]);
    }
    return 10 * std::log10(signal / std::max(error, 1e-30));
}

// What the container says the length is, in frames at 48 kHz.
long stated_frames(const fs::path& f, const std::string& entry) {
    const std::string text = testing::output_of("ffprobe -v error -show_entries " + entry +
                                                " -of default=nw=1:nk=1 " + sq(f));
    // duration_ts is already a count in the stream's time base and is returned as it is; other
    // entries give seconds, scaled to 48 kHz and rounded, so 1.008 s becomes 48384.
    return entry == "stream=duration_ts" ? std::stol(text) : std::lround(std::stod(text) * 48000);
}

// Opus outside Ogg goes through FFmpeg, yet the 312-sample pre-skip must still be removed and
// reported, and the length must equal what the container states.
TEST_F(Import, OpusTracksOutsideOggGetPreSkipRemovedAndTheContainersLength) {
    const struct {
        const char* name;
        const char* source;
        const char* length_entry;
    } cases[] = {
        {"opus.webm", "tones.wav", "format=duration"},
        {"short.webm", "short.wav", "format=duration"},
        {"opus.mp4", "short.wav", "stream=duration_ts"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto decoded = import::decode_file(file(c.name));
        ASSERT_TRUE(decoded) << decoded.error().text();
        EXPECT_EQ(decoded->sample_rate, 48000u);
        ASSERT_TRUE(decoded->opus_header);
        EXPECT_EQ(decoded->opus_header->pre_skip, 312);
        EXPECT_EQ(static_cast<long>(decoded->frames()),
                  stated_frames(file(c.name), c.length_entry));
        // In step with the source: the pre-skip is gone, not kept or doubled.
        const auto source = reference(c.source, "sox");
        const std::size_t n = std::min(decoded->frames(), source.size() / 2);
        // The first and last 960 frames are left out of the ratio, and n is the shorter of the two
        // lengths, so the comparison never reads past either buffer.
        EXPECT_GT(snr_db(source, decoded->samples, 960, n - 960), 15.0);
    }
}

TEST_F(Import, MonoOpusTrackIsDoubled) {
    auto decoded = import::decode_file(file("mono.mka"));
    ASSERT_TRUE(decoded) << decoded.error().text();
    EXPECT_EQ(decoded->sample_rate, 48000u);
    ASSERT_TRUE(decoded->opus_header);
    EXPECT_EQ(decoded->opus_header->channels, 1);
    // mono48.wav has 24000 frames; passing 23000 shows that most of it was decoded before the
    // doubling check.
    ASSERT_GT(decoded->frames(), 23000u);
    for (std::size_t i = 0; i < decoded->frames(); ++i)
        ASSERT_EQ(decoded->samples[2 * i], decoded->samples[2 * i + 1]) << i;
}

// A Bound is either met while decoding, stopping at the first packet or frame past it, or refused
// before decoding when the length the header states already exceeds it; the second kind reports
// decoded_seconds in (-1, 0].
TEST_F(Import, ABoundStopsDecodingAtItsFirstFrameOrRefusesWhatTheHeaderStates) {
    // The tail of the message for bounds given as a count of frames rather than as .seconds.
    const std::string memory =
        " Hz do not fit in the memory set aside for one song, a quarter of this machine's";
    const struct {
        const char* name;
        Bound bound;
        double after, until;  // the seconds decoded lie after the one, until the other
        double stated;
        std::string text;
    } cases[] = {
        // stopped at the first packet or frame past the bound
        {"nothing.opus", Bound{48000 * 120}, 120, 120.12, 0,
         "more than 2 minutes at 48000" + memory},
        {"nothing.opus", Bound{.seconds = 60}, 60, 60.12, 0, "longer than 1 minute"},
        {"sparse.wav", Bound{.seconds = 300}, 300, 301, 480, "longer than 5 minutes"},
        {"opus.webm", Bound{.seconds = 0.5}, 0.5, 0.63, 1.008, "longer than 0 seconds"},
        // the header's length, refused before a frame is decoded
        {"sparse.wav", Bound{8000 * 120}, -1, 0, 480, "more than 2 minutes at 8000" + memory},
        {"opus.webm", Bound{24000}, -1, 0, 1.008, "more than 0 seconds at 48000" + memory},
    };
    // In the first case the bound is 120 s of frames, and each packet adds 120 ms, so decoding
    // stops between 120 and 120.12 s. The Ogg file states no length, hence 0.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + (" " + c.text));
        auto r = import::decode_file(file(c.name), c.bound);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, ImportError::Kind::TooLong);
        EXPECT_EQ(r.error().text(), "the file is too long: " + c.text);
        EXPECT_GT(r.error().decoded_seconds, c.after);
        EXPECT_LE(r.error().decoded_seconds, c.until);
        EXPECT_EQ(r.error().stated_seconds, c.stated);
    }
    // Under the machine's own bound both decode whole.
    auto nothing = import::decode_file(file("nothing.opus"));
    ASSERT_TRUE(nothing) << nothing.error().text();
    // Each empty packet decodes to 5760 frames (120 ms at 48 kHz), and the 312 of the pre-skip are
    // then dropped: 1100 × 5760 − 312 = 6,335,688 frames.
    EXPECT_EQ(nothing->frames(), 1100u * 5760 - 312);
    // Under 2000 bytes on disk for more than two minutes of output.
    EXPECT_LT(fs::file_size(file("nothing.opus")), 2000u);
    auto sparse = import::decode_file(file("sparse.wav"));
    ASSERT_TRUE(sparse) << sparse.error().text();
    // 8 × 60 × 8000 = 3,840,000 frames, the whole file.
    EXPECT_EQ(sparse->frames(), 8u * 60 * 8000);
}

TEST_F(Import, OggOpusGoesThroughTheStemReader) {
    auto decoded = import::decode_file(file("tones.opus"));
    ASSERT_TRUE(decoded) << decoded.error().text();
    auto direct = opus_file::decode_file(file("tones.opus"));
    ASSERT_TRUE(direct);
    // tones.wav is one second at 48 kHz.
    EXPECT_EQ(decoded->frames(), 48000u);
    // The same bits as opus_file::decode_file, which shows that FFmpeg did not decode this file.
    EXPECT_EQ(decoded->samples, direct->samples);

    // FFmpeg would step over a damaged page; the stem reader refuses it.
    auto bytes = testing::read_bytes(file("tones.opus"));
    // Finds the offset of the third "OggS" capture pattern, the first page after opusenc's two
    // header pages.
    std::size_t pages = 0, at = 0;
    for (std::size_t i = 0; i + 4 <= bytes.size(); ++i)
        if (std::memcmp(&bytes[i], "OggS", 4) == 0 && ++pages == 3) at = i;
    ASSERT_GT(at, 0u);
    // Flips one bit 60 bytes into that page, so its checksum no longer matches.
    bytes[at + 60] ^= 0x20;
    // No recipe makes damaged.opus, so file() only returns its path in the suite folder.
    testing::write_bytes(file("damaged.opus"), bytes);
    auto damaged = import::decode_file(file("damaged.opus"));
    ASSERT_FALSE(damaged);
    EXPECT_EQ(damaged.error().kind, ImportError::Kind::OggStream);
    EXPECT_EQ(damaged.error().text(),
              "reading the Ogg stream: reading the Ogg container: damaged page (bad checksum or "
              "lost sync)");
}

TEST_F(Import, Errors) {
    using Kind = ImportError::Kind;
    const struct {
        std::string name;
        Kind kind;
        std::string text;
    } cases[] = {
        {"missing.mp3", Kind::Reading, "reading the file: No such file or directory"},
        {"", Kind::Reading, "reading the file: Is a directory"},
        {"empty.wav", Kind::NoAudio, "the file has no audio track"},
        {"video.mkv", Kind::NoAudio, "the file has no audio track"},
        {"garbage.bin", Kind::Understanding,
         "understanding the file: Invalid data found when processing input"},
        {"celt.ogg", Kind::NoDecoder, "no decoder for celt in this build"},
    };
    for (const auto& c : cases) {
        // The empty name resolves to the suite folder itself.
        auto r = import::decode_file(file(c.name));
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().kind, c.kind) << c.name;
        EXPECT_EQ(r.error().text(), c.text) << c.name;
    }
    // A name holding a NUL is refused, though the system would open the file named by the part
    // before the NUL.
    for (const char* name : {"mono.mp3", "tones.opus"}) {
        // fs::path keeps the embedded NUL, but a C call given c_str() would see only the name
        // before it, that is, a real file.
        const fs::path named = file(name).string() + std::string(1, '\0') + "other";
        auto r = import::decode_file(named);
        ASSERT_FALSE(r) << name;
        EXPECT_EQ(r.error().text(), "reading the file: Invalid argument") << name;
        // The stem reader refuses the same name, reporting it as a Reading error.
        auto stem = opus_file::decode_file(named);
        ASSERT_FALSE(stem) << name;
        EXPECT_EQ(stem.error().kind, DecodeError::Kind::Reading) << name;
    }
}

// ImportError::from keeps the reader's text for Reading and Channels under a prefix, while NoAudio
// and NotOpus get fixed texts even when their own text is empty.
TEST(ImportError, StemReaderErrorsConvert) {
    using D = DecodeError::Kind;
    EXPECT_EQ(ImportError::from({D::Reading, "Input/output error"}).text(),
              "reading the file: Input/output error");
    EXPECT_EQ(ImportError::from({D::NoAudio, ""}).text(), "the file has no audio track");
    EXPECT_EQ(ImportError::from({D::NotOpus, ""}).text(),
              "reading the Ogg stream: not an Opus stream (no OpusHead)");
    EXPECT_EQ(ImportError::from({D::Channels, "3"}).text(),
              "reading the Ogg stream: 3 channels is not supported");
}

TEST(ToStereo, WritesEachSampleTwice) {
    const std::vector<float> mono = {0.25f, -1.0f, 0.0f};
    EXPECT_EQ(import::to_stereo(mono),
              (std::vector<float>{0.25f, 0.25f, -1.0f, -1.0f, 0.0f, 0.0f}));
    // Empty input gives empty output.
    EXPECT_TRUE(import::to_stereo({}).empty());
}

}  // namespace
}  // namespace sonterra::audio
