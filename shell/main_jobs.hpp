#pragma once
// Jobs handed to the GTK main thread from any thread, run in the order they
// were handed over. On the main thread itself a job runs inline.
#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include "core/result.hpp"

namespace pebbbblers {

// Debug builds stop at once when a thread other than GTK's touches what
// belongs to it (every GTK, WebKit and script-engine object); release
// builds carry on.
void main_thread_only(const char* what);

class MainJobs {
 public:
  // Made on the main thread; that thread is GTK's from then on.
  MainJobs();

  bool on_main() const { return std::this_thread::get_id() == main_thread_; }
  // Refuses every job from now on (the loop is ending).
  void stop() { stopped_ = true; }

  // Queues the job without waiting.
  Result<void> post(std::function<void()> fn);
  // Runs the job and waits until it has run; fails when it is dropped first.
  Result<void> run_and_wait(std::function<void()> fn);

  template <class T>
  Result<T> ask(std::function<Result<T>()> fn) {
    std::optional<Result<T>> out;
    Result<void> ran = run_and_wait([&] {
      main_thread_only("the main thread was asked");
      out.emplace(fn());
    });
    if (!ran) return make_error(ran.error());
    return std::move(*out);
  }

 private:
  Result<void> queue(std::function<void()> fn, std::shared_ptr<std::promise<bool>> done);

  std::thread::id main_thread_;
  std::atomic<bool> stopped_{false};
};

}  // namespace pebbbblers
