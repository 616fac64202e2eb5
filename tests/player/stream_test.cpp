/*
 * Tests for choosing a stream configuration from a device description, for DeviceCallback placing
 * a stereo render on a device's channels, and for real streams. The choice tests feed
 * choose_output hand-built descriptions and check the channels and rate it returns or the error
 * text it gives. The callback tests use a ramp render to check which samples land where without
 * allocating. The stream tests run start_stream on ALSA null devices, recording one to a file, and
 * on a PulseAudio null sink. They check the recorded samples and what StreamErrorReporter writes
 * to stderr.
 */
#include "player/stream.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/alsa_test_env.h"
#include "support/temp_dir.h"
#include "support/thread_allocations.h"

namespace sonterra::player {
namespace {

using output::DeviceDescription;
using output::OutputConfigRange;
using output::StreamConfig;
constexpr auto F32 = output::SampleFormat::F32;
constexpr auto I16 = output::SampleFormat::I16;

// A device as the output layer would describe it; the layer's own ranking picks the preferred
// configuration unless a case sets one.
DeviceDescription device(std::vector<OutputConfigRange> configurations,
                         std::optional<OutputConfigRange> preferred = std::nullopt) {
    // Cases that give no preferred configuration get the one best_configuration ranks first, as
    // the output layer would.
    DeviceDescription d{"test", std::move(configurations), preferred};
    if (!d.preferred) d.preferred = output::best_configuration(d.configurations);
    return d;
}

// Only float configurations count, and stereo wins over any wider one even when the wider one
// holds the source rate. Failing stereo, the wider ones are taken from fewest channels up. Here 4
// beats 8 when both hold 48000, but 8 wins when only it holds 44100.
TEST(ChooseOutput, FollowsFormatChannelAndRateOrder) {
    struct Case {
        const char* what;
        DeviceDescription device;
        std::uint32_t source_rate;
        // Rate order: the source rate if offered (0 counts as 1). Otherwise a default rate of
        // 44100 if the preferred range holds it, else that range's maximum (32000 here). That
        // default is taken on the first configuration holding it. Failing that, or with no
        // preferred range, the highest maximum wins (192000 here).
        StreamConfig expected;
    } cases[] = {
        {"the source rate where offered", device({{2, F32, 8000, 192000}}), 44100, {2, 44100}},
        {"48 kHz only", device({{2, F32, 48000, 48000}}), 44100, {2, 48000}},
        {"six channels only", device({{6, F32, 48000, 48000}}), 48000, {6, 48000}},
        {"fewest channels above two",
         device({{1, F32, 8000, 48000}, {8, F32, 8000, 48000}, {4, F32, 8000, 48000}}),
         48000,
         {4, 48000}},
        {"float only, even over integer stereo",
         device({{2, I16, 8000, 48000}, {6, F32, 8000, 48000}}),
         48000,
         {6, 48000}},
        {"stereo first, even when a wider one holds the rate",
         device({{2, F32, 48000, 48000}, {6, F32, 44100, 44100}}),
         44100,
         {2, 48000}},
        {"the source rate on the first wide configuration holding it",
         device({{8, F32, 44100, 44100}, {4, F32, 48000, 48000}}),
         44100,
         {8, 44100}},
        {"rate 0 is taken as 1", device({{2, F32, 1, 48000}}), 0, {2, 1}},
        {"else the default rate, 44100 in the best range",
         device({{2, F32, 44100, 96000}}),
         22050,
         {2, 44100}},
        {"else the default rate, the best range's maximum",
         device({{2, F32, 32000, 96000}}, OutputConfigRange{2, I16, 8000, 32000}),
         22050,
         {2, 32000}},
        {"the default rate on the first configuration holding it",
         device({{2, F32, 88200, 96000}, {2, F32, 8000, 48000}},
                OutputConfigRange{2, I16, 8000, 48000}),
         192000,
         {2, 44100}},
        {"else the highest maximum rate",
         device({{2, F32, 96000, 96000}, {2, F32, 176400, 192000}, {2, F32, 88200, 96000}},
                OutputConfigRange{2, I16, 8000, 32000}),
         44100,
         {2, 192000}},
        {"highest maximum without a ranked configuration",
         DeviceDescription{"test", {{2, F32, 96000, 96000}}, std::nullopt},
         44100,
         {2, 96000}},
    };
    for (const auto& c : cases) {
        auto chosen = choose_output(c.device, c.source_rate);
        ASSERT_TRUE(chosen) << c.what << ": " << chosen.error().text();
        EXPECT_EQ(*chosen, c.expected)
            << c.what << ": got " << chosen->channels << " × " << chosen->rate;
    }
}

// A device with no float configuration of at least two channels is refused. The message names the
// source rate after 0 becomes 1, so an empty device with rate 0 says 1 Hz.
TEST(ChooseOutput, NoFloatStereoOrWiderIsAnError) {
    struct Case {
        const char* what;
        DeviceDescription device;
        std::uint32_t source_rate;
        const char* text;
    } cases[] = {
        {"16-bit only", device({{2, I16, 8000, 48000}, {6, I16, 8000, 48000}}), 48000,
         "this device offers no stereo output this build can drive (the library is 48000 Hz)"},
        {"mono float only", device({{1, F32, 8000, 48000}}), 44100,
         "this device offers no stereo output this build can drive (the library is 44100 Hz)"},
        {"nothing at all", device({}), 0,
         "this device offers no stereo output this build can drive (the library is 1 Hz)"},
    };
    for (const auto& c : cases) {
        auto chosen = choose_output(c.device, c.source_rate);
        ASSERT_FALSE(chosen) << c.what;
        EXPECT_EQ(chosen.error().text(), c.text) << c.what;
    }
}

// A stereo render whose frame i is (i + 1, -(i + 1)), counting what it was asked for.
struct Ramp {
    // Where the render reports how many frames it was asked for and which buffer it wrote.
    std::size_t* frames_asked;
    const float** data_seen;
    void operator()(std::span<float> block, std::uint32_t) noexcept {
        *frames_asked = block.size() / 2;
        *data_seen = block.data();
        for (std::size_t i = 0; i < block.size() / 2; ++i) {
            block[2 * i] = static_cast<float>(i + 1);
            block[2 * i + 1] = -static_cast<float>(i + 1);
        }
    }
};

// On three or more channels each frame gets left on channel 0, right on channel 1 and zero
// elsewhere. One call renders at most kMaxBlockFrames frames, so a 40000-frame block gets that
// many and silence after. A zero-frame block still calls the render with 0.
TEST(DeviceCallback, WideDevicesGetLeftAndRightOnTheirFirstTwoChannels) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        std::uint16_t channels;
        std::size_t frames;
        std::size_t rendered;
    } cases[] = {{3, 480, 480}, {6, 480, 480}, {8, 1, 1}, {6, 40000, kMaxBlockFrames}, {6, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.channels) + " channels, " + std::to_string(c.frames));
        std::size_t asked = 99;
        const float* seen = nullptr;
        DeviceCallback callback(c.channels, Ramp{&asked, &seen});
        // Filling with NaN proves every sample is written, since a NaN would never compare equal.
        std::vector<float> block(c.frames * c.channels, nan);
        // The callback must not allocate while it runs.
        const auto before = test::thread_allocations();
        callback(block, 0);
        EXPECT_EQ(test::thread_allocations(), before) << "the callback allocated";
        const std::size_t rendered = c.rendered;
        EXPECT_EQ(asked, rendered);
        for (std::size_t i = 0; i < c.frames; ++i) {
            for (std::size_t ch = 0; ch < c.channels; ++ch) {
                float expected = 0.0f;
                if (i < rendered && ch == 0) expected = static_cast<float>(i + 1);
                if (i < rendered && ch == 1) expected = -static_cast<float>(i + 1);
                ASSERT_EQ(block[i * c.channels + ch], expected)
                    << "frame " << i << " channel " << ch;
            }
        }
    }
}

