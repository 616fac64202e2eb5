#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// Fan-out of pushed events to every open event stream.
namespace sonterra::host {

class EventHub {
  public:
    // One listener's queue of ready-to-send stream frames.
    struct Subscriber {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::string> frames;
        bool closed = false;  // no more frames will come
    };

    // A listener stops listening when it falls this far behind.
    static constexpr std::size_t kMaxQueued = 1024;

    std::shared_ptr<Subscriber> subscribe();
    void unsubscribe(const std::shared_ptr<Subscriber>& subscriber);

    // Any thread. Events emitted after subscribe() returned reach that subscriber, in order.
    void emit(std::string_view event, std::string_view payload_json);

    // Closes every subscriber; later subscribers are closed at once.
    void close_all();

    std::size_t size() const;

    // "event: <name>\ndata: <payload>\n\n", a payload with line breaks spread over several
    // data lines and line breaks removed from the name, so no event can forge another.
    static std::string frame(std::string_view event, std::string_view payload_json);

  private:
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Subscriber>> subscribers_;
    bool closed_ = false;
};

}  // namespace sonterra::host
