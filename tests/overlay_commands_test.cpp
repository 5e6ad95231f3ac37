// The overlay page's commands and the settings page's display choices.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/overlay/display_commands.hpp"
#include "app/overlay/page_commands.hpp"
#include "core/paths.hpp"
#include "tests/app_fixture.hpp"
#include "tests/fake_shell.hpp"
#include "tests/setups_fixture.hpp"

namespace pebbbblers {
namespace {

using Calls = std::vector<std::string>;
using testing_support::RecordingBroadcaster;
using setups_test::read_text;
using setups_test::TempFolder;
using setups_test::write_text;

struct PageCommands : ::testing::Test {
  FakeShell shell;
  OverlayStates states = make_overlay_states();
  const std::string key = "A|1920x1080|0,0";

  void SetUp() override {
    MonitorInfo m;
    m.name = "A";
    m.geometry = {0, 0, 1920, 1080};
    m.work_area = {0, 0, 1920, 1080};
    m.primary = true;
    shell.monitor_list = {m};
    sync_overlays(shell, states, {key});
    (void)shell.take_calls();
  }
};

TEST_F(PageCommands, HitBoxesReplaceTheListWhole) {
  set_hit_boxes(states, "overlay-1", {{1, 2, 3, 4}, {5, 6, 7, 8}});
  set_hit_boxes(states, "overlay-1", {{9, 9, 9, 9}});
  EXPECT_EQ(states.hit_boxes->get("overlay-1"), (std::vector<Rect>{{9, 9, 9, 9}}));
  set_hit_boxes(states, "overlay-1", {});
  ASSERT_TRUE(states.hit_boxes->get("overlay-1"));
  EXPECT_TRUE(states.hit_boxes->get("overlay-1")->empty());
  EXPECT_TRUE(shell.take_calls().empty());
}

TEST_F(PageCommands, ShelfExtentIsStoredAndAppliedAtOnce) {
  struct Case {
    double height;
    std::optional<double> stored;
    Calls want;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {120, 120, {"monitors", "set_size overlay-1 1920x120", "set_position overlay-1 0,960"}},
      {-5, 0, {"monitors", "set_size overlay-1 1920x1", "set_position overlay-1 0,1079"}},
      {5000, 5000, {"monitors", "set_size overlay-1 1920x864", "set_position overlay-1 0,216"}},
      {inf, 5000, {}},
      {std::nan(""), 5000, {}},
  };
  for (const Case& c : cases) {
    set_shelf_extent(shell, states, "overlay-1", c.height);
    EXPECT_EQ(states.extents->get("overlay-1"), c.stored) << c.height;
    EXPECT_EQ(shell.take_calls(), c.want) << c.height;
  }
}

TEST_F(PageCommands, ShelfExtentWithoutAScreenIsOnlyStored) {
  set_shelf_extent(shell, states, "overlay-9", 50);  // no open overlay
  EXPECT_EQ(states.extents->get("overlay-9"), 50);
  shell.monitor_list.clear();
  set_shelf_extent(shell, states, "overlay-1", 60);
  EXPECT_EQ(states.extents->get("overlay-1"), 60);
  EXPECT_EQ(shell.take_calls(), (Calls{"monitors"}));
}

TEST_F(PageCommands, AFailedResizeIsLogged) {
  shell.failures["set_position"] = "loop gone";
  ::testing::internal::CaptureStderr();
  set_shelf_extent(shell, states, "overlay-1", 10);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[pebblers] cannot resize the overlay on " + key + ": loop gone\n");
  shell.failures = {{"set_size", "loop gone"}};
  (void)shell.take_calls();
  ::testing::internal::CaptureStderr();
  set_shelf_extent(shell, states, "overlay-1", 10);
  (void)::testing::internal::GetCapturedStderr();
  EXPECT_EQ(shell.take_calls(), (Calls{"monitors", "set_size overlay-1 1920x10"}));
}

TEST_F(PageCommands, ShelfRoomAndMenus) {
  EXPECT_EQ(shelf_room(shell, states, "overlay-1"), 864);
  EXPECT_EQ(shelf_room(shell, states, "settings"), std::nullopt);
  shell.monitor_list.clear();
  EXPECT_EQ(shelf_room(shell, states, "overlay-1"), std::nullopt);
  (void)shell.take_calls();
  const int jobs = shell.main_jobs;
  hold_below_menus(shell, "overlay-1", true);
  hold_below_menus(shell, "overlay-1", false);
  EXPECT_EQ(shell.main_jobs, jobs + 2);
  EXPECT_TRUE(shell.take_calls().empty());
  shell.failures["run_on_main"] = "loop gone";
  ::testing::internal::CaptureStderr();
  hold_below_menus(shell, "overlay-1", true);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[pebblers] could not change the overlay's level: loop gone\n");
}

TEST(DisplayArgs, ParseAndCheck) {
  using nlohmann::ordered_json;
  auto absent = parse_display_arg(ordered_json::object());
  ASSERT_TRUE(absent);
  EXPECT_FALSE(*absent);
  auto null = parse_display_arg(ordered_json::parse(R"({"display": null})"));
  ASSERT_TRUE(null);
  EXPECT_FALSE(*null);
  auto extra = parse_display_arg(
      ordered_json::parse(R"({"display": {"token": "DP-1", "width": 10, "height": 20, "x": -1, "y": 2, "more": 1}})"));
  ASSERT_TRUE(extra) << extra.error();
  EXPECT_EQ(**extra, (Display{std::nullopt, "DP-1", 10, 20, -1, 2}));
  const char* bad[] = {
      R"({"display": {"width": 10, "height": 20, "x": 0}})",
      R"({"display": {"width": -1, "height": 20, "x": 0, "y": 0}})",
      R"({"display": {"width": 10, "height": 20, "x": 3000000000, "y": 0}})",
      R"({"display": {"name": 5, "width": 10, "height": 20, "x": 0, "y": 0}})",
      R"({"display": "DP-1"})",
  };
  for (const char* text : bad) EXPECT_FALSE(parse_display_arg(ordered_json::parse(text))) << text;

  const Display d{"A", "A", 1, 1, 0, 0};
  EXPECT_EQ(*check_display_args(false, d), d);
  EXPECT_EQ(*check_display_args(true, std::nullopt), std::nullopt);
  EXPECT_EQ(check_display_args(false, std::nullopt).error(),
            "no display was given and nothing said to clear it; nothing was changed");
  EXPECT_EQ(check_display_args(true, d).error(), "said both to clear the screen and to set one; nothing was changed");
}

struct DisplayCommands : ::testing::Test {
  TempFolder tmp;
  std::string root, home, project, prefs_path;
  RecordingBroadcaster broadcaster;
  SharedAppState app = make_app_state(borrowed_broadcaster(broadcaster));
  Guarded<Prefs>& prefs = app->prefs;
  Guarded<Sessions>& sessions = app->sessions;
  Guarded<Registry>& registry = app->registry;
  std::unique_ptr<DisplayContext> ctx;
  const Display display{"DP-1", "DP-1", 2560, 1440, 0, 0};

