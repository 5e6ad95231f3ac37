#pragma once
// Runs a scenario against a real GtkShell under an Xvfb of the test's own:
// the main thread runs GTK, the scenario runs on a worker thread and reaches
// the windows the way the app's threads do.
#include <fcntl.h>
#include <sys/stat.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "shell/gtk_shell.hpp"
#include "tests/desktop/private_home.hpp"
#include "tests/desktop/xvfb.hpp"
#include "tests/missing_dependency.hpp"

namespace pebbbblers {

extern const PageSet pebbbblers_test_pages;

namespace desktop_testing {

// A dispatcher that records what reached it and answers like the app would.
struct StubDispatcher : CommandDispatcher {
  std::mutex m;
  std::vector<CommandCall> calls;
  nlohmann::ordered_json snapshot = {{"pebblers", nlohmann::ordered_json::array()}};

  void dispatch(const CommandCall& call, CommandReply reply) override {
    {
      std::lock_guard<std::mutex> g(m);
      calls.push_back(call);
    }
    if (call.command == "get_snapshot") return reply(CommandAnswer(snapshot));
    if (call.command == "answer_ask") return reply(CommandAnswer(nlohmann::ordered_json(true)));
    // Answered later from another thread, as a command run off the main
    // thread is.
    if (call.command == "bench_enabled")
      return std::thread([reply] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        reply(CommandAnswer(nlohmann::ordered_json(false)));
      }).detach();
    // Dropped without an answer.
    if (call.command == "bench_report") return;
    reply(make_error("Command " + call.command + " not found"));
  }
  std::vector<CommandCall> seen() {
    std::lock_guard<std::mutex> g(m);
    return calls;
  }
};

inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

// The title a page reports once it starts with `prefix`, else the last one.
inline std::string wait_for_title(GtkShell& shell, const std::string& label, const std::string& prefix,
                                  std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  std::string title;
  wait_until(
      [&] {
        title = shell.page_title(label).value_or("");
        return title.rfind(prefix, 0) == 0;
      },
      limit);
  return title;
}

inline WindowSpec overlay_spec(const std::string& label, const std::string& route) {
  WindowSpec spec;
  spec.label = label;
  spec.route = route;
  spec.resizable = false;
  spec.visible = true;
  spec.transparent = true;
  spec.decorated = false;
  spec.always_on_top = true;
  spec.all_workspaces = true;
  spec.skip_taskbar = true;
  spec.focusable = false;
  spec.focused = false;
  return spec;
}

inline WindowSpec plain_spec(const std::string& label, const std::string& route) {
  WindowSpec spec;
  spec.label = label;
  spec.route = route;
  spec.default_size = LogicalSize{400, 300};
  return spec;
}

// One Xvfb and one GTK per process, from the first test that needs them
// until the process ends (GTK cannot drop its display).
struct DesktopEnvironment {
  Xvfb xvfb;
  std::string home;
  bool ready = false;
  int scale = 1;

  static DesktopEnvironment& get(int scale) {
    static DesktopEnvironment* env = [scale] {
      auto* e = new DesktopEnvironment();
      e->start(scale);
      return e;
    }();
    return *env;
  }

 private:
  void start(int wanted_scale) {
    char tmpl[] = "/tmp/pebbbblers-desktop-XXXXXX";
    if (char* dir = ::mkdtemp(tmpl)) home = dir;
    use_private_home(home, wanted_scale);
    scale = wanted_scale;
    if (!xvfb.start()) return;
    ready = start_gtk();
    std::atexit([] { run_command("rm -rf '" + get(1).home + "'"); });
  }
};

class DesktopTest : public ::testing::Test {
 protected:
  virtual int wanted_scale() const { return 1; }

  void SetUp() override {
    DesktopEnvironment& env = DesktopEnvironment::get(wanted_scale());
    if (!env.ready) MISSING_DEPENDENCY("no Xvfb or GTK display");
    if (env.scale != wanted_scale()) GTEST_SKIP() << "GTK already runs at another scale in this process";
    home_ = env.home;
  }

  // The test's own home folder (HOME and the XDG folders lie in it).
  static inline std::string home_;
  static const std::string& display() { return DesktopEnvironment::get(1).xvfb.display(); }

  // Runs the scenario on a worker while this thread runs the GTK loop.
  void run(const std::function<void(GtkShell&, StubDispatcher&)>& scenario, const PageSet& pages = pebbbblers_test_pages) {
    auto dispatcher = std::make_shared<StubDispatcher>();
    GtkShell shell(make_app_config(), pages);
    shell.set_dispatcher(dispatcher);
    std::thread worker([&] {
      scenario(shell, *dispatcher);
      shell.quit();
    });
    gtk_main();
    worker.join();
  }
};

class ScaledDesktopTest : public DesktopTest {
 protected:
  int wanted_scale() const override { return 2; }
};

}  // namespace desktop_testing
}  // namespace pebbbblers
