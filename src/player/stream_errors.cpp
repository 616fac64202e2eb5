#include "player/stream_errors.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/diag.h"

namespace sonterra::player {

void print_stream_error(std::string_view message) noexcept {
    std::fprintf(stderr, "audio stream error: %.*s\n", static_cast<int>(message.size()),
                 message.data());
}

void StreamErrorLog::post(std::string_view message) noexcept {
    const std::size_t slot = written_.load(std::memory_order_relaxed);
    if (slot == kSlots) return;
    const std::size_t length = std::min(message.size(), kTextBytes);
    std::memcpy(texts_[slot].data(), message.data(), length);
    lengths_[slot] = length;
    written_.store(slot + 1, std::memory_order_release);
}

StreamErrorReporter::StreamErrorReporter(std::chrono::milliseconds interval)
    : interval_(interval), thread_([this] { run(); }) {}

StreamErrorReporter::~StreamErrorReporter() {
    {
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
    for (auto& log : logs_) log->drain(print_stream_error);
    // A log held only here belongs to a stream that is gone: nothing more can reach it.
    std::erase_if(logs_,
                  [](const std::shared_ptr<StreamErrorLog>& log) { return log.use_count() == 1; });
}

void StreamErrorReporter::run() noexcept {
    core::set_thread_name("sonterra-stream-errors");
    std::unique_lock lock(mutex_);
    for (;;) {
        const bool stop = wake_.wait_for(lock, interval_, [this] { return stopping_; });
        print_all();
        if (stop) return;
    }
}

}  // namespace sonterra::player
