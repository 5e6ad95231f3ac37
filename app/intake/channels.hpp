#pragma once
// Small thread primitives for the socket intake: a one-message channel that
// reports a gone peer both ways (std::promise cannot refuse a send), a
// bounded FIFO that tells the sender when the receiver is gone, and a
// channel without a buffer whose offers never wait.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace pebbbblers {

namespace channel_detail {

// One end of a channel. It shares the channel's state and tells it, under
// its mutex, when it goes: on destruction and when assigned over, so the
// other end never waits on a peer that is no longer there.
template <class State, void (State::*Leave)()>
class End {
 public:
  explicit End(std::shared_ptr<State> s) : s_(std::move(s)) {}
  End(End&&) noexcept = default;
  End& operator=(End&& other) noexcept {
    if (this != &other) {
      leave();
      s_ = std::move(other.s_);
    }
    return *this;
  }
  ~End() { leave(); }

 protected:
  std::shared_ptr<State> s_;

 private:
  void leave() {
    if (!s_) return;
    std::lock_guard<std::mutex> g(s_->m);
    ((*s_).*Leave)();
  }
};

}  // namespace channel_detail

template <class T>
class OneShot {
  struct State {
    std::mutex m;
    std::condition_variable cv;
    std::optional<T> value;
    bool sender_gone = false;
    bool receiver_gone = false;

    void sender_left() {
      sender_gone = true;
      cv.notify_all();
    }
    void receiver_left() {
      receiver_gone = true;
      value.reset();
    }
  };

 public:
  enum class Status { Value, TimedOut, SenderGone };

  class Sender : public channel_detail::End<State, &State::sender_left> {
   public:
    using channel_detail::End<State, &State::sender_left>::End;
    // Gives the value back when the receiver is gone, so its owner drops it.
    std::optional<T> send(T value) {
      State& s = *this->s_;
      std::lock_guard<std::mutex> g(s.m);
      if (s.receiver_gone || s.value) return std::optional<T>(std::move(value));
      s.value.emplace(std::move(value));
      s.cv.notify_all();
      return std::nullopt;
    }
  };

  class Receiver : public channel_detail::End<State, &State::receiver_left> {
   public:
    using channel_detail::End<State, &State::receiver_left>::End;
    std::optional<T> try_take() {
      std::lock_guard<std::mutex> g(this->s_->m);
      return take_locked();
    }
    // Waits until the deadline; the value wins over a sender that left after sending.
    std::pair<Status, std::optional<T>> wait_until(std::chrono::steady_clock::time_point deadline) {
      State& s = *this->s_;
      std::unique_lock<std::mutex> g(s.m);
      s.cv.wait_until(g, deadline, [&] { return s.value.has_value() || s.sender_gone; });
      if (s.value) return {Status::Value, take_locked()};
      if (s.sender_gone) return {Status::SenderGone, std::nullopt};
      return {Status::TimedOut, std::nullopt};
    }

   private:
    std::optional<T> take_locked() {
      State& s = *this->s_;
      std::optional<T> out;
      if (s.value) {
        out.emplace(std::move(*s.value));
        s.value.reset();
      }
      return out;
    }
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

    void sender_left() {
      sender_gone = true;
      not_empty.notify_all();
    }
    void receiver_left() {
      receiver_gone = true;
      items.clear();
      not_full.notify_all();
    }
  };

 public:
  class Sender : public channel_detail::End<State, &State::sender_left> {
   public:
    using channel_detail::End<State, &State::sender_left>::End;
    // Blocks while the queue is full; gives the item back when the receiver is gone.
    std::optional<T> push(T item) {
      State& s = *this->s_;
      std::unique_lock<std::mutex> g(s.m);
      s.not_full.wait(g, [&] { return s.receiver_gone || s.items.size() < s.capacity; });
      if (s.receiver_gone) return std::optional<T>(std::move(item));
      s.items.push_back(std::move(item));
      s.not_empty.notify_one();
      return std::nullopt;
    }
  };

  class Receiver : public channel_detail::End<State, &State::receiver_left> {
   public:
    using channel_detail::End<State, &State::receiver_left>::End;
    // Waits for the next item; none once the sender is gone and the queue is empty.
    std::optional<T> pop() {
      State& s = *this->s_;
      std::unique_lock<std::mutex> g(s.m);
      s.not_empty.wait(g, [&] { return !s.items.empty() || s.sender_gone; });
      if (s.items.empty()) return std::nullopt;
      std::optional<T> out(std::move(s.items.front()));
      s.items.pop_front();
      s.not_full.notify_one();
      return out;
    }
  };

  static std::pair<Sender, Receiver> make(size_t capacity) {
    auto s = std::make_shared<State>(capacity);
    return {Sender(s), Receiver(s)};
  }
};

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

    void sender_left() {
      sender_gone = true;
      cv.notify_all();
    }
    void receiver_left() {
      receiver_gone = true;
      slot.reset();
    }
  };

 public:
  enum class Offer { Taken, Busy, Closed };

  class Sender : public channel_detail::End<State, &State::sender_left> {
   public:
    using channel_detail::End<State, &State::sender_left>::End;
    Offer try_offer(T value) {
      State& s = *this->s_;
      std::lock_guard<std::mutex> g(s.m);
      if (s.receiver_gone) return Offer::Closed;
      if (!s.receiver_waiting || s.slot) return Offer::Busy;
      s.slot.emplace(std::move(value));
      s.cv.notify_all();
      return Offer::Taken;
    }
  };

  class Receiver : public channel_detail::End<State, &State::receiver_left> {
   public:
    using channel_detail::End<State, &State::receiver_left>::End;
    // Waits for the next offer; none once every sender is gone.
    std::optional<T> receive() {
      State& s = *this->s_;
      std::unique_lock<std::mutex> g(s.m);
      s.receiver_waiting = true;
      s.cv.wait(g, [&] { return s.slot.has_value() || s.sender_gone; });
      s.receiver_waiting = false;
      std::optional<T> out;
      if (s.slot) {
        out.emplace(std::move(*s.slot));
        s.slot.reset();
      }
      return out;
    }
    // For tests: whether the receiver is blocked in `receive` right now.
    bool waiting() {
      std::lock_guard<std::mutex> g(this->s_->m);
      return this->s_->receiver_waiting;
    }
  };

  static std::pair<Sender, Receiver> make() {
    auto s = std::make_shared<State>();
    return {Sender(s), Receiver(s)};
  }
};

}  // namespace pebbbblers
