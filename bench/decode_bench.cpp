// The song decoder against libavformat and libavcodec alone in this process, on the same MP3,
// AAC and FLAC files, making the same interleaved stereo f32 frame by frame (ours also keeps the
// whole song); and, as a second line, against
// `ffmpeg -threads 1 -i F -f f32le -`, whose start-up and output pipeline weigh in too. Prints
// each peer's time over ours: 1 or more means we keep up.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}
#include <fcntl.h>

#include <memory>
#include <vector>

#include "audio/import.h"
#include "audio_bench_util.h"

namespace {

using audio_bench::scratch;

// Indexed by state.range(0), which DenseRange(0, 2) limits to 0, 1 and 2; main's loop of three and
// each benchmark's label use the same order.
const char* const kFiles[] = {"song.mp3", "song.m4a", "song.flac"};

// Writes song.wav, then encodes all three fixtures from it; make exits the program on any failure,
// so no benchmark runs without its file.
void make_fixtures() {
    const auto dir = scratch();
    const std::string wav = (dir / "song.wav").string();
    // Three minutes of 44.1 kHz stereo with tones and noise, as dense as music.
    audio_bench::make(
        "sox -R -n -r 44100 -b 16 -c 2 '" + wav +
        "' synth 180 pinknoise synth 180 sine mix 220 sine mix 331 tremolo 3 40 gain -6");
    // -y lets a rerun overwrite fixtures already in the scratch folder, and -nostdin keeps ffmpeg
    // from reading the terminal.
    const std::string ff = "ffmpeg -nostdin -v error -y -i '" + wav + "' ";
    audio_bench::make(ff + "-c:a libmp3lame -b:a 192k '" + (dir / "song.mp3").string() + "'");
    audio_bench::make(ff + "-c:a aac -b:a 192k '" + (dir / "song.m4a").string() + "'");
    audio_bench::make(ff + "-c:a flac '" + (dir / "song.flac").string() + "'");
}

// On a decode error the benchmark is skipped with that error's text and returns before the label
// is set.
void BM_Decode(benchmark::State& state) {
    const auto path = scratch() / kFiles[state.range(0)];
    for (auto _ : state) {
        auto decoded = sonterra::audio::import::decode_file(path);
        if (!decoded) {
            state.SkipWithError(decoded.error().text().c_str());
            return;
        }
        benchmark::DoNotOptimize(decoded->samples.data());
    }
    state.SetLabel(kFiles[state.range(0)]);
}

// Demuxes and decodes `path` with the libraries alone, the samples made interleaved stereo f32
// as ours are; the frames, or 0 on any failure.
std::size_t libav_decode(const std::string& path) {
    // raw is owned through its address by format below, so avformat_close_input runs on every
    // later return.
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return 0;
    const std::unique_ptr<AVFormatContext*, void (*)(AVFormatContext**)> format(
        &raw, avformat_close_input);
    // The first audio stream, as the container describes it before any decoding.
    int index = -1;
    // The `index < 0` condition stops the loop at the first audio stream.
    for (unsigned i = 0; i < raw->nb_streams && index < 0; ++i) {
        if (raw->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            index = static_cast<int>(i);
    }
    if (index < 0) return 0;
    const AVCodec* codec = avcodec_find_decoder(raw->streams[index]->codecpar->codec_id);
    if (codec == nullptr) return 0;
    // owned frees the context on every return after this one, including a failed
    // avcodec_parameters_to_context or avcodec_open2.
    AVCodecContext* context = avcodec_alloc_context3(codec);
    const std::unique_ptr<AVCodecContext*, void (*)(AVCodecContext**)> owned(&context,
                                                                             avcodec_free_context);
    if (avcodec_parameters_to_context(context, raw->streams[index]->codecpar) < 0 ||
        avcodec_open2(context, codec, nullptr) < 0) {
        return 0;
    }
    // Each decoded frame made interleaved stereo f32 in one reused buffer: the libraries' own
    // work and the conversion, without keeping the song.
    std::vector<float> out;
    std::size_t frames = 0;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    // Drains every frame the decoder has ready; it runs after each packet and after the flush,
    // because one packet can yield several frames or none.
    auto take = [&] {
        while (avcodec_receive_frame(context, frame) == 0) {
            const int channels = frame->ch_layout.nb_channels;
            // For a mono stream right is 0, so channel 0 fills both sides: channels = 1 gives
            // right = 0.
            const int right = channels > 1 ? 1 : 0;
            const auto n = static_cast<std::size_t>(frame->nb_samples);
            // The buffer only grows, to the largest frame seen; a 1152-sample MP3 frame needs 2304
            // floats.
            if (out.size() < 2 * n) out.resize(2 * n);
            float* to = out.data();
            // Frames are counted before the switch, so a sample format the switch does not convert
            // still counts toward a non-zero result.
            frames += n;
            switch (frame->format) {
                // Planar: each channel has its own plane in extended_data.
                case AV_SAMPLE_FMT_FLTP: {  // MP3, AAC
                    const auto* l = reinterpret_cast<const float*>(frame->extended_data[0]);
                    const auto* r = reinterpret_cast<const float*>(frame->extended_data[right]);
                    for (std::size_t i = 0; i < n; ++i) {
                        to[2 * i] = l[i];
                        to[2 * i + 1] = r[i];
                    }
                    break;
                }
                // Interleaved with a stride of channels; 1/32768 maps -32768 to exactly -1.0.
                case AV_SAMPLE_FMT_S16: {  // 16-bit FLAC
                    const auto* s16 = reinterpret_cast<const std::int16_t*>(frame->data[0]);
                    for (std::size_t i = 0; i < n; ++i) {
                        to[2 * i] = s16[i * channels] * (1.0f / 32768);
                        to[2 * i + 1] = s16[i * channels + right] * (1.0f / 32768);
                    }
                    break;
                }
                // Scaled in double by 1/2^31, so -2147483648 becomes -1.0 before narrowing to
                // float.
                case AV_SAMPLE_FMT_S32: {
                    const auto* s32 = reinterpret_cast<const std::int32_t*>(frame->data[0]);
                    for (std::size_t i = 0; i < n; ++i) {
                        to[2 * i] = static_cast<float>(s32[i * channels] * (1.0 / 2147483648.0));
                        to[2 * i + 1] =
                            static_cast<float>(s32[i * channels + right] * (1.0 / 2147483648.0));
                    }
                    break;
                }
                default:
                    break;
            }
            av_frame_unref(frame);
        }
    };
    // Packets of other streams are dropped unsent.
    while (av_read_frame(raw, packet) >= 0) {
        if (packet->stream_index == index) avcodec_send_packet(context, packet);
        av_packet_unref(packet);
        take();
    }
    // A null packet puts the decoder into drain mode; take then collects the frames it still
    // holds.
    avcodec_send_packet(context, nullptr);
    take();
    av_frame_free(&frame);
    av_packet_free(&packet);
    benchmark::DoNotOptimize(out.data());
    return frames;
}

// A result of 0 frames counts as failure and skips the benchmark.
void BM_Libavcodec(benchmark::State& state) {
    const auto path = (scratch() / kFiles[state.range(0)]).string();
    for (auto _ : state) {
        if (libav_decode(path) == 0) {
            state.SkipWithError("libavcodec failed");
            return;
        }
    }
    state.SetLabel(kFiles[state.range(0)]);
}

void BM_Ffmpeg(benchmark::State& state) {
    const auto path = (scratch() / kFiles[state.range(0)]).string();
    for (auto _ : state) {
        // Spawned without a shell; its f32le output goes to /dev/null, so each iteration pays
        // process start-up and the writes too.
        if (!audio_bench::run_peer({"ffmpeg", "-nostdin", "-v", "error", "-threads", "1", "-i",
                                    path, "-f", "f32le", "-"})) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
    }
    state.SetLabel(kFiles[state.range(0)]);
}

// UseRealTime adds the /real_time suffix to each name, e.g. BM_Decode/1/real_time, which main
// looks up; spread adds min and max to the aggregates.
BENCHMARK(BM_Decode)
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Apply(audio_bench::spread);
BENCHMARK(BM_Libavcodec)
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Apply(audio_bench::spread);
BENCHMARK(BM_Ffmpeg)
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Apply(audio_bench::spread);

}  // namespace

int main(int argc, char** argv) {
    // Adds 6 repetitions, random interleaving and aggregates-only output unless the command line
    // already names those flags.
    auto args = audio_bench::with_defaults(argc, argv);
    int count = static_cast<int>(args.size());
    // Initialize removes the flags it recognises from args; any left over are rejected below.
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    // Fixtures are made only after the command line is accepted, so a rejected one returns before
    // any encoding.
    make_fixtures();
    audio_bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::printf(
        "\nms per decode (min/median/max of the repetitions), and each peer's median over "
        "ours (1 or more: we keep up)\n");
    // Ratio is the peer's median over ours: peer 95 ms against ours 100 ms prints 0.95, just
    // meeting the goal. A file with no result of ours, such as one a filter left out, prints
    // nothing.
    for (int i = 0; i < 3; ++i) {
        // For i = 1 this gives "/1/real_time", song.m4a's runs.
        const std::string arg = "/" + std::to_string(i) + "/real_time";
        const auto ours = reporter.time_of("BM_Decode" + arg);
        if (!ours) continue;
        std::printf("decode %s: ours %s ms\n", kFiles[i], ours->text("%.1f").c_str());
        if (const auto peer = reporter.time_of("BM_Libavcodec" + arg)) {
            std::printf("    libavcodec in-process %s ms, ratio %.2f (goal >= 0.95)\n",
                        peer->text("%.1f").c_str(), peer->median / ours->median);
        }
        if (const auto peer = reporter.time_of("BM_Ffmpeg" + arg)) {
            std::printf("    ffmpeg command line  %s ms, ratio %.2f (start-up and pipe included)\n",
                        peer->text("%.1f").c_str(), peer->median / ours->median);
        }
    }
    audio_bench::remove_scratch();
    return 0;
}
