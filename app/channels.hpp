#pragma once
// Small thread primitives for the socket intake: a one-message channel that
// reports a gone peer both ways (std::promise cannot refuse a send), and a
// bounded FIFO that tells the sender when the receiver is gone.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace pebbbblers {

template <class T>
class OneShot {
  struct State {
    std::mutex m;
    std::condition_variable cv;
    std::optional<T> value;
    bool sender_gone = false;
    bool receiver_gone = false;
  };

 public:
  enum class Status { Value, TimedOut, SenderGone };

  class Sender {
   public:
    explicit Sender(std::shared_ptr<State> s) : s_(std::move(s)) {}
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&&) noexcept = default;
    ~Sender() {
      if (!s_) return;
      std::lock_guard<std::mutex> g(s_->m);
      s_->sender_gone = true;
      s_->cv.notify_all();
    }
    // Gives the value back when the receiver is gone, so its owner drops it.
    std::optional<T> send(T value) {
      std::lock_guard<std::mutex> g(s_->m);
      if (s_->receiver_gone || s_->value) return std::optional<T>(std::move(value));
      s_->value.emplace(std::move(value));
      s_->cv.notify_all();
      return std::nullopt;
    }

   private:
    std::shared_ptr<State> s_;
  };

  class Receiver {
   public:
    explicit Receiver(std::shared_ptr<State> s) : s_(std::move(s)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) noexcept = default;
    ~Receiver() {
      if (!s_) return;
      std::lock_guard<std::mutex> g(s_->m);
      s_->receiver_gone = true;
      s_->value.reset();
    }
    std::optional<T> try_take() {
      std::lock_guard<std::mutex> g(s_->m);
      return take_locked();
    }
    // Waits until the deadline; the value wins over a sender that left after sending.
    std::pair<Status, std::optional<T>> wait_until(std::chrono::steady_clock::time_point deadline) {
      std::unique_lock<std::mutex> g(s_->m);
      s_->cv.wait_until(g, deadline, [&] { return s_->value.has_value() || s_->sender_gone; });
      if (s_->value) return {Status::Value, take_locked()};
      if (s_->sender_gone) return {Status::SenderGone, std::nullopt};
      return {Status::TimedOut, std::nullopt};
    }

   private:
    std::optional<T> take_locked() {
      std::optional<T> out;
      if (s_->value) {
        out.emplace(std::move(*s_->value));
        s_->value.reset();
      }
      return out;
    }
    std::shared_ptr<State> s_;
  };

  static std::pair<Sender, Receiver> make() {
    auto s = std::make_shared<State>();
    return {Sender(s), Receiver(s)};
  }
};

template <class T>
class BoundedQueue {
  struct State {
    explicit State(size_t cap) : capacity(cap) {}
    std::mutex m;
    std::condition_variable not_full, not_empty;
    std::deque<T> items;
    size_t capacity;
    bool sender_gone = false;
    bool receiver_gone = false;
  };

 public:
  class Sender {
   public:
    explicit Sender(std::shared_ptr<State> s) : s_(std::move(s)) {}
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&&) noexcept = default;
    ~Sender() {
      if (!s_) return;
      std::lock_guard<std::mutex> g(s_->m);
      s_->sender_gone = true;
      s_->not_empty.notify_all();
    }
    // Blocks while the queue is full; gives the item back when the receiver is gone.
    std::optional<T> push(T item) {
      std::unique_lock<std::mutex> g(s_->m);
      s_->not_full.wait(g, [&] { return s_->receiver_gone || s_->items.size() < s_->capacity; });
      if (s_->receiver_gone) return std::optional<T>(std::move(item));
      s_->items.push_back(std::move(item));
      s_->not_empty.notify_one();
      return std::nullopt;
    }

   private:
    std::shared_ptr<State> s_;
  };

  class Receiver {
   public:
    explicit Receiver(std::shared_ptr<State> s) : s_(std::move(s)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) noexcept = default;
    ~Receiver() {
      if (!s_) return;
      std::lock_guard<std::mutex> g(s_->m);
      s_->receiver_gone = true;
      s_->items.clear();
      s_->not_full.notify_all();
    }
    // Waits for the next item; none once the sender is gone and the queue is empty.
    std::optional<T> pop() {
      std::unique_lock<std::mutex> g(s_->m);
      s_->not_empty.wait(g, [&] { return !s_->items.empty() || s_->sender_gone; });
      if (s_->items.empty()) return std::nullopt;
      std::optional<T> out(std::move(s_->items.front()));
      s_->items.pop_front();
      s_->not_full.notify_one();
      return out;
    }

   private:
    std::shared_ptr<State> s_;
  };

  static std::pair<Sender, Receiver> make(size_t capacity) {
    auto s = std::make_shared<State>(capacity);
    return {Sender(s), Receiver(s)};
  }
};

}  // namespace pebbbblers

namespace pebbbblers {

// A channel without a buffer: an offer passes only while the receiver waits
// in `receive`; otherwise it is dropped. Offering never blocks.
template <class T>
class Rendezvous {
  struct State {
    std::mutex m;
    std::condition_variable cv;
    bool receiver_waiting = false;
    bool receiver_gone = false;
    bool sender_gone = false;
    std::optional<T> slot;
  };

 public:
  enum class Offer { Taken, Busy, Closed };

  class Sender {
   public:
    explicit Sender(std::shared_ptr<State> s) : s_(std::move(s)) {}
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&&) noexcept = default;
    ~Sender() {
      if (!s_) return;
      std::lock_guard<std::mutex> g(s_->m);
      s_->sender_gone = true;
      s_->cv.notify_all();
    }
    Offer try_offer(T value) {
      std::lock_guard<std::mutex> g(s_->m);
      if (s_->receiver_gone) return Offer::Closed;
      if (!s_->receiver_waiting || s_->slot) return Offer::Busy;
      s_->slot.emplace(std::move(value));
      s_->cv.notify_all();
      return Offer::Taken;
    }

   private:
    std::shared_ptr<State> s_;
  };

  class Receiver {
   public:
    explicit Receiver(std::shared_ptr<State> s) : s_(std::move(s)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) noexcept = default;
    ~Receiver() {
      if (!s_) return;
      std::lock_guard<std::mutex> g(s_->m);
      s_->receiver_gone = true;
      s_->slot.reset();
    }
    // Waits for the next offer; none once every sender is gone.
    std::optional<T> receive() {
      std::unique_lock<std::mutex> g(s_->m);
      s_->receiver_waiting = true;
      s_->cv.wait(g, [&] { return s_->slot.has_value() || s_->sender_gone; });
      s_->receiver_waiting = false;
      std::optional<T> out;
      if (s_->slot) {
        out.emplace(std::move(*s_->slot));
        s_->slot.reset();
      }
      return out;
    }
    // For tests: whether the receiver is blocked in `receive` right now.
    bool waiting() {
      std::lock_guard<std::mutex> g(s_->m);
      return s_->receiver_waiting;
    }

   private:
    std::shared_ptr<State> s_;
  };

  static std::pair<Sender, Receiver> make() {
    auto s = std::make_shared<State>();
    return {Sender(s), Receiver(s)};
  }
};

}  // namespace pebbbblers
