#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "core/result.h"

// Message channels between threads. A channel has any number of senders (copies of the
// Sender) and one receiver. Receiving fails once every sender is gone and the queue is empty;
// sending fails once the receiver is gone, so nobody blocks on a requester that left.
namespace sonterra::core {

namespace detail {
template <class T>
struct ChannelState {
    std::mutex mutex;
    std::condition_variable ready;
    std::condition_variable room;
    std::deque<T> queue;
    std::size_t capacity = 0;  // 0: unbounded
    std::size_t senders = 0;
    bool receiver_alive = true;
};
}  // namespace detail

template <class T>
class Receiver;

// Why a receive with a time limit brought nothing.
enum class RecvError { Timeout, Closed };

template <class T>
class Sender {
  public:
    Sender() = default;
    Sender(const Sender& other) : state_(other.state_) { attach(); }
    Sender(Sender&& other) noexcept = default;
    Sender& operator=(Sender other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~Sender() { detach(); }

    // Queues `value`; false when the receiver is gone. Blocks while a bounded channel is full.
    bool send(T value) const {
        if (!state_) return false;
        std::unique_lock lock(state_->mutex);
        state_->room.wait(lock, [&] {
            return !state_->receiver_alive || state_->capacity == 0 ||
                   state_->queue.size() < state_->capacity;
        });
        if (!state_->receiver_alive) return false;
        state_->queue.push_back(std::move(value));
        state_->ready.notify_one();
        return true;
    }

    explicit operator bool() const { return state_ != nullptr; }

  private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> channel(std::size_t);
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) { attach(); }
    void attach() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        ++state_->senders;
    }
    void detach() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        if (--state_->senders == 0) state_->ready.notify_all();
    }
    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
  public:
    Receiver() = default;
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        close();
        state_ = std::move(other.state_);
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { close(); }

    // The next message; none once every sender is gone and nothing is left.
    std::optional<T> recv() {
        if (!state_) return std::nullopt;
        std::unique_lock lock(state_->mutex);
        state_->ready.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
        return take(lock);
    }

    // The next message, waiting at most `limit` from now; Closed once every sender is gone
    // and nothing is left.
    Result<T, RecvError> recv_for(std::chrono::steady_clock::duration limit) {
        if (!state_) return fail(RecvError::Closed);
        std::unique_lock lock(state_->mutex);
        const bool woken = state_->ready.wait_until(
            lock, std::chrono::steady_clock::now() + limit,
            [&] { return !state_->queue.empty() || state_->senders == 0; });
        if (!woken) return fail(RecvError::Timeout);
        auto value = take(lock);
        if (!value) return fail(RecvError::Closed);
        return std::move(*value);
    }

    // A message if one waits now.
    std::optional<T> try_recv() {
        if (!state_) return std::nullopt;
        std::unique_lock lock(state_->mutex);
        return take(lock);
    }

  private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> channel(std::size_t);
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) {}

    // GCC 12 warns, wrongly, that a moved-from message nested in optionals may be used
    // uninitialised here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
    std::optional<T> take(std::unique_lock<std::mutex>&) {
        if (state_->queue.empty()) return std::nullopt;
        std::optional<T> value(std::in_place, std::move(state_->queue.front()));
        state_->queue.pop_front();
        state_->room.notify_one();
        return value;
    }
#pragma GCC diagnostic pop
    void close() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        state_->receiver_alive = false;
        state_->queue.clear();
        state_->room.notify_all();
    }
    std::shared_ptr<detail::ChannelState<T>> state_;
};

// A channel holding at most `capacity` messages (0: unbounded).
template <class T>
std::pair<Sender<T>, Receiver<T>> channel(std::size_t capacity = 0) {
    auto state = std::make_shared<detail::ChannelState<T>>();
    state->capacity = capacity;
    return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace sonterra::core