// With one or two channels the render writes straight into the device block (same pointer) and is
// asked for size / 2 frames. That is 480 frames for 960 floats, even on the mono device.
TEST(DeviceCallback, StereoAndMonoBlocksGoStraightToTheRender) {
    for (std::uint16_t channels : {1, 2}) {
        std::size_t asked = 0;
        const float* seen = nullptr;
        DeviceCallback callback(channels, Ramp{&asked, &seen});
        std::vector<float> block(960, 7.0f);
        callback(block, 0);
        EXPECT_EQ(seen, block.data());
        EXPECT_EQ(asked, 480u);
        EXPECT_EQ(block[0], 1.0f);
        EXPECT_EQ(block[959], -480.0f);
    }
}

// The whole road on real ALSA without a sound card: devices built from the null plugin, one of
// them recording what reaches it to a file.
class NullAlsa : public ::testing::Test {
  protected:
    // Defines a file-type PCM that forwards to sonterra_six and records the raw samples it
    // receives to tap_.
    void SetUp() override {
        tap_ = folder_ / "six.raw";
        test::use_null_alsa(
            "pcm.sonterra_six_tap { type file slave.pcm \"sonterra_six\" format "
            "\"raw\" file \"" +
            tap_.string() + "\" }\n");
    }
    // Members initialise in declaration order, so dir_ must stay above folder_, which reads its
    // path.
    const test::TempDir dir_{"stream"};
    const std::filesystem::path folder_ = dir_.path();
    std::filesystem::path tap_;
};

