/*
 * Exercises the audio output: describing a device's accepted configurations, ranking them, opening
 * streams with readable errors, and running, moving and dropping streams. NullDevice cases run on
 * ALSA's null device, which takes every write at once, so periods come as fast as the thread fills
 * them. PulseDevice cases use a sound server's null sink, which consumes at the real rate. The
 * observing callback records call counts, block sizes, buffer address and per-thread allocations
 * from the stream thread. Tests read these atomics after waiting, or after drop has joined that
 * thread.
 */
#include "output/audio_output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/alsa_test_env.h"
#include "support/stderr_capture.h"
#include "support/temp_dir.h"
#include "support/thread_allocations.h"
#include "support/wait_until.h"

namespace sonterra::output {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using sonterra::test::wait_until;

// What the data callback saw, written on the stream thread and read by the test.
struct Observed {
    std::atomic<std::uint64_t> calls{0};
    std::atomic<std::uint64_t> samples{0};
    // Calls whose block length differed from expected_samples, that is period frames times
    // channels.
    std::atomic<std::uint64_t> wrong_size{0};
    // Calls whose block started at another address than the first call's; zero means one buffer is
    // reused throughout.
    std::atomic<std::uint64_t> moved_buffer{0};
    // Allocations the stream thread made outside the callback, summed from the gap after the third
    // call onward.
    std::atomic<std::uint64_t> allocations_between_calls{0};
    std::atomic<std::thread::id> thread{};
    std::atomic<std::size_t> expected_samples{0};  // set once the stream is open
    // first_data and last_allocations are touched only by the stream thread, so they are plain
    // fields.
    const float* first_data = nullptr;
    std::uint64_t last_allocations = 0;
};

DataCallback observing(Observed& seen) {
    return [&seen](std::span<float> block, std::uint32_t) {
        // Read on entry, so the difference from last_allocations covers only what the thread did
        // between calls.
        const std::uint64_t allocations = test::thread_allocations();
        const std::uint64_t call = seen.calls.load();
        if (call == 0) {
            seen.thread = std::this_thread::get_id();
            seen.first_data = block.data();
        } else {
            // Everything the thread did since the previous call: write, wait, recover.
            if (call > 2) seen.allocations_between_calls += allocations - seen.last_allocations;
            if (block.data() != seen.first_data) ++seen.moved_buffer;
        }
        // expected_samples is stored by the test after open returns and before start, so it is set
        // before any call reads it.
        if (block.size() != seen.expected_samples.load()) ++seen.wrong_size;
        std::fill(block.begin(), block.end(), 0.25f);
        seen.samples += block.size();
        // Taken after the fill, so the callback's own work is not charged to the next gap.
        seen.last_allocations = test::thread_allocations();
        // Stored last, so a test that sees the new count also sees this call's samples and flags.
        seen.calls.store(call + 1);
    };
}

// Collects what the stream reports: error text as it happens and, at the end, the count of each
// error; one mutex guards both.
struct ErrorLog {
    std::mutex mutex;
    std::vector<std::string> lines;
    ErrorCallback callback() {
        // May run on the stream thread; each report is appended under the lock.
        return [this](std::string_view text) {
            std::lock_guard lock(mutex);
            lines.emplace_back(text);
        };
    }
    // A copy taken under the lock, so the test can inspect it while the stream still runs.
    std::vector<std::string> copy() {
        std::lock_guard lock(mutex);
        return lines;
    }

