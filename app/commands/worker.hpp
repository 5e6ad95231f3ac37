#pragma once
// The one thread page commands that touch files, locks or sockets run on,
// one after another in the order they were called, so two saves of one file
// are never reordered and a slow disk stalls no frame on the main thread.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "core/result.hpp"

namespace pebbbblers {

class CommandWorker {
 public:
  CommandWorker() = default;
  // Runs what is queued, then ends the thread.
  ~CommandWorker();
  CommandWorker(const CommandWorker&) = delete;
  CommandWorker& operator=(const CommandWorker&) = delete;

  // Queues the job; the thread starts with the first one. Fails only when
  // the thread cannot start.
  Result<void> push(std::function<void()> job);

 private:
  void run();

  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace pebbbblers
