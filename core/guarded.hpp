#pragma once
// A mutex-guarded value that remembers when a holder left by an exception.
// std::mutex has no poisoning; the app's shared states want it: a later
// taker logs "{name} lock was poisoned; continuing" and uses the value as is.
#include <exception>
#include <mutex>
#include <string>
#include <utility>

#include "core/log.hpp"

namespace pebbbblers {

template <class T>
class Guarded {
 public:
  class Lock {
   public:
    Lock(Lock&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          exceptions_(other.exceptions_) {}
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    Lock& operator=(Lock&&) = delete;
    ~Lock() {
      if (owner_ != nullptr && std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
    }
    T& operator*() { return owner_->value_; }
    T* operator->() { return &owner_->value_; }
    // Releases early; the value must not be touched afterwards.
    void unlock() {
      if (owner_ != nullptr && std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
      owner_ = nullptr;
      lock_.unlock();
    }

   private:
    friend class Guarded;
    explicit Lock(Guarded* owner)
        : owner_(owner), lock_(owner->mutex_), exceptions_(std::uncaught_exceptions()) {}
    Guarded* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  // `name` is the word used in the poisoning message ("sessions", "registry", ...).
  explicit Guarded(std::string name, T value = T{}) : name_(std::move(name)), value_(std::move(value)) {}

  Lock lock() {
    Lock held(this);
    if (poisoned_) log_line(name_ + " lock was poisoned; continuing");
    return held;
  }

  // A second take within one step that already took (and logged) the lock:
  // the poisoning is not logged again.
  Lock lock_again() { return Lock(this); }

  bool poisoned() {
    std::lock_guard<std::mutex> g(mutex_);
    return poisoned_;
  }

 private:
  std::string name_;
  std::mutex mutex_;
  bool poisoned_ = false;
  T value_;
};

}  // namespace pebbbblers
