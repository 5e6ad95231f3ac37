/*
 * Carries work from other threads to the GTK main loop as GLib sources and, when asked, holds the
 * caller on a promise until the job has run or been dropped. One heap Job passes through both
 * callbacks: run_job calls the function and drop_job frees it when GLib lets the source go. Work
 * asked for on the main thread runs inline, since waiting there would block the very loop that has
 * to run it.
 */
#include "shell/main_jobs.hpp"

#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "core/log.hpp"

namespace pebbbblers {
namespace {

std::atomic<std::thread::id> gtk_thread{};

struct Job {
  std::function<void()> fn;
  std::shared_ptr<std::promise<bool>> done;
  bool ran = false;
};

gboolean run_job(gpointer data) {
  auto* job = static_cast<Job*>(data);
  // An exception must not unwind through GLib's C frames, so it ends here in the log.
  try {
    job->fn();
  } catch (const std::exception& e) {
    log_line(std::string("a main-thread job failed: ") + e.what());
  } catch (...) {
    log_line("a main-thread job failed");
  }
  job->ran = true;
  if (job->done) job->done->set_value(true);
  return G_SOURCE_REMOVE;
}

void drop_job(gpointer data) {
  auto* job = static_cast<Job*>(data);
  // A source destroyed before it ran would leave its waiter blocked, so false wakes it. After a
  // run the promise is already set, and setting it twice would throw.
  if (!job->ran && job->done) job->done->set_value(false);
  delete job;
}

}  // namespace

void main_thread_only(const char* what) {
#ifndef NDEBUG
  if (std::this_thread::get_id() != gtk_thread.load()) {
    std::fprintf(stderr, "[pebblers] %s off the GTK thread\n", what);
    std::fflush(stderr);
    std::abort();
  }
#else
  (void)what;
#endif
}

MainJobs::MainJobs() : main_thread_(std::this_thread::get_id()) { gtk_thread.store(main_thread_); }

Result<void> MainJobs::queue(std::function<void()> fn, std::shared_ptr<std::promise<bool>> done) {
  if (stopped_) return make_error("the event loop has stopped");
  auto* job = new Job{std::move(fn), std::move(done)};
  // An idle source at default priority, not g_main_context_invoke: before
  // the loop owns the context, invoke may run the job on this thread.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_job, job, drop_job);
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
  return {};
}

Result<void> MainJobs::post(std::function<void()> fn) {
  if (on_main()) {
    fn();
    return {};
  }
  return queue(std::move(fn), nullptr);
}

Result<void> MainJobs::run_and_wait(std::function<void()> fn) {
  if (on_main()) {
    fn();
    return {};
  }
  auto done = std::make_shared<std::promise<bool>>();
  std::future<bool> ran = done->get_future();
  if (Result<void> q = queue(std::move(fn), done); !q) return q;
  if (!ran.get()) return make_error("the main thread dropped the job before running it");
  return {};
}

}  // namespace pebbbblers
