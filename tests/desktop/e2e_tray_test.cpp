// The tray as a user meets it, in a desktop session with the real app: its
// menu hides and shows the pebblers, turns launch at login on and off, and
// quits the app; a hook event then still gives its agent nothing, and the app
// starts again on the socket it left behind.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "tests/desktop/session_harness.hpp"

namespace pebbbblers::desktop_testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::ordered_json;
namespace fs = std::filesystem;

const char* const kSession = "3c9b1f2e-7a64-4d05-b8e2-91f0c6d4a7b3";

// The menu's items, top to bottom; the separator is not one.
enum class Item { Settings, Hide, Launch, Quit };

class TrayDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = session.start();
    if (!why.empty()) MISSING_DEPENDENCY("no desktop session: " << why);
    fs::create_directories(session.home() + "/.claude/projects");
  }

  // One hook event from the home's Claude Code setup, as its agent runs the
  // hook client; what the client printed and its exit status.
  std::pair<std::string, int> hook(const ordered_json& event) {
    const std::string file = session.home() + "/event.json";
    std::ofstream(file) << event.dump();
    int status = -1;
    std::string out = run_command("cd '" + session.home() + "' && env -i HOME='" + session.home() +
                                      "' XDG_RUNTIME_DIR='" + session.home() + "' USER=tester PATH=/usr/bin:/bin '" +
                                      PEBBBBLERS_EXE + "' hook < '" + file + "' 2>/dev/null",
                                  &status);
    return {out, status};
  }
  ordered_json event(const std::string& name) {
    return {{"session_id", kSession},
            {"transcript_path", session.home() + "/.claude/projects/-w/" + kSession + ".jsonl"},
            {"cwd", session.home()},
            {"hook_event_name", name}};
  }

  // The overlay strip: the app's window kept above the others.
  static std::optional<XWindow> overlay() {
    for (const XWindow& w : DesktopSession::app_windows("^Pebbbblers$"))
      if (w.props().find("_NET_WM_STATE_ABOVE") != std::string::npos) return w;
    return std::nullopt;
  }

  // Opens the tray icon's menu with a click and picks `item` with the keys.
  bool choose(Item item, const std::string& shot) {
    std::optional<XWindow> icon;
    if (!poll_until([&] { return (icon = session.tray_icon()).has_value(); })) {
      ADD_FAILURE() << "no tray icon\n" << session.app()->log();
      return false;
    }
    std::optional<XWindow> menu;
    poll_until(
        [&] {
          if ((menu = session.popup_menu())) return true;
          DesktopSession::click(icon->rect.cx(), icon->rect.cy());
          return poll_until([&] { return (menu = session.popup_menu()).has_value(); }, 3s);
        },
        20s);
    if (!menu) {
      session.screenshot(shot + "-none");
      ADD_FAILURE() << "the tray icon opened no menu";
      return false;
    }
    session.screenshot(shot);
    std::string keys;
    for (int i = 0; i <= static_cast<int>(item); ++i) keys += " Down";
    run_command("xdotool key" + keys + " Return");
    return poll_until([&] { return !session.popup_menu(); }, 10s);
  }

  DesktopSession session;
};

TEST_F(TrayDesktop, HidesAndShowsThePebblersTogglesLaunchAtLoginAndQuits) {
  session.start_app();
  ASSERT_TRUE(session.app()->logged("[pebblers] listening on")) << session.app()->log();
  ordered_json start = event("SessionStart");
  start["source"] = "startup";
  ASSERT_EQ(hook(start).second, 0);
  ASSERT_TRUE(poll_until([] { return overlay().has_value(); })) << session.app()->log();
  // The tray sits on the bottom edge under the overlay's strip, so every
  // click on it below passes through the empty shelf, and through the frame
  // the window manager put the strip in.
  ASSERT_TRUE(choose(Item::Hide, "e2e-tray-menu"));
  EXPECT_TRUE(poll_until([] { return !overlay(); })) << "the overlay stayed up";
  ASSERT_TRUE(choose(Item::Hide, "e2e-tray-menu-hidden"));
  EXPECT_TRUE(poll_until([] { return overlay().has_value(); })) << "the overlay did not come back";

  const std::string entry = session.home() + "/.config/autostart/pebbbblers.desktop";
  ASSERT_TRUE(choose(Item::Launch, "e2e-tray-menu-launch"));
  ASSERT_TRUE(poll_until([&] { return fs::exists(entry); })) << session.app()->log();
  EXPECT_NE(read_text_file(entry).find(std::string("Exec=\"") + fs::canonical(PEBBBBLERS_EXE).string() + "\""), std::string::npos) << read_text_file(entry);
  ASSERT_TRUE(choose(Item::Launch, "e2e-tray-menu-launch-on"));
  EXPECT_TRUE(poll_until([&] { return !fs::exists(entry); })) << session.app()->log();

  ASSERT_TRUE(choose(Item::Quit, "e2e-tray-menu-quit"));
  EXPECT_EQ(session.app()->wait(20s), std::optional<int>(0)) << session.app()->log();
  EXPECT_TRUE(poll_until([] { return !overlay(); }));

  // With no app to answer, a permission request gets nothing back at once:
  // the agent asks its user as it would without us.
  ordered_json ask = event("PermissionRequest");
  ask["tool_name"] = "Bash";
  ask["tool_input"] = {{"command", "ls"}};
  const auto [out, status] = hook(ask);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, "");

  // Started again, it takes the socket the last run left and its events.
  session.start_app("app-again.log");
  ASSERT_TRUE(session.app()->logged("[pebblers] listening on")) << session.app()->log();
  ASSERT_EQ(hook(start).second, 0);
  EXPECT_TRUE(poll_until([] { return overlay().has_value(); })) << session.app()->log();
}

}  // namespace
}  // namespace pebbbblers::desktop_testing
