#pragma once

// Stream errors leave the audio thread as plain bytes in a fixed log; a reporter thread of its own
// prints them, so the thread that writes to the device never makes a system call to say so.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "output/audio_output.h"

namespace sonterra::player {

// What a line of a stream's log says: an error as it occurs, or, when the stream ends, how many
// times each kind occurred.
enum class StreamLine { Error, Counts };

// Writes "audio stream error: {}", or for the counts "audio stream errors, counted at its end:
// {}", to standard error. Never called on the audio thread.
void print_stream_error(std::string_view message, StreamLine line = StreamLine::Error) noexcept;

// The counts of a stream's errors as one text: "buffer underrun 175 times, stream suspended
// 1 time".
std::string counts_text(std::span<const output::ErrorCount> counts);

// The errors of one stream, written by that stream's thread alone (its counts by the thread that
// ended it, afterwards) and read by one reader. A stream reports each distinct error once, so a
// log that only grows is enough; what comes past its last slot is dropped, and a text longer than
// a slot is cut.
class StreamErrorLog {
  public:
    static constexpr std::size_t kSlots = 20;
    static constexpr std::size_t kTextBytes = 240;

    // Real-time safe: copies into a free slot, allocates nothing, takes no lock.
    void post(std::string_view message, StreamLine line = StreamLine::Error) noexcept;

    // Hands each text posted since the last call to sink(text, line), oldest first. One reader
    // at a time.
    template <class Sink>
    void drain(Sink&& sink) {
        const std::size_t written = written_.load(std::memory_order_acquire);
        for (; read_ < written; ++read_)
            sink(std::string_view(texts_[read_].data(), lengths_[read_]), lines_[read_]);
    }

  private:
    std::array<std::array<char, kTextBytes>, kSlots> texts_{};
    std::array<std::size_t, kSlots> lengths_{};
    std::array<StreamLine, kSlots> lines_{};
    std::atomic<std::size_t> written_{0};
    std::size_t read_ = 0;  // the reader's own
};

// The thread "sonterra-stream-errors": prints what the logs it handed out hold, every `interval`,
// and once more when it is destroyed, after the streams are gone. A log whose stream has let go of
// it is read a last time and forgotten.
class StreamErrorReporter {
  public:
    explicit StreamErrorReporter(
        std::chrono::milliseconds interval = std::chrono::milliseconds(100));
    ~StreamErrorReporter();
    StreamErrorReporter(const StreamErrorReporter&) = delete;
    StreamErrorReporter& operator=(const StreamErrorReporter&) = delete;

    // A new log for one stream, read by this reporter from now on.
    [[nodiscard]] std::shared_ptr<StreamErrorLog> open_log();

  private:
    void run() noexcept;
    void print_all();

    std::chrono::milliseconds interval_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::vector<std::shared_ptr<StreamErrorLog>> logs_;
    std::thread thread_;
};

}  // namespace sonterra::player
