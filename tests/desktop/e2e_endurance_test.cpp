// The real app as a user leaves it running: the settings window open while
// sessions work and setups' files are rewritten from outside, again and
// again, as an editor or a dotfile sync does; the settings window destroyed
// by another client; and a start-up that logs nothing GTK calls critical.
// Each waits for what it checks with a generous deadline.

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "tests/desktop/session_harness.hpp"
#include "tests/missing_dependency.hpp"

namespace pebbbblers::desktop_testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::ordered_json;
namespace fs = std::filesystem;

constexpr int kSetups = 8;

class Endurance : public ::testing::Test {
 protected:
  // Without a compositor GTK draws the window through pixmaps of its own,
  // so more requests on a window are on their way when it is destroyed.
  virtual SessionOptions options() const { return {}; }

  void SetUp() override {
    session = std::make_unique<DesktopSession>(options());
    const std::string why = session->start();
    if (!why.empty()) MISSING_DEPENDENCY("no desktop session: " << why);
    const std::string& home = session->home();
    ordered_json setups = ordered_json::array();
    for (int i = 1; i <= kSetups; ++i) {
      fs::create_directories(setup(i) + "/projects");
      write(setup(i) + "/pebblers.json", look(i % 2 == 0));
      setups.push_back(setup(i));
    }
    fs::create_directories(home + "/.config/dev.vombat.pebbbblers");
    write(home + "/.config/dev.vombat.pebbbblers/added.json",
          ordered_json{{"setups", setups}, {"projects", ordered_json::array()}, {"removed", ordered_json::array()}}.dump());
  }

  std::string setup(int i) const { return session->home() + "/.claude-" + std::to_string(i); }
  static std::string look(bool second) {
    return second ? R"({"version": 1, "pebbler": {"color": "#EE22EE", "size": "L"}})"
                  : R"({"version": 1, "pebbler": {"color": "#22DD44"}})";
  }
  static void write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::trunc) << text; }

  // One hook event of a session of setup `i`, as its agent runs the client.
  int hook(int i, const std::string& session_id, const std::string& name) {
    ordered_json event = {{"session_id", session_id},
                          {"transcript_path", setup(i) + "/projects/-w/" + session_id + ".jsonl"},
                          {"cwd", session->home()},
                          {"hook_event_name", name}};
    if (name == "SessionStart") event["source"] = "startup";
    if (name == "PreToolUse" || name == "PostToolUse") {
      event["tool_name"] = "Bash";
      event["tool_input"] = {{"command", "make"}};
    }
    const std::string file = session->home() + "/event-" + session_id + ".json";
    std::ofstream(file, std::ios::trunc) << event.dump();
    int status = -1;
    run_command("env -i HOME='" + session->home() + "' XDG_RUNTIME_DIR='" + session->home() + "' USER=tester CLAUDE_CONFIG_DIR='" +
                    setup(i) + "' PATH=/usr/bin:/bin '" + PEBBBBLERS_EXE + "' hook < '" + file + "' > /dev/null 2>&1",
                &status);
    return status;
  }

  // The app's web processes, its own children.
  std::vector<pid_t> web_processes() { return child_pids(session->app()->pid(), "WebKitWebProces"); }

  static std::string pid_list(const std::vector<pid_t>& pids) {
    std::string out;
    for (pid_t p : pids) out += std::to_string(p) + " ";
    return out;
  }

  std::unique_ptr<DesktopSession> session;
};

class EnduranceWithoutCompositor : public Endurance {
 protected:
  SessionOptions options() const override {
    SessionOptions o;
    o.compositor = false;
    return o;
  }
};