  void SetUp() override {
    root = *canonicalize(tmp.path);
    home = root + "/home";
    project = home + "/proj";
    prefs_path = root + "/config/prefs.json";
    std::filesystem::create_directories(project);
    std::filesystem::create_directories(home + "/.claude");
    std::filesystem::create_directory_symlink(project, root + "/link");
    Registry r = make_registry(home, std::nullopt);
    r.added_projects.push_back({project, home + "/.claude"});
    r.added_setups.push_back(home + "/.claude");
    *registry.lock() = std::move(r);
    session_entry(*sessions.lock(), "s").cwd = project;
    ctx = std::make_unique<DisplayContext>(DisplayContext{*app, prefs_path});
  }
};

TEST_F(DisplayCommands, TheGeneralChoiceIsSetClearedSavedAndBroadcast) {
  ASSERT_TRUE(set_screen(*ctx, false, display));
  EXPECT_EQ(prefs.lock()->screen, Stored(display));
  EXPECT_NE(read_text(prefs_path).find("\"DP-1\""), std::string::npos);
  ASSERT_TRUE(set_screen(*ctx, true, std::nullopt));
  EXPECT_FALSE(prefs.lock()->screen);
  EXPECT_EQ(read_text(prefs_path).find("\"DP-1\""), std::string::npos);
  EXPECT_EQ(broadcaster.broadcasts(), 2u);
  EXPECT_EQ(broadcaster.snapshots.back().size(), 1u);

  EXPECT_FALSE(set_screen(*ctx, false, std::nullopt));
  EXPECT_EQ(broadcaster.broadcasts(), 2u);
}

TEST_F(DisplayCommands, AFolderChoiceNeedsAKnownFolderAndIsKeptCanonical) {
  EXPECT_EQ(set_screen_for(*ctx, root + "/elsewhere", false, display).error(),
            root + "/elsewhere is not a folder the app knows about; add it first");
  EXPECT_TRUE(prefs.lock()->screens.empty());
  EXPECT_EQ(broadcaster.broadcasts(), 0u);

  ASSERT_TRUE(set_screen_for(*ctx, root + "/link", false, display));
  {
    auto held = prefs.lock();
    ASSERT_EQ(held->screens.size(), 1u);
    EXPECT_EQ(held->screens.begin()->first, project);
  }
  ASSERT_TRUE(set_screen_for(*ctx, project + "/", true, std::nullopt));
  EXPECT_TRUE(prefs.lock()->screens.empty());
  // Clearing a folder with no choice, even one the app does not know.
  ASSERT_TRUE(set_screen_for(*ctx, root + "/elsewhere", true, std::nullopt));
  EXPECT_EQ(broadcaster.broadcasts(), 3u);
  ASSERT_TRUE(set_screen_for(*ctx, home + "/.claude", false, display));
}

TEST_F(DisplayCommands, AnUnwritablePrefsFileStillChangesTheRun) {
  ctx->prefs_path = root + "/blocker/prefs.json";
  write_text(root + "/blocker", "a file where a folder should be");
  auto result = set_screen(*ctx, false, display);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("cannot remember the screen: ")) << result.error();
  EXPECT_EQ(prefs.lock()->screen, Stored(display));
  EXPECT_EQ(broadcaster.broadcasts(), 1u);

  ctx->prefs_path.reset();  // no configuration folder: nothing written, no error
  EXPECT_TRUE(set_screen(*ctx, true, std::nullopt));
}

}  // namespace
}  // namespace pebbbblers
