/*
 * Sends each emitted event to every subscriber's frame queue and wakes the thread waiting on that
 * queue. The hub mutex guards the subscriber list, and each subscriber's own mutex guards its
 * queue and closed flag. A subscriber that already holds kMaxQueued frames is closed rather than
 * grown. After close_all, subscribe hands back subscribers that are already closed.
 */
#include "host/event_hub.h"

#include <algorithm>

namespace sonterra::host {

std::shared_ptr<EventHub::Subscriber> EventHub::subscribe() {
    auto subscriber = std::make_shared<Subscriber>();
    std::lock_guard lock(mutex_);
    if (closed_) {
        subscriber->closed = true;
    } else {
        subscribers_.push_back(subscriber);
    }
    return subscriber;
}

void EventHub::unsubscribe(const std::shared_ptr<Subscriber>& subscriber) {
    std::lock_guard lock(mutex_);
    std::erase(subscribers_, subscriber);
}

void EventHub::emit(std::string_view event, std::string_view payload_json) {
    // Framed once, before the hub lock is taken, so every queue holds the same text.
    const std::string text = frame(event, payload_json);
    std::lock_guard lock(mutex_);
    for (const auto& s : subscribers_) {
        {
            std::lock_guard sub_lock(s->mutex);
            if (s->closed) continue;
            // With kMaxQueued at 1024, the 1025th pending frame closes the subscriber instead; its
            // reader still drains the 1024 queued frames and then sees closed.
            if (s->frames.size() >= kMaxQueued) {
                s->closed = true;
            } else {
                s->frames.push_back(text);
            }
        }
        s->wake.notify_all();
    }
}

void EventHub::close_all() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    for (const auto& s : subscribers_) {
        {
            std::lock_guard sub_lock(s->mutex);
            s->closed = true;
        }
        s->wake.notify_all();
    }
}

std::size_t EventHub::size() const {
    std::lock_guard lock(mutex_);
    return subscribers_.size();
}

std::string EventHub::frame(std::string_view event, std::string_view payload_json) {
    std::string out = "event: ";
    for (const char c : event) {
        if (c != '\r' && c != '\n') out.push_back(c);
    }
    out.push_back('\n');
    // Every line of the payload (CRLF, LF or CR ends one) becomes a data line; the reader
    // joins them with LF again, which JSON reads as the same value.
    std::size_t start = 0;
    for (;;) {
        // When no break is left, end is npos; the substr count then runs past the end and is cut
        // to the rest of the payload.
        const std::size_t end = payload_json.find_first_of("\r\n", start);
        out.append("data: ").append(payload_json.substr(start, end - start)).push_back('\n');
        if (end == std::string_view::npos) break;
        start = end + 1;
        // Example: "a\r\nb" stops at the CR, skips the LF as well, and gives "data: a\ndata: b\n".
        // A trailing break gives an empty last data line.
        if (payload_json[end] == '\r' && start < payload_json.size() &&
            payload_json[start] == '\n') {
            ++start;
        }
    }
    out.push_back('\n');
    return out;
}

}  // namespace sonterra::host
