/*
 * Tests for StreamErrorLog, a bounded log that a stream thread posts texts to and that drain()
 * empties in order, and for StreamErrorReporter. The reporter hands out logs through open_log and
 * prints their texts to standard error on its own thread. It prints each time its interval passes
 * and once more when it is destroyed. A text posted as StreamLine::Counts prints as a summary
 * line, while other texts get the "audio stream error: " prefix that print_stream_error also uses.
 */
#include "player/stream_errors.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "support/thread_allocations.h"

namespace sonterra::player {
namespace {

// Gathers each text a drain hands over, in the order given, ignoring which kind of line it is.
std::vector<std::string> drained(StreamErrorLog& log) {
    std::vector<std::string> texts;
    log.drain([&](std::string_view text, StreamLine) { texts.emplace_back(text); });
    return texts;
}

// After the first three texts, the texts numbered 3 to kSlots+4 are posted. Only 3 through
// kSlots-1 are handed back, which is kSlots-3 texts. So the three earlier posts still count
// against kSlots even though they were drained, and the later posts are dropped.
TEST(StreamErrorLog, HandsOverEachTextOnceInOrderCutToItsSlotAndDropsWhatFindsNoSlot) {
    StreamErrorLog log;
    log.post("buffer underrun");
    log.post("stream suspended");
    EXPECT_EQ(drained(log), (std::vector<std::string>{"buffer underrun", "stream suspended"}));
    EXPECT_TRUE(drained(log).empty());

    // This text is 50 bytes past a slot, so only its first kTextBytes come back.
    const std::string longer(StreamErrorLog::kTextBytes + 50, 'x');
    log.post(longer);
    EXPECT_EQ(drained(log),
              (std::vector<std::string>{longer.substr(0, StreamErrorLog::kTextBytes)}));

    for (std::size_t i = 3; i < StreamErrorLog::kSlots + 5; ++i)
        log.post("error " + std::to_string(i));
    const auto rest = drained(log);
    ASSERT_EQ(rest.size(), StreamErrorLog::kSlots - 3);
    EXPECT_EQ(rest.front(), "error 3");
    EXPECT_EQ(rest.back(), "error " + std::to_string(StreamErrorLog::kSlots - 1));
}

// Posting must not allocate, neither for a text longer than a slot nor once no slot is left. The
// count is only meaningful when the test build counts allocations itself.
TEST(StreamErrorLog, PostingAllocatesNothing) {
    if (!test::allocations_counted()) GTEST_SKIP() << "the sanitizer owns the allocator";
    StreamErrorLog log;
    const std::string message(1000, 'e');  // longer than a slot
    const std::uint64_t before = test::thread_allocations();
    for (std::size_t i = 0; i < StreamErrorLog::kSlots + 3; ++i) log.post(message);
    EXPECT_EQ(test::thread_allocations(), before);
}

// The posting threads stand for the streams' threads: nothing they post reaches standard error
// until the reporter prints it, here only at its end, since its interval is never reached.
TEST(StreamErrorReporter, PrintsWhatTheStreamsPostedOnItsOwnThreadOncePerText) {
    testing::internal::CaptureStderr();
    // An interval of an hour is never reached here, so anything printed must come from the
    // reporter's end, which reset() triggers.
    std::optional<StreamErrorReporter> reporter(std::in_place, std::chrono::hours(1));
    {
        // The expected output groups texts by log, in the order the logs were opened, and not in
        // the order the thread posted them.
        auto first = reporter->open_log();
        auto second = reporter->open_log();
        std::thread([&] {
            first->post("buffer underrun");
            second->post("No such device");
            first->post("stream suspended");
        }).join();
    }
    // A log still held when the reporter ends has its texts printed too.
    auto kept = reporter->open_log();
    kept->post("Input/output error");
    const std::string before_end = testing::internal::GetCapturedStderr();
    EXPECT_EQ(before_end, "");

    testing::internal::CaptureStderr();
    reporter.reset();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "audio stream error: buffer underrun\n"
              "audio stream error: stream suspended\n"
              "audio stream error: No such device\n"
              "audio stream error: Input/output error\n");
}

// A stream's counts are written as one line, after its errors, once the stream has let its log go.
TEST(StreamErrorReporter, WritesTheCountsOfAStreamThatEndedAsOneLineAfterItsErrors) {
    testing::internal::CaptureStderr();
    std::optional<StreamErrorReporter> reporter(std::in_place, std::chrono::hours(1));
    {
        auto log = reporter->open_log();
        std::thread([&] {
            log->post("buffer underrun");
            log->post("stream suspended");
        }).join();
        // counts_text builds the summary from name and count pairs: 175 becomes "175 times" and 1
        // becomes "1 time". Posted as Counts, it prints after the stream's errors under its own
        // prefix.
        const output::ErrorCount counts[] = {{"buffer underrun", 175}, {"stream suspended", 1}};
        log->post(counts_text(counts), StreamLine::Counts);
    }
    reporter.reset();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "audio stream error: buffer underrun\n"
              "audio stream error: stream suspended\n"
              "audio stream errors, counted at its end: buffer underrun 175 times, stream "
              "suspended 1 time\n");
}

// Standard error sent to a file for as long as it lives.
class StderrToFile {
  public:
    // Flushing first sends text already buffered for stderr to the old target. The dup of
    // descriptor 2 is kept so the destructor can put it back. The file is truncated and readable
    // by its owner only.
    explicit StderrToFile(const std::filesystem::path& file) : file_(file) {
        std::fflush(stderr);
        saved_ = ::dup(2);
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    // Flushing before restoring makes text written meanwhile land in the file and not on the real
    // stderr.
    ~StderrToFile() {
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
    }
    // The whole file is reread on each call, so a poll sees everything written so far.
    std::string text() const {
        std::ifstream in(file_);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

  private:
    std::filesystem::path file_;
    int saved_ = -1;
};

// With a 5 ms interval the text must appear while the reporter runs. The poll allows up to 20 s,
// then waits about ten more intervals to check the text is not printed again.
TEST(StreamErrorReporter, PrintsWhileItRunsNotOnlyAtItsEnd) {
    const test::TempDir dir("stream_errors");
    StderrToFile err(dir.path() / "stderr");
    StreamErrorReporter reporter(std::chrono::milliseconds(5));
    auto log = reporter.open_log();
    log->post("buffer underrun");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (err.text().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Read again after more intervals: the text came once.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(err.text(), "audio stream error: buffer underrun\n");
}

// Printing directly adds the same prefix and a newline that the reporter uses.
TEST(StreamError, IsPrintedWithItsPrefix) {
    testing::internal::CaptureStderr();
    print_stream_error("buffer underrun");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "audio stream error: buffer underrun\n");
}

}  // namespace
}  // namespace sonterra::player