TEST_F(NullAlsa, SixChannelDeviceHearsLeftAndRightOnChannelsOneAndTwo) {
    auto described = output::describe_device("sonterra_six_tap");
    ASSERT_TRUE(described) << described.error().message;
    // The recording device must be chosen as six channels at 48000 Hz, so the widening path runs.
    auto chosen = choose_output(*described, 48000);
    ASSERT_TRUE(chosen) << chosen.error().text();
    ASSERT_EQ(*chosen, (StreamConfig{6, 48000}));

    std::atomic<int> calls{0};
    auto fill = [&calls](std::span<float> stereo, std::uint32_t) noexcept {
        // The bound stops before a trailing odd sample.
        for (std::size_t i = 0; i + 1 < stereo.size(); i += 2) {
            stereo[i] = 0.25f;
            stereo[i + 1] = -0.5f;
        }
        ++calls;
        // The null device never makes the thread wait; keep the recording small.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    std::size_t period = 0;
    {
        // The reporter is declared first so the stream, which posts to it, is destroyed before it.
        StreamErrorReporter errors;
        auto stream = start_stream("sonterra_six_tap", *chosen, fill, errors);
        ASSERT_TRUE(stream) << stream.error().message;
        period = stream->period_frames();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (calls.load() < 20 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_GE(calls.load(), 20);
    }
    // The recording is read only after the stream's scope has closed.
    std::ifstream in(tap_, std::ios::binary);
    std::vector<float> samples;
    float sample = 0;
    while (in.read(reinterpret_cast<char*>(&sample), sizeof sample)) samples.push_back(sample);
    ASSERT_EQ(samples.size() % 6, 0u);
    // Twenty calls are expected to have delivered at least twenty periods of six-channel frames.
    ASSERT_GE(samples.size(), 20 * period * 6);
    for (std::size_t f = 0; f < samples.size() / 6; ++f) {
        const float* frame = &samples[f * 6];
        ASSERT_EQ(frame[0], 0.25f) << "frame " << f;
        ASSERT_EQ(frame[1], -0.5f) << "frame " << f;
        for (int ch = 2; ch < 6; ++ch) ASSERT_EQ(frame[ch], 0.0f) << "frame " << f << " ch " << ch;
    }
}

// The default null device offers float stereo holding 44100 Hz, while sonterra_int offers only
// formats that choose_output refuses.
TEST_F(NullAlsa, RealDevicesChooseAsTheirListingsAllow) {
    auto null = output::describe_device();
    ASSERT_TRUE(null) << null.error().message;
    auto chosen = choose_output(*null, 44100);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(*chosen, (StreamConfig{2, 44100}));

    auto integer = output::describe_device("sonterra_int");
    ASSERT_TRUE(integer) << integer.error().message;
    auto refused = choose_output(*integer, 48000);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(),
              "this device offers no stereo output this build can drive (the library is 48000 Hz)");
}

// On a device that takes samples in real time, a song's stream that runs dry twice: the log says
// "buffer underrun" once while it plays, and how many times when the stream ends.
TEST(PulseStream, AnUnderrunIsWrittenOnceAndItsCountWhenTheStreamEnds) {
    test::PulseNullSink sink;
    ASSERT_TRUE(sink.running()) << sink.failure();
    std::atomic<int> calls{0};
    auto fill = [&calls](std::span<float> stereo, std::uint32_t) noexcept {
        std::fill(stereo.begin(), stereo.end(), 0.0f);
        // Calls 20 and 40 sleep 300 ms, far past what the device holds, so each runs the buffer
        // dry.
        const int n = ++calls;
        // Late by far more than the 40 ms the device holds.
        if (n == 20 || n == 40) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    };
    testing::internal::CaptureStderr();
    {
        // With an hour's interval, everything logged comes from the reporter's end, after the
        // stream has ended and posted its counts.
        StreamErrorReporter errors(std::chrono::hours(1));
        auto stream = start_stream("default", StreamConfig{2, 48000}, fill, errors);
        ASSERT_TRUE(stream) << stream.error().message;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (calls.load() < 120 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_GE(calls.load(), 120);
    }  // the stream ends, then the reporter, which writes what is left
    const std::string logged = testing::internal::GetCapturedStderr();
    const std::string first = "audio stream error: buffer underrun\n";
    const std::string counted = "audio stream errors, counted at its end: buffer underrun ";
    ASSERT_EQ(logged.substr(0, first.size()), first) << logged;
    const std::string rest = logged.substr(first.size());
    ASSERT_EQ(rest.substr(0, counted.size()), counted) << logged;
    // Both late blocks ran the buffer dry; a busy machine may add more, of this kind only.
    const std::string times = rest.substr(counted.size());
    // std::stoi reads the leading count from the summary. At least the two forced underruns must
    // be counted, and a plural "times" must follow.
    EXPECT_GE(std::stoi(times), 2) << logged;
    EXPECT_TRUE(times.ends_with(" times\n")) << logged;
    // Exactly two lines: repeated underruns print once, then their count.
    EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 2) << logged;
}

}  // namespace
}  // namespace sonterra::player
