// Screen records and keys, finding a monitor by key, and matching a saved
// display choice against the screens connected now.
#include <gtest/gtest.h>

#include "app/overlay/screens.hpp"

namespace pebbbblers {
namespace {

MonitorInfo monitor(std::optional<std::string> name, std::uint32_t w, std::uint32_t h, std::int32_t x, std::int32_t y,
                    bool primary = false, double scale = 1) {
  MonitorInfo m;
  m.name = std::move(name);
  m.geometry = {x, y, w, h};
  m.work_area = {x, y + 10, w, h - 40};
  m.scale = scale;
  m.primary = primary;
  return m;
}

Display shown(std::optional<std::string> name, std::optional<std::string> token, std::uint32_t w, std::uint32_t h,
              std::int32_t x, std::int32_t y) {
  return Display{std::move(name), std::move(token), w, h, x, y};
}

TEST(ScreenRecords, NamesTokensAndKeys) {
  struct Case {
    std::optional<std::string> name;
    std::int32_t x;
    std::optional<std::string> want_name;
    std::string want_key;
  };
  const Case cases[] = {
      {"Monitor #12", 0, std::nullopt, "|1920x1080|0,0"},
      {"Monitor #", 0, "Monitor #", "Monitor #|1920x1080|0,0"},
      {"Monitor #1a", 0, "Monitor #1a", "Monitor #1a|1920x1080|0,0"},
      {"Monitor #\xd9\xa1", 0, "Monitor #\xd9\xa1", "Monitor #\xd9\xa1|1920x1080|0,0"},  // Arabic-Indic one
      {std::nullopt, 0, std::nullopt, "|1920x1080|0,0"},
      {"HDMI-1", -2560, "HDMI-1", "HDMI-1|1920x1080|-2560,0"},
  };
  for (const Case& c : cases) {
    const Display d = screen_from_monitor(monitor(c.name, 1920, 1080, c.x, 0));
    EXPECT_EQ(d.name, c.want_name) << c.want_key;
    EXPECT_EQ(d.token, c.name) << c.want_key;
    EXPECT_EQ(screen_key(d), c.want_key);
  }
  EXPECT_EQ(screen_key(shown("Model A", "Model A", 3840, 2160, 0, 0)), "Model A|3840x2160|0,0");
}

TEST(ScreenRecords, PhysicalValuesRoundHalfAwayAndSaturate) {
  EXPECT_EQ(physical_u32(2.5), 3u);
  EXPECT_EQ(physical_u32(-3), 0u);
  EXPECT_EQ(physical_u32(1e12), 4294967295u);
  EXPECT_EQ(physical_u32(std::nan("")), 0u);
  EXPECT_EQ(physical_i32(-2.5), -3);
  EXPECT_EQ(physical_i32(-1e12), INT32_MIN);
}

TEST(FindMonitorByKey, EmptyKeyIsThePrimaryOtherwiseFirstMatchInListOrder) {
  const auto mirrored_a = monitor("DP-1", 1920, 1080, 0, 0, false, 1);
  const auto mirrored_b = monitor("DP-1", 1920, 1080, 0, 0, true, 2);
  const std::vector<MonitorInfo> monitors = {mirrored_a, mirrored_b};
  auto first = find_monitor_by_key(monitors, "DP-1|1920x1080|0,0");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->scale, 1);
  EXPECT_EQ(first->work_area, (PhysicalRect{0, 10, 1920, 1040}));
  auto primary = find_monitor_by_key(monitors, "");
  ASSERT_TRUE(primary);
  EXPECT_EQ(primary->scale, 2);
  EXPECT_FALSE(find_monitor_by_key({mirrored_a}, ""));
  EXPECT_FALSE(find_monitor_by_key(monitors, "DP-2|1920x1080|0,0"));
}

TEST(MatchSavedScreen, FivePassesEachNeedingExactlyOneScreen) {
  const Display left = screen_from_monitor("Dell U2720Q", 3840, 2160, 0, 0);
  const Display right = screen_from_monitor("Dell U2720Q", 3840, 2160, 3840, 0);
  const Display generic1 = screen_from_monitor("Monitor #1", 1920, 1080, 0, 0);
  const Display generic2 = screen_from_monitor("Monitor #2", 1920, 1080, 1920, 0);
  const Display nameless = screen_from_monitor(std::nullopt, 2560, 1440, 0, 0);
  const Display hdmi = screen_from_monitor("HDMI-1", 1920, 1080, 0, 0);
  const Display hdmi_twin = screen_from_monitor("HDMI-1", 1280, 1024, 1920, 0);
  using Screens = std::vector<Display>;
  struct Case {
    const char* what;
    Screens screens;
    Stored saved;
    std::optional<std::size_t> want;
  };
  const Case cases[] = {
      {"twins: pass 2 picks the right one by position", {left, right}, Stored(right), 1},
      {"twins at neither position: nothing", {left, right},
       Stored(shown("Dell U2720Q", "Dell U2720Q", 3840, 2160, 100, 0)), std::nullopt},
      {"generic names: pass 1 by token", {generic1, generic2}, Stored(generic2), 1},
      {"nameless choice: pass 5 by size and place", {nameless},
       Stored(shown(std::nullopt, std::nullopt, 2560, 1440, 0, 0)), 0},
      {"nameless choice elsewhere: nothing", {nameless},
       Stored(shown(std::nullopt, std::nullopt, 2560, 1440, 5, 0)), std::nullopt},
      {"width 0: pass 4 by name", {hdmi, left}, Stored(shown("HDMI-1", std::nullopt, 0, 1080, 9, 9)), 0},
      {"width 0 and no name: nothing", {nameless}, Stored(shown(std::nullopt, std::nullopt, 0, 1440, 0, 0)),
       std::nullopt},
      {"width 0 with a token: pass 1", {hdmi, left}, Stored(shown(std::nullopt, "Dell U2720Q", 0, 0, 0, 0)), 1},
      {"same name, other place: pass 3 by size", {hdmi, hdmi_twin},
       Stored(shown("HDMI-1", std::nullopt, 1280, 1024, 0, 0)), 1},
      {"plain name: the one screen with it", {hdmi, left}, Stored(std::string("HDMI-1")), 0},
      {"plain name on two screens: nothing", {hdmi, hdmi_twin}, Stored(std::string("HDMI-1")), std::nullopt},
      {"plain generic name: never", {generic1}, Stored(std::string("Monitor #1")), std::nullopt},
      {"nothing connected", {}, Stored(left), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(match_saved_screen(c.screens, c.saved), c.want) << c.what;
}

TEST(SavedScreenKey, MatchedKeyElsePlainTextElseStoredKey) {
  const Display hdmi = screen_from_monitor("HDMI-1", 1920, 1080, 0, 0);
  const std::vector<Display> screens = {hdmi};
  EXPECT_EQ(saved_screen_key(Stored(std::string("HDMI-1")), screens), "HDMI-1|1920x1080|0,0");
  EXPECT_EQ(saved_screen_key(Stored(std::string("Monitor #3")), screens), "Monitor #3");
  EXPECT_EQ(saved_screen_key(Stored(shown("DP-9", "DP-9", 800, 600, -800, 0)), screens), "DP-9|800x600|-800,0");
}

}  // namespace
}  // namespace pebbbblers
