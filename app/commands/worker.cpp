#include "app/commands/worker.hpp"

#include <pthread.h>

#include <exception>

#include "core/log.hpp"

namespace pebbbblers {

CommandWorker::~CommandWorker() {
  {
    std::lock_guard<std::mutex> g(m_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

Result<void> CommandWorker::push(std::function<void()> job) {
  std::lock_guard<std::mutex> g(m_);
  if (!thread_.joinable()) {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::exception& e) {
      return make_error(std::string("cannot start the command worker: ") + e.what());
    }
  }
  jobs_.push_back(std::move(job));
  cv_.notify_one();
  return {};
}

void CommandWorker::run() {
  pthread_setname_np(pthread_self(), "pebblers-cmds");
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> g(m_);
      cv_.wait(g, [&] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    try {
      job();
    } catch (const std::exception& e) {
      log_line(std::string("a command failed on the worker: ") + e.what());
    } catch (...) {
      log_line("a command failed on the worker");
    }
  }
}

}  // namespace pebbbblers
