// The tray's items on a fake shell: settings window, hide/show, launch at login.
#include "app/tray.hpp"

#include <gtest/gtest.h>

#include <map>

#include "fake_shell.hpp"
#include "setups_fixture.hpp"

namespace pebbbblers {
namespace {

// Check marks kept in a map. A test writes marks directly to play the click that has already
// flipped an item, while set_checked also records the change in sets, so sets shows what the
// handler wrote back.
struct FakeMarks : TrayMarks {
  std::map<std::string, bool, std::less<>> marks;
  std::vector<std::string> sets;
  // An id with no entry gives nullopt, not false, so an item the test did not set differs from one
  // that is unchecked.
  std::optional<bool> checked(std::string_view id) override {
    auto it = marks.find(id);
    if (it == marks.end()) return std::nullopt;
    return it->second;
  }
  Result<void> set_checked(std::string_view id, bool on) override {
    marks[std::string(id)] = on;
    sets.push_back(std::string(id) + "=" + (on ? "on" : "off"));
    return {};
  }
};

// ctx is built from the members above it, so it must stay declared last. Its lambda reads overlays
// when called, so labels added after construction are seen.
struct Tray : testing::Test {
  setups_test::TempFolder tmp;
  FakeShell shell;
  FakeMarks marks;
  Autostart autostart{tmp / "autostart", "/usr/bin/pebbbblers"};
  std::atomic<bool> hidden{false};
  std::vector<std::string> overlays;
  TrayContext ctx{shell, marks, autostart, hidden, [this] { return overlays; }};

  void add_overlay(const std::string& label) {
    WindowSpec spec;
    spec.label = label;
    spec.route = "/overlay";
    // On failure ASSERT_TRUE leaves this helper but not the test that called it, and the label is
    // then not listed.
    ASSERT_TRUE(shell.create_window(spec).ok());
    overlays.push_back(label);
  }
};

TEST_F(Tray, SettingsOpensOneWindowAndRaisesItAfterwards) {
  on_tray_menu_event(ctx, "settings");
  ASSERT_TRUE(shell.windows.count("settings"));
  const WindowSpec& spec = shell.windows["settings"].spec;
  EXPECT_EQ(spec.route, "/settings");
  EXPECT_EQ(spec.title, "Pebbbblers");
  EXPECT_EQ(spec.default_size, (LogicalSize{1120, 780}));
  EXPECT_EQ(spec.min_size, (LogicalSize{820, 560}));
  // Drops the calls made while opening, so the comparison below covers the second click alone.
  shell.take_calls();
  shell.windows["settings"].visible = false;
  on_tray_menu_event(ctx, "settings");
  EXPECT_EQ(shell.take_calls(), (std::vector<std::string>{"show_window settings", "focus_window settings"}));
  EXPECT_TRUE(shell.windows["settings"].visible);
}

TEST_F(Tray, SettingsThatCannotBeBuiltIsLogged) {
  shell.failures["create_window"] = "no display";
  testing::internal::CaptureStderr();
  on_tray_menu_event(ctx, "settings");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[pebblers] cannot open settings: no display\n");
}

TEST_F(Tray, HideAndShowEveryOverlay) {
  add_overlay("overlay-1");
  add_overlay("overlay-2");
  marks.marks["hide-pebblers"] = true;
  on_tray_menu_event(ctx, "hide-pebblers");
  EXPECT_TRUE(hidden.load());
  EXPECT_FALSE(shell.windows["overlay-1"].visible);
  EXPECT_FALSE(shell.windows["overlay-2"].visible);
  marks.marks["hide-pebblers"] = false;
  on_tray_menu_event(ctx, "hide-pebblers");
  EXPECT_FALSE(hidden.load());
  EXPECT_TRUE(shell.windows["overlay-1"].visible);
  // A hide or show that works leaves the mark alone, since the click already gave it the new
  // state.
  EXPECT_TRUE(marks.sets.empty());
}

TEST_F(Tray, HideWithNoOverlaySetsTheFlag) {
  marks.marks["hide-pebblers"] = true;
  on_tray_menu_event(ctx, "hide-pebblers");
  EXPECT_TRUE(hidden.load());
}

TEST_F(Tray, AFailedHideTriesEveryWindowAndSetsTheMarkBack) {
  add_overlay("overlay-1");
  add_overlay("overlay-2");
  // Makes hide_window fail for both overlays. The flag must stay false and the mark go back to
  // off, so that neither claims the pebblers are hidden.
  shell.failures["hide_window"] = "gone";
  marks.marks["hide-pebblers"] = true;
  testing::internal::CaptureStderr();
  on_tray_menu_event(ctx, "hide-pebblers");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[pebblers] cannot hide the pebblers: gone\n");
  EXPECT_FALSE(hidden.load());
  EXPECT_EQ(marks.sets, (std::vector<std::string>{"hide-pebblers=off"}));
  int tries = 0;
  // rfind with position 0 matches only at the start, and the comparison adds 0 or 1. A count of 2
  // shows that the first failure did not end the loop.
  for (const auto& c : shell.calls) tries += c.rfind("hide_window", 0) == 0;
  EXPECT_EQ(tries, 2);
}

TEST_F(Tray, LaunchAtLoginFollowsTheMark) {
  marks.marks["launch-at-login"] = true;
  on_tray_menu_event(ctx, "launch-at-login");
  EXPECT_TRUE(autostart.is_enabled());
  marks.marks["launch-at-login"] = false;
  on_tray_menu_event(ctx, "launch-at-login");
  EXPECT_FALSE(autostart.is_enabled());
  EXPECT_TRUE(marks.sets.empty());
}

TEST_F(Tray, LaunchAtLoginThatCannotBeWrittenSetsTheMarkBack) {
  // A regular file stands where a folder is needed, so nothing can be created below it and the
  // write really fails.
  setups_test::write_text(tmp / "file", "x");
  Autostart blocked(tmp / "file/autostart", "/usr/bin/pebbbblers");
  TrayContext c{shell, marks, blocked, hidden, [] { return std::vector<std::string>{}; }};
  marks.marks["launch-at-login"] = true;
  testing::internal::CaptureStderr();
  on_tray_menu_event(c, "launch-at-login");
  std::string err = testing::internal::GetCapturedStderr();
  // Only the start is compared, as the text after it depends on the error met.
  EXPECT_EQ(err.rfind("[pebblers] cannot change launch at login: ", 0), 0u) << err;
  EXPECT_EQ(marks.sets, (std::vector<std::string>{"launch-at-login=off"}));
}

TEST_F(Tray, UnknownIdsDoNothing) {
  on_tray_menu_event(ctx, "Settings");
  on_tray_menu_event(ctx, "quit");
  EXPECT_TRUE(shell.calls.empty());
}

}  // namespace
}  // namespace pebbbblers