TEST_F(Endurance, SettingsOpenWhileSetupsAreRewrittenEveryThreeSecondsForAMinute) {
  AppProcess& app = session->start_app();
  ASSERT_TRUE(app.logged("[pebblers] listening on")) << app.log();
  const std::string first = "5b1e0c2a-7d4f-4e8a-9c31-2f6b8d0a4e17", second = "c8a4e2f0-3b6d-4a19-8e57-1d9f0b3c6a25";
  ASSERT_EQ(hook(1, first, "SessionStart"), 0);
  ASSERT_EQ(hook(2, second, "SessionStart"), 0);
  std::optional<XWindow> settings = session->open_settings_from_tray();
  ASSERT_TRUE(settings) << "the tray icon opened no settings window\n" << app.log();
  session->screenshot("endurance-settings-open");

  // Two sessions at work the whole time.
  std::atomic<bool> done{false};
  std::thread sessions([&] {
    for (int n = 0; !done; ++n) {
      hook(1 + n % 2, n % 2 == 0 ? first : second, n % 4 < 2 ? "PreToolUse" : "PostToolUse");
      std::this_thread::sleep_for(300ms);
    }
  });

  // Every setup's file rewritten every 3 s for a minute, the two looks in
  // turn; halfway the pages' web process ends, so the pages reload among
  // the rewrites.
  const auto start = std::chrono::steady_clock::now();
  int rounds = 0;
  bool reloaded = false;
  std::string ended;
  while (std::chrono::steady_clock::now() - start < 60s && app.running()) {
    for (int i = 1; i <= kSetups; ++i) write(setup(i) + "/pebblers.json", look(rounds % 2 == 0));
    ++rounds;
    if (!reloaded && std::chrono::steady_clock::now() - start > 30s) {
      const std::vector<pid_t> web = web_processes();
      for (pid_t pid : web) ::kill(pid, SIGKILL);
      ended = pid_list(web);
      reloaded = true;
    }
    std::this_thread::sleep_for(3s);
  }
  done = true;
  sessions.join();
  EXPECT_TRUE(app.running()) << "the app ended after " << rounds << " rounds (" << app.wait(1s).value_or(-1)
                             << ")\n" << app.log();
  ASSERT_TRUE(app.running());
  EXPECT_GE(rounds, 10);
  EXPECT_FALSE(ended.empty()) << "no web process of the app's was found";
  EXPECT_TRUE(app.logged("reloading it", 30s)) << "the pages did not reload: " << ended << "\n" << app.log();

  // Still answering: the last rewrite is taken up, the page comes back, and
  // the tray's menu opens.
  write(setup(3) + "/pebblers.json", R"({"version": 1, "pebbler": {"color": "#2244EE"}})");
  EXPECT_TRUE(poll_until([&] { return app.log().rfind(setup(3) + "/pebblers.json") != std::string::npos; }, 30s));
  EXPECT_TRUE(poll_until([&] { return DesktopSession::settings_window().has_value(); }, 30s));
  session->screenshot("endurance-settings-after");
  std::optional<XWindow> icon = session->tray_icon();
  ASSERT_TRUE(icon);
  EXPECT_TRUE(poll_until(
      [&] {
        if (session->popup_menu()) return true;
        DesktopSession::click(icon->rect.cx(), icon->rect.cy());
        return poll_until([&] { return session->popup_menu().has_value(); }, 3s);
      },
      30s))
      << "the tray's menu did not open\n" << app.log();
  run_command("xdotool key Escape");
  EXPECT_TRUE(app.running()) << app.log();
  EXPECT_EQ(app.log().find("off the GTK thread"), std::string::npos) << app.log();
}

TEST_F(EnduranceWithoutCompositor, TheSettingsWindowDestroyedByAnotherClientIsForgottenAndOpensAgain) {
  AppProcess& app = session->start_app();
  ASSERT_TRUE(app.logged("[pebblers] listening on")) << app.log();
  // Destroyed, not asked to close, while its page draws; each time
  // "Settings…" opens a new one.
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    std::optional<XWindow> settings = session->open_settings_from_tray();
    ASSERT_TRUE(settings) << "Settings… opened no window\n" << app.log();
    if (round == 1) session->screenshot("endurance-settings-before-destroyed");
    std::this_thread::sleep_for(3s);
    // Its own X window: the window manager's frame carries no title.
    run_command("xdotool windowclose " + settings->id);
    EXPECT_TRUE(poll_until([] { return !DesktopSession::settings_window(); }, 30s)) << "the window stayed";
    std::this_thread::sleep_for(2s);
    ASSERT_TRUE(app.running()) << "the app ended (" << app.wait(1s).value_or(-1) << ")\n" << app.log();
  }
  std::optional<XWindow> again = session->open_settings_from_tray();
  EXPECT_TRUE(again) << "Settings… opened no new window\n" << app.log();
  session->screenshot("endurance-settings-reopened");
  EXPECT_TRUE(app.running()) << app.log();
}

TEST_F(Endurance, StartingLogsNothingCritical) {
  AppProcess& app = session->start_app();
  ASSERT_TRUE(app.logged("[pebblers] listening on")) << app.log();
  // The tray icon is docked and "Settings…" opens its window: start-up is
  // over. (The tray's icon stood in for an indicator here, with no session
  // bus, which is where GTK's own complaint came from.)
  std::optional<XWindow> settings = session->open_settings_from_tray();
  ASSERT_TRUE(settings) << app.log();
  EXPECT_EQ(app.log().find("CRITICAL"), std::string::npos) << app.log();
}

}  // namespace
}  // namespace pebbbblers::desktop_testing