    // The counts told when the stream ended, and how many times they were told.
    std::vector<std::pair<std::string, std::uint64_t>> counts;
    int counted = 0;
    ErrorCountCallback count_callback() {
        // Each call bumps counted and appends every (message, times) pair, copying the message
        // into an owned string.
        return [this](std::span<const ErrorCount> told) {
            std::lock_guard lock(mutex);
            ++counted;
            for (const ErrorCount& c : told) counts.emplace_back(std::string(c.message), c.times);
        };
    }
};

// Destroys the stream held in the result: stops its thread and joins it.
void drop(Result<OutputStream, OutputError>& stream) { stream = fail(OutputError{"dropped"}); }

class NullDevice : public ::testing::Test {
  protected:
    // Points ALSA at a null-device configuration in a fresh folder; TearDown deletes that folder.
    void SetUp() override { folder_ = test::use_null_alsa(); }
    void TearDown() override { std::filesystem::remove_all(folder_); }
    std::string folder_;
};

// Keeps the configurations of one sample format, in their listed order.
std::vector<OutputConfigRange> with_format(const DeviceDescription& d, SampleFormat format) {
    std::vector<OutputConfigRange> out;
    for (const auto& c : d.configurations)
        if (c.format == format) out.push_back(c);
    return out;
}

TEST_F(NullDevice, ListsWhatTheDefaultDeviceAccepts) {
    auto device = describe_device();
    ASSERT_TRUE(device) << device.error().message;
    EXPECT_EQ(device->name, "default");

    // The null device takes any channel count, format and rate: the list is capped.
    const auto floats = with_format(*device, SampleFormat::F32);
    ASSERT_EQ(floats.size(), kMaxListedChannels);
    for (std::size_t i = 0; i < floats.size(); ++i) {
        EXPECT_EQ(floats[i].channels, i + 1);
        EXPECT_EQ(floats[i].min_rate, 1u);
        EXPECT_EQ(floats[i].max_rate, UINT32_MAX);
    }
    EXPECT_EQ(with_format(*device, SampleFormat::I16).size(), kMaxListedChannels);
    // Sorted by channel count only; entries with equal counts in different formats may sit in any
    // order among themselves.
    EXPECT_TRUE(
        std::is_sorted(device->configurations.begin(), device->configurations.end(),
                       [](const auto& a, const auto& b) { return a.channels < b.channels; }));

    ASSERT_TRUE(device->preferred);
    EXPECT_EQ(*device->preferred, (OutputConfigRange{2, SampleFormat::F32, 1, UINT32_MAX}));
    // The preferred range contains 44100, so that is its default rate.
    EXPECT_EQ(default_rate(*device->preferred), 44100u);
}

TEST_F(NullDevice, ListingFollowsTheDevicesLimits) {
    auto six = describe_device(test::kSixChannelDevice);
    ASSERT_TRUE(six) << six.error().message;
    ASSERT_FALSE(six->configurations.empty());
    // The six-channel device lists only 6-channel entries, one per format, so exactly one is F32.
    for (const auto& c : six->configurations) EXPECT_EQ(c.channels, 6);
    EXPECT_EQ(with_format(*six, SampleFormat::F32).size(), 1u);

    auto integer = describe_device(test::kIntegerOnlyDevice);
    ASSERT_TRUE(integer) << integer.error().message;
    // With no float formats, the preferred entry is stereo I32 rather than I16.
    EXPECT_TRUE(with_format(*integer, SampleFormat::F32).empty());
    EXPECT_TRUE(with_format(*integer, SampleFormat::F64).empty());
    EXPECT_EQ(with_format(*integer, SampleFormat::I16).size(), kMaxListedChannels);
    ASSERT_TRUE(integer->preferred);
    EXPECT_EQ(integer->preferred->channels, 2);
    EXPECT_EQ(integer->preferred->format, SampleFormat::I32);
}

TEST(Ranking, PrefersStereoThenFloatThenWidth) {
    using F = SampleFormat;
    struct Case {
        std::vector<OutputConfigRange> list;
        std::optional<OutputConfigRange> best;
    } cases[] = {
        {{}, std::nullopt},
        {{{1, F::F32, 8000, 48000}, {6, F::I16, 8000, 48000}, {2, F::I16, 8000, 48000}},
         OutputConfigRange{2, F::I16, 8000, 48000}},
        {{{2, F::I16, 8000, 96000}, {2, F::F32, 8000, 48000}},
         OutputConfigRange{2, F::F32, 8000, 48000}},
        {{{1, F::F32, 8000, 48000}, {8, F::F32, 8000, 48000}, {4, F::F32, 8000, 48000}},
         OutputConfigRange{4, F::F32, 8000, 48000}},
        {{{2, F::F32, 8000, 48000}, {2, F::F32, 8000, 192000}},
         OutputConfigRange{2, F::F32, 8000, 192000}},
    };
    // Case by case: an empty list has no best. Stereo I16 beats mono F32 and six-channel I16.
    // Between two stereo entries, F32 beats I16 despite a narrower rate range. Among 1, 8 and 4
    // channels of F32, the 4-channel entry wins. Between otherwise equal entries, the 192000
    // maximum beats 48000.
    for (const auto& c : cases) EXPECT_EQ(best_configuration(c.list), c.best);

    // 44100 is chosen when the range contains it (8000..192000, 44100..44100); in the other cases
    // here the result is max_rate, 96000 for 48000..96000 and 32000 for 8000..32000.
    EXPECT_EQ(default_rate({2, F::F32, 8000, 192000}), 44100u);
    EXPECT_EQ(default_rate({2, F::F32, 44100, 44100}), 44100u);
    EXPECT_EQ(default_rate({2, F::F32, 48000, 96000}), 96000u);
    EXPECT_EQ(default_rate({2, F::F32, 8000, 32000}), 32000u);
}

TEST_F(NullDevice, OpeningErrorsNameTheDeviceAndTheCause) {
    struct Case {
        const char* device;
        StreamConfig config;
        const char* words;
    } cases[] = {
        {"sonterra_nowhere", {2, 48000}, "cannot open \"sonterra_nowhere\""},
        {test::kIntegerOnlyDevice, {2, 48000}, "no 32-bit float samples on \"sonterra_int\""},
        {test::kSixChannelDevice, {2, 48000}, "no 2 channels on \"sonterra_six\""},
        {"default", {0, 48000}, "no channels or no rate"},
    };
    // Each open must fail with a message naming the quoted device and the reason: unknown device,
    // no float samples, the wrong channel count, or zero channels.
    for (const auto& c : cases) {
        auto stream = OutputStream::open(
            c.device, c.config, [](std::span<float>, std::uint32_t) {}, nullptr);
        ASSERT_FALSE(stream) << c.device;
        // Only a substring is matched, so wording around it may change.
        EXPECT_NE(stream.error().message.find(c.words), std::string::npos)
            << stream.error().message;
    }
    // describe_device fails the same way for an unknown name and quotes it too.
    auto missing = describe_device("sonterra_nowhere");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message.find("\"sonterra_nowhere\""), std::string::npos);
}

