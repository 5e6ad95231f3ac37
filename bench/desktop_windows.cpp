// The desktop library under an Xvfb of its own: what an idle shell costs,
// how long a window takes from creation to its page's first command, and
// the memory of the app with its web processes at one and three windows.
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "shell/gtk_shell.hpp"
#include "tests/desktop/private_home.hpp"
#include "tests/desktop/xvfb.hpp"

namespace pebbbblers {
extern const PageSet pebbbblers_pages;
extern const PageSet pebbbblers_test_pages;
}  // namespace pebbbblers

namespace {

using namespace pebbbblers;
using desktop_testing::run_command;

// Test pages for timing (their /boot route calls at once), the real pages
// for memory.
GtkShell* shell = nullptr;
GtkShell* real_shell = nullptr;

// Counts the commands pages send, so a benchmark can wait for the first.
struct CountingDispatcher : CommandDispatcher {
  std::mutex m;
  std::condition_variable cv;
  int calls = 0;
  void dispatch(const CommandCall&, CommandReply reply) override {
    {
      std::lock_guard<std::mutex> g(m);
      ++calls;
    }
    cv.notify_all();
    reply(CommandAnswer(nlohmann::ordered_json{{"pebblers", nlohmann::ordered_json::array()}}));
  }
  bool wait_for(int n) {
    std::unique_lock<std::mutex> g(m);
    return cv.wait_for(g, std::chrono::seconds(30), [&] { return calls >= n; });
  }
};
std::shared_ptr<CountingDispatcher> dispatcher;

std::vector<pid_t> child_pids(const char* name) { return desktop_testing::child_pids(::getpid(), name); }

long rss_kib(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long wakeups() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_nvcsw + u.ru_nivcsw;
}

WindowSpec overlay(const std::string& label, const std::string& route) {
  WindowSpec s;
  s.label = label;
  s.route = route;
  s.resizable = false;
  s.transparent = true;
  s.decorated = false;
  s.always_on_top = true;
  s.all_workspaces = true;
  s.skip_taskbar = true;
  s.focusable = false;
  s.focused = false;
  s.geometry = PhysicalRect{0, 840, 1920, 240};
  return s;
}

// No window: no web process, and the process sleeps.
void BM_IdleShell(benchmark::State& state) {
  for (auto _ : state) {
    double cpu0 = cpu_seconds();
    long w0 = wakeups();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    state.counters["cpu_ms_per_s"] = (cpu_seconds() - cpu0) * 1000 / 3;
    state.counters["switches_per_s"] = (wakeups() - w0) / 3.0;
    state.counters["web_processes"] = static_cast<double>(child_pids("WebKitWebProces").size());
    state.counters["network_processes"] = static_cast<double>(child_pids("WebKitNetworkPr").size());
    state.counters["threads"] = static_cast<double>(std::stoi(run_command("ls /proc/" + std::to_string(::getpid()) + "/task | wc -l")));
  }
}

// From create_window to the page's first command; `warm` keeps one window
// open so the web process is already there.
void BM_WindowToFirstInvoke(benchmark::State& state) {
  const bool warm = state.range(0) != 0;
  if (warm) {
    (void)shell->create_window(overlay("overlay-anchor", "/boot"));
    dispatcher->wait_for(dispatcher->calls + 1);
  }
  int n = 0;
  for (auto _ : state) {
    const std::string label = "overlay-" + std::to_string(++n);
    int before = dispatcher->calls;
    auto t0 = std::chrono::steady_clock::now();
    if (!shell->create_window(overlay(label, "/boot")).ok() || !dispatcher->wait_for(before + 1)) {
      state.SkipWithError("the page never called");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    (void)shell->close_window(label);
    (void)shell->run_on_main([] {});
  }
  if (warm) (void)shell->close_window("overlay-anchor");
  (void)shell->run_on_main([] {});
}

// Resident memory of this process plus its WebKit children, with the real
// overlay page in 1 or 3 windows.
void BM_ResidentMemory(benchmark::State& state) {
  const int windows = static_cast<int>(state.range(0));
  for (auto _ : state) {
    for (int i = 0; i < windows; ++i)
      (void)real_shell->create_window(overlay("overlay-m" + std::to_string(i), "/overlay"));
    std::this_thread::sleep_for(std::chrono::seconds(3));
    long self = rss_kib(::getpid()), web = 0, network = 0;
    std::vector<pid_t> webs = child_pids("WebKitWebProces");
    for (int pid : webs) web += rss_kib(pid);
    for (int pid : child_pids("WebKitNetworkPr")) network += rss_kib(pid);
    state.counters["app_MiB"] = self / 1024.0;
    state.counters["web_MiB"] = web / 1024.0;
    state.counters["network_MiB"] = network / 1024.0;
    state.counters["total_MiB"] = (self + web + network) / 1024.0;
    state.counters["web_processes"] = static_cast<double>(webs.size());
    for (int i = 0; i < windows; ++i) (void)real_shell->close_window("overlay-m" + std::to_string(i));
    (void)real_shell->run_on_main([] {});
  }
}

BENCHMARK(BM_IdleShell)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WindowToFirstInvoke)->Arg(0)->Arg(1)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResidentMemory)->Arg(1)->Arg(3)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  desktop_testing::Xvfb xvfb;
  char home[] = "/tmp/pebbbblers-bench-XXXXXX";
  if (!::mkdtemp(home) || !xvfb.start()) {
    std::fprintf(stderr, "desktop_bench: no Xvfb\n");
    return 1;
  }
  desktop_testing::use_private_home(home);
  if (!desktop_testing::start_gtk(&argc, &argv)) return 1;
  benchmark::Initialize(&argc, argv);
  GtkShell timing(make_app_config(), pebbbblers_test_pages);
  GtkShell real(make_app_config(), pebbbblers_pages);
  shell = &timing;
  real_shell = &real;
  dispatcher = std::make_shared<CountingDispatcher>();
  timing.set_dispatcher(dispatcher);
  real.set_dispatcher(dispatcher);
  std::thread worker([&] {
    benchmark::RunSpecifiedBenchmarks();
    real.quit();
  });
  gtk_main();
  worker.join();
  run_command(std::string("rm -rf '") + home + "'");
  return 0;
}
