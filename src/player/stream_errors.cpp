/*
 * Formats stream errors and carries them from the audio thread to standard error. Each stream's
 * callbacks post into their own StreamErrorLog, publishing each slot with a release store of its
 * count. The reporter thread wakes every interval, or at once when destroyed, and drains every
 * registered log with the mutex held; open_log registers new logs under the same mutex. A log that
 * only the reporter still holds is read one last time and dropped.
 */
#include "player/stream_errors.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/diag.h"

namespace sonterra::player {

void print_stream_error(std::string_view message, StreamLine line) noexcept {
    const char* prefix = line == StreamLine::Counts ? "audio stream errors, counted at its end"
                                                    : "audio stream error";
    std::fprintf(stderr, "%s: %.*s\n", prefix, static_cast<int>(message.size()), message.data());
}

std::string counts_text(std::span<const output::ErrorCount> counts) {
    std::string text;
    for (const output::ErrorCount& count : counts) {
        if (!text.empty()) text += ", ";
        text += count.message;
        text += ' ' + std::to_string(count.times) + (count.times == 1 ? " time" : " times");
    }
    return text;
}

void StreamErrorLog::post(std::string_view message, StreamLine line) noexcept {
    // Relaxed is enough here: only this log's writer ever advances written_.
    const std::size_t slot = written_.load(std::memory_order_relaxed);
    // Once all 20 slots are used, further messages are dropped without trace.
    if (slot == kSlots) return;
    // Longer texts are cut to 240 bytes; the length is stored, so no terminator is needed.
    const std::size_t length = std::min(message.size(), kTextBytes);
    std::memcpy(texts_[slot].data(), message.data(), length);
    lengths_[slot] = length;
    lines_[slot] = line;
    // The release store publishes the text, length and line before the new count, which drain
    // reads with acquire.
    written_.store(slot + 1, std::memory_order_release);
}

StreamErrorReporter::StreamErrorReporter(std::chrono::milliseconds interval)
    : interval_(interval), thread_([this] { run(); }) {}

StreamErrorReporter::~StreamErrorReporter() {
    {
        // stopping_ is set under the mutex so the waiting predicate cannot miss it; run then
        // prints once more before returning.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

std::shared_ptr<StreamErrorLog> StreamErrorReporter::open_log() {
    auto log = std::make_shared<StreamErrorLog>();
    std::lock_guard lock(mutex_);
    logs_.push_back(log);
    return log;
}

void StreamErrorReporter::print_all() {
    // A log held only here belongs to a stream that is gone: nothing more can reach it, once what
    // its stream wrote last (the counts, at its end) is read. Known to be gone before that read.
    std::vector<std::shared_ptr<StreamErrorLog>> kept;
    for (auto& log : logs_) {
        const bool gone = log.use_count() == 1;
        if (gone) std::atomic_thread_fence(std::memory_order_acquire);
        // Both kinds of log are drained; only whether the log is kept afterwards depends on gone.
        log->drain([](std::string_view text, StreamLine line) { print_stream_error(text, line); });
        if (!gone) kept.push_back(std::move(log));
    }
    logs_ = std::move(kept);
}

void StreamErrorReporter::run() noexcept {
    core::set_thread_name("sonterra-stream-errors");
    std::unique_lock lock(mutex_);
    for (;;) {
        // A timeout returns false and the loop prints and waits again; print_all runs with the
        // mutex held, so open_log waits while printing is under way.
        const bool stop = wake_.wait_for(lock, interval_, [this] { return stopping_; });
        print_all();
        if (stop) return;
    }
}

}  // namespace sonterra::player