TEST_F(NullDevice, StreamFillsPeriodsOnItsOwnThreadUntilDropped) {
    struct Case {
        const char* device;
        StreamConfig config;
    } cases[] = {
        {"default", {2, 48000}}, {"default", {2, 44100}}, {test::kSixChannelDevice, {6, 48000}}};
    for (const auto& c : cases) {
        // Labels every failure with the device and rate of the case.
        SCOPED_TRACE(std::string(c.device) + " " + std::to_string(c.config.rate));
        Observed seen;
        ErrorLog errors;
        auto stream = OutputStream::open(c.device, c.config, observing(seen), errors.callback());
        ASSERT_TRUE(stream) << stream.error().message;
        // Expected block length in samples: at 48000 Hz stereo, 480 frames × 2 = 960; at 44100,
        // 441 × 2 = 882.
        seen.expected_samples = std::size_t{stream->period_frames()} * c.config.channels;
        EXPECT_EQ(stream->config(), c.config);
        // About 10 ms periods, four of them buffered.
        EXPECT_EQ(stream->period_frames(), c.config.rate / 100);
        EXPECT_EQ(stream->buffer_frames(), 4 * stream->period_frames());

        // Three periods' worth of waiting, to show the callback stays idle until start.
        std::this_thread::sleep_for(30ms);
        EXPECT_EQ(seen.calls.load(), 0u) << "called before start";
        ASSERT_TRUE(stream->start());
        ASSERT_TRUE(stream->start()) << "a second start is harmless";
        // The null device takes writes at once, so 200 periods normally arrive well within 5 s.
        ASSERT_TRUE(wait_until([&] { return seen.calls.load() >= 200; }, 5000ms));

        // drop joins the stream thread, so the count read next must stay fixed.
        drop(stream);
        const std::uint64_t calls = seen.calls.load();
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(seen.calls.load(), calls) << "called after the stream was dropped";
        // The callback ran on the stream's own thread, not the test's.
        EXPECT_NE(seen.thread.load(), std::this_thread::get_id());
        EXPECT_EQ(seen.wrong_size.load(), 0u);
        EXPECT_EQ(seen.moved_buffer.load(), 0u);
        // The allocation check runs only where the support code can count allocations per thread.
        if (test::allocations_counted()) {
            EXPECT_EQ(seen.allocations_between_calls.load(), 0u);
        }
        // Any reported stream error fails the case, one failure per line.
        for (const auto& line : errors.copy()) ADD_FAILURE() << "stream error: " << line;
    }
}

