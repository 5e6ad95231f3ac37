#include "app/app_config.hpp"

#include <gtest/gtest.h>

#include <set>

namespace pebbbblers {
namespace {

const std::vector<std::string>& all_commands() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const auto& g : make_app_config().grants) out.push_back(g.command);
    return out;
  }();
  return names;
}

TEST(AppConfig, GrantsByWindowLabel) {
  const AppConfig config = make_app_config();
  const std::set<std::string> main{"get_snapshot", "click_pebbler", "dismiss", "simulate", "simulate_reading"};
  const std::set<std::string> overlay{"get_snapshot",     "click_pebbler", "dismiss",         "answer_ask",
                                      "bench_enabled",    "bench_report",  "hold_below_menus", "set_hit_boxes",
                                      "set_shelf_extent", "shelf_room"};
  std::set<std::string> settings;
  for (const auto& c : all_commands())
    if (!main.count(c) && !overlay.count(c)) settings.insert(c);
  settings.insert("get_snapshot");
  ASSERT_EQ(all_commands().size(), 28u);
  ASSERT_EQ(settings.size(), 17u);

  struct Case {
    const char* label;
    const std::set<std::string>* granted;
  } cases[] = {
      {"main", &main},         {"overlay-3", &overlay}, {"overlay-", &overlay}, {"overlay-12", &overlay},
      {"settings", &settings}, {"settings2", nullptr},  {"Settings", nullptr},  {"overlay", nullptr},
      {"main ", nullptr},      {"", nullptr},           {"xoverlay-1", nullptr},
  };
  for (const auto& c : cases)
    for (const auto& command : all_commands())
      EXPECT_EQ(command_allowed(config, c.label, command), c.granted != nullptr && c.granted->count(command) != 0)
          << c.label << " " << command;
}

TEST(AppConfig, UnknownAndShellCommandsAreNotAppGrants) {
  const AppConfig config = make_app_config();
  for (const char* label : {"main", "overlay-1", "settings"})
    for (const char* command : {"no_such_command", "GET_SNAPSHOT", "get_snapshot ", "open_url", "enable_autostart", ""})
      EXPECT_FALSE(command_allowed(config, label, command)) << label << " " << command;
}

TEST(AppConfig, EventsAndMenusForEveryPagePatternOnly) {
  const AppConfig config = make_app_config();
  for (const char* label : {"main", "overlay-1", "overlay-", "settings"})
    EXPECT_TRUE(shell_operations_allowed(config, label)) << label;
  for (const char* label : {"settings2", "Main", "", "overlay", "debug"})
    EXPECT_FALSE(shell_operations_allowed(config, label)) << label;
}

TEST(AppConfig, GlobMatching) {
  struct Case {
    const char* pattern;
    const char* label;
    bool match;
  } cases[] = {
      {"overlay-*", "overlay-", true}, {"overlay-*", "overlay-x-y", true}, {"overlay-*", "overlay", false},
      {"*", "", true},                 {"a*b*c", "aXbYbZc", true},         {"a*b*c", "aXbYbZ", false},
      {"main", "main", true},          {"main", "mains", false},           {"**", "x", true},
      {"*-1", "overlay-1", true},      {"*-1", "overlay-12", false},
  };
  for (const auto& c : cases) EXPECT_EQ(label_matches(c.pattern, c.label), c.match) << c.pattern << " ~ " << c.label;
}

TEST(AppConfig, IdentityPolicyAndPermissionIds) {
  const AppConfig built = make_app_config();
  EXPECT_EQ(built.product_name, "Pebbbblers");
  EXPECT_EQ(built.version, "0.1.1");
  EXPECT_EQ(built.identifier, "dev.vombat.pebbbblers");
  EXPECT_EQ(built.csp,
            "default-src 'self'; connect-src pebblers://localhost; style-src 'self' 'unsafe-inline'; "
            "media-src 'self' data:; base-uri 'none'; form-action 'none'; frame-ancestors 'none'; object-src 'none'");
  EXPECT_EQ(csp_for_start_page(built, "abc="),
            "default-src 'self' 'sha256-abc='; connect-src pebblers://localhost; "
            "style-src 'self' 'unsafe-inline'; media-src 'self' data:; base-uri 'none'; form-action 'none'; "
            "frame-ancestors 'none'; object-src 'none'");
  EXPECT_EQ(allow_permission_id("set_screen_for"), "allow-set-screen-for");
  EXPECT_EQ(deny_permission_id("click_pebbler"), "deny-click-pebbler");
}

}  // namespace
}  // namespace pebbbblers
