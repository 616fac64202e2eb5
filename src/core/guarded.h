#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "core/result.h"

// A value behind a lock that remembers when a holder died: when an exception leaves the
// scope of a guard, the lock is marked poisoned and every later lock attempt is told so,
// while the value itself stays reachable for callers that can live with it.
namespace sonterra::core {

struct Poisoned {};

template <class T, class Mutex = std::mutex>
class Guarded {
  public:
    template <class... Args>
    explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}

    class Guard {
      public:
        Guard(Guard&& other) noexcept
            : owner_(std::exchange(other.owner_, nullptr)),
              lock_(std::move(other.lock_)),
              exceptions_(other.exceptions_) {}
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() {
            if (owner_ && std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
        }
        T& operator*() const { return owner_->value_; }
        T* operator->() const { return &owner_->value_; }
        // Releases the lock before the guard goes out of scope.
        void release() {
            if (lock_.owns_lock()) lock_.unlock();
            owner_ = nullptr;
        }

      private:
        friend class Guarded;
        Guard(Guarded* owner, std::unique_lock<Mutex> lock)
            : owner_(owner), lock_(std::move(lock)), exceptions_(std::uncaught_exceptions()) {}
        Guarded* owner_;
        std::unique_lock<Mutex> lock_;
        int exceptions_;
    };

    // Read access under a shared lock (for a Mutex that has one): readers do not wait for
    // each other. A reader cannot change the value, so one that dies poisons nothing.
    class ReadGuard {
      public:
        const T& operator*() const { return *value_; }
        const T* operator->() const { return value_; }

      private:
        friend class Guarded;
        ReadGuard(const T* value, std::shared_lock<Mutex> lock)
            : value_(value), lock_(std::move(lock)) {}
        const T* value_;
        std::shared_lock<Mutex> lock_;
    };

    // The value for reading, or Poisoned when an earlier writer died holding it.
    [[nodiscard]] Result<ReadGuard, Poisoned> read() {
        std::shared_lock<Mutex> held(mutex_);
        if (poisoned_) return fail(Poisoned{});
        return ReadGuard(&value_, std::move(held));
    }

    // The locked value, or Poisoned (and the lock released) when an earlier holder died
    // holding it.
    [[nodiscard]] Result<Guard, Poisoned> lock() {
        std::unique_lock<Mutex> held(mutex_);
        if (poisoned_) return fail(Poisoned{});
        return Guard(this, std::move(held));
    }

    // The locked value even when poisoned, for holders that can live with what a dead
    // holder left.
    [[nodiscard]] Guard lock_anyway() { return Guard(this, std::unique_lock<Mutex>(mutex_)); }

    bool poisoned() const { return poisoned_.load(); }

  private:
    Mutex mutex_;
    T value_;
    std::atomic<bool> poisoned_{false};
};

}  // namespace sonterra::core