TEST_F(NullDevice, MovedStreamKeepsRunningAndAssignedOverStreamStops) {
    Observed first, second;
    // 480 frames of stereo at 48000 Hz.
    first.expected_samples = second.expected_samples = 960;
    auto a = OutputStream::open("default", {2, 48000}, observing(first), nullptr);
    auto b = OutputStream::open("default", {2, 48000}, observing(second), nullptr);
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(a->start());
    ASSERT_TRUE(b->start());
    // Moving out of a's result must keep its running stream alive under the new owner.
    OutputStream moved(std::move(*a));
    ASSERT_TRUE(wait_until([&] { return first.calls.load() >= 20; }, 5000ms));
    moved = std::move(*b);  // the first stream stops here
    const std::uint64_t calls = first.calls.load();
    ASSERT_TRUE(wait_until([&] { return second.calls.load() >= 20; }, 5000ms));
    // No calls after the assignment shows the overwritten stream's thread stopped, while b's
    // stream kept producing.
    EXPECT_EQ(first.calls.load(), calls);
}

// On a device that consumes in real time: the sound server's null sink.
class PulseDevice : public ::testing::Test {
  protected:
    // Every case fails at once, with the reason, if the sink's sound server did not start.
    void SetUp() override { ASSERT_TRUE(server_.running()) << server_.failure(); }
    test::PulseNullSink server_;
};

TEST_F(PulseDevice, StreamRunsAtTheDeviceRate) {
    auto device = describe_device();
    ASSERT_TRUE(device) << device.error().message;
    const auto floats = with_format(*device, SampleFormat::F32);
    ASSERT_FALSE(floats.empty());
    // The default device must offer stereo float covering both 44100 and 48000.
    EXPECT_TRUE(std::any_of(floats.begin(), floats.end(), [](const auto& c) {
        return c.channels == 2 && c.contains(44100) && c.contains(48000);
    }));

    Observed seen;
    seen.expected_samples = 960;
    ErrorLog errors;
    auto stream = OutputStream::open("default", {2, 48000}, observing(seen), errors.callback());
    ASSERT_TRUE(stream) << stream.error().message;
    // 10 ms at 48000 Hz.
    ASSERT_EQ(stream->period_frames(), 480u);
    ASSERT_TRUE(stream->start());
    // The server takes a moment to start consuming; measure once it does.
    ASSERT_TRUE(wait_until([&] { return seen.calls.load() >= 100; }, 10000ms));
    const auto t0 = Clock::now();
    const std::uint64_t s0 = seen.samples.load();
    std::this_thread::sleep_for(1500ms);
    const std::uint64_t s1 = seen.samples.load();
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    // Frames per second: samples over 2 channels over elapsed time; 144000 samples in 1.5 s gives
    // 48000.
    const double rate = static_cast<double>(s1 - s0) / 2.0 / seconds;
    // Allows ±10%, 43200 to 52800.
    EXPECT_NEAR(rate, 48000.0, 48000.0 * 0.1);
    drop(stream);
    EXPECT_EQ(seen.wrong_size.load(), 0u);
    EXPECT_TRUE(errors.copy().empty());
}

TEST_F(PulseDevice, UnderrunIsRecoveredReportedOnceAndCountedWhenTheStreamEnds) {
    std::atomic<std::uint64_t> calls{0};
    ErrorLog errors;
    auto stream = OutputStream::open(
        "default", {2, 48000},
        [&](std::span<float> block, std::uint32_t) {
            std::fill(block.begin(), block.end(), 0.0f);
            const std::uint64_t n = ++calls;
            // Twice late by far more than the 40 ms the device holds.
            if (n == 20 || n == 40) std::this_thread::sleep_for(300ms);
        },
        errors.callback(), errors.count_callback());
    ASSERT_TRUE(stream) << stream.error().message;
    ASSERT_TRUE(stream->start());
    // 120 calls lets both 300 ms stalls, at calls 20 and 40, happen and the stream play on after
    // them.
    ASSERT_TRUE(wait_until([&] { return calls.load() >= 120; }, 15000ms));
    EXPECT_EQ(errors.counted, 0);  // only at the end
    drop(stream);
    // The text is reported once although the buffer ran dry at least twice.
    EXPECT_EQ(errors.copy(), std::vector<std::string>{"buffer underrun"});
    // drop delivers the counts exactly once, one entry per distinct message.
    EXPECT_EQ(errors.counted, 1);
    ASSERT_EQ(errors.counts.size(), 1u);
    EXPECT_EQ(errors.counts[0].first, "buffer underrun");
    // Both late blocks ran the buffer dry; a busy machine may add more.
    EXPECT_GE(errors.counts[0].second, 2u);
}

TEST_F(PulseDevice, AStreamThatKeepsRunningDryGrowsItsBufferAndTheNextOpensAtThatSize) {
    test::TempDir folder;
    // Held in an optional so the capture ends at log.reset() rather than at the end of the test.
    std::optional<test::StderrCapture> log;
    log.emplace(folder.path() / "stderr");
    std::atomic<std::uint64_t> calls{0};
    std::atomic<std::uint32_t> most_queued{0};
    std::atomic<std::uint64_t> late{0};  // the call after which the callback is late again
    // Each stall moves the next one 20 calls later, so stalls fall at calls 20, 40 and 60.
    late = 20;
    ErrorLog errors;
    auto stream = OutputStream::open(
        "default", {2, 48000},
        [&](std::span<float> block, std::uint32_t queued) {
            std::fill(block.begin(), block.end(), 0.0f);
            const std::uint64_t n = ++calls;
            // Queued frames are recorded only after the first 20 calls, and the test clears
            // most_queued again once the buffer has grown.
            if (n > 20) most_queued = std::max(most_queued.load(), queued);
            // Late by far more than the device holds, three times within a second or two.
            if (n == late.load()) {
                late += 20;
                std::this_thread::sleep_for(300ms);
            }
        },
        errors.callback(), errors.count_callback());
    ASSERT_TRUE(stream) << stream.error().message;
    // 4 × 480 = 1920 frames, 40 ms at 48000 Hz.
    const std::uint32_t small = stream->buffer_frames();
    ASSERT_EQ(small, 4 * stream->period_frames());
    ASSERT_TRUE(stream->start());
    // Waits for the three quick underruns to make the stream report a larger buffer.
    ASSERT_TRUE(wait_until([&] { return stream->buffer_frames() > small; }, 20000ms));
    // n starts at 1, so it never equals 0 and no further stalls happen.
    late = 0;  // on time from now on
    const std::uint32_t grown = stream->buffer_frames();
    // Doubling: 1920 to 3840 frames, 40 ms to 80 ms.
    EXPECT_EQ(grown, 2 * small);
    // It plays on, and the device holds more than the small buffer could.
    most_queued = 0;
    const std::uint64_t at_growth = calls.load();
    ASSERT_TRUE(wait_until([&] { return calls.load() > at_growth + 100; }, 15000ms));
    EXPECT_GT(most_queued.load(), small);
    // queued is expected in frames: at most the grown buffer plus 9600 frames, 200 ms at 48000 Hz.
    EXPECT_LT(most_queued.load(), grown + 48000 / 5) << "frames, not bytes or samples";
    drop(stream);
    // Read while the capture is still active.
    const auto said = log->lines_with("its buffer grows");
    log.reset();
    ASSERT_FALSE(said.empty());
    EXPECT_EQ(said[0],
              "the audio output ran dry 3 times within 10 s: its buffer grows from 40 ms to 80 ms");
    // Despite three underruns, the error callback heard the text once.
    EXPECT_EQ(errors.copy(), std::vector<std::string>{"buffer underrun"});

    // The next stream starts where the last one grew to (a busy machine may have grown it more).
    auto next = OutputStream::open(
        "default", {2, 48000}, [](std::span<float>, std::uint32_t) {}, nullptr);
    ASSERT_TRUE(next) << next.error().message;
    // The grown size outlives the stream: a fresh open starts at least at grown.
    EXPECT_GE(next->buffer_frames(), grown);
}

TEST_F(PulseDevice, LostServerIsReportedOnceAndTheStreamStillStops) {
    Observed seen;
    seen.expected_samples = 960;
    ErrorLog errors;
    auto stream = OutputStream::open("default", {2, 48000}, observing(seen), errors.callback());
    ASSERT_TRUE(stream) << stream.error().message;
    ASSERT_TRUE(stream->start());
    ASSERT_TRUE(wait_until([&] { return seen.calls.load() >= 50; }, 10000ms));
    // Kills the sound server under the running stream.
    server_.kill_server();
    // An error must arrive within 5 s; the following second gives any repeat time to show up.
    ASSERT_TRUE(wait_until([&] { return !errors.copy().empty(); }, 5000ms));
    std::this_thread::sleep_for(1000ms);
    const auto lines = errors.copy();
    // The set is smaller than the list only if some text came twice.
    EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()).size(), lines.size())
        << "an error was reported twice";
    drop(stream);  // returns although the device is gone
}

}  // namespace
}  // namespace sonterra::output
