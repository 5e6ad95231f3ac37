// Several sessions across two setups and two displays, end to end: the real
// app on an X server with two monitors side by side, two Claude Code setups
// (~/.claude and ~/.claude-work) whose pebblers.json give them colours of
// their own, the work setup assigned to the second display in prefs.json,
// and real Claude Code turns against scripted model APIs, one of them
// leading a subagent. Everything is judged from screenshots.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "app/install/connect.hpp"
#include "app/setups/registry.hpp"
#include "tests/desktop/session_harness.hpp"
#include "tests/desktop/two_monitor_server.hpp"

namespace pebbbblers::desktop_testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::ordered_json;
namespace fs = std::filesystem;

constexpr int kWidth = TwoMonitorServer::kWidth, kHeight = TwoMonitorServer::kHeight;

void write_file(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The colour of each setup's pebblers, which nothing else on the screen has.
const Rgb kMainColour = rgb_of(0x22dd44), kWorkColour = rgb_of(0xee22ee);
bool main_colour(Rgb p) { return p.near(kMainColour, 40); }
bool work_colour(Rgb p) { return p.near(kWorkColour, 40); }

// Figures drawn in one colour standing along the bottom of `area` (the
// bubbles float higher), told apart by the columns they fill (a leash is a
// thin line, so columns it alone crosses do not count).
int figures(const Image& shot, const Rect& area, const std::function<bool(Rgb)>& colour) {
  constexpr int kStanding = 70;
  int count = 0, gap = 1000;
  for (int x = area.x; x < area.x + area.w; ++x) {
    const bool filled = shot.count(Rect{x, area.y + area.h - kStanding, 1, kStanding}, colour) >= 4;
    if (filled && gap > 6) ++count;
    gap = filled ? 0 : gap + 1;
  }
  return count;
}

class TwoDisplays : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/pebbbblers-xorg-XXXXXX";
    if (char* dir = ::mkdtemp(tmpl)) server_folder_ = dir;
    std::string why = server_.start(server_folder_);
    if (!why.empty()) MISSING_DEPENDENCY("no two-monitor X server: " << why);
    SessionOptions options;
    options.display = server_.display();
    options.tray = false;
    session_ = std::make_unique<DesktopSession>(options);
    why = session_->start();
    if (!why.empty()) MISSING_DEPENDENCY("no desktop session: " << why);
  }
  void TearDown() override {
    session_.reset();
    std::error_code ec;
    if (!server_folder_.empty()) fs::remove_all(server_folder_, ec);
  }

  std::string server_folder_;
  TwoMonitorServer server_;
  std::unique_ptr<DesktopSession> session_;
};

TEST_F(TwoDisplays, EachSetupsPebblersWalkOnTheirDisplayInTheirColourAndASubagentFollowsOnALeash) {
  DesktopSession& session = *session_;
  std::string missing;
  const std::optional<std::string> claude = session.claude_cli(&missing);
  if (!claude) MISSING_DEPENDENCY("the claude CLI could not be installed: " << missing);
  const std::string home = session.home();
  const std::string main_setup = home + "/.claude", work_setup = home + "/.claude-work";
  for (const auto& [folder, colour] : {std::pair{main_setup, "#22DD44"}, std::pair{work_setup, "#EE22EE"}}) {
    fs::create_directories(folder + "/projects");
    write_file(folder + "/pebblers.json", ordered_json{{"version", 1}, {"pebbler", {{"color", colour}}}}.dump(2));
    write_file(folder + "/settings.json", ordered_json{{"permissions", {{"allow", {"Bash(sleep:*)"}}}}}.dump(2));
  }
  // The work setup's pebblers on the second display, as its display picker saves it.
  write_file(home + "/.config/dev.vombat.pebbbblers/prefs.json",
             ordered_json{{"screen", nullptr},
                          {"screens",
                           {{work_setup,
                             {{"name", "DUMMY1"}, {"token", "DUMMY1"}, {"width", kWidth}, {"height", kHeight},
                              {"x", kWidth}, {"y", 0}}}}},
                          {"paranoid", false}}
                 .dump(2));
  Guarded<Registry> registry("registry", make_registry(home, std::nullopt));
  for (const std::string& folder : {main_setup, work_setup}) {
    auto connected = connect_setup_with(registry, folder, PEBBBBLERS_EXE);
    ASSERT_TRUE(connected.ok()) << connected.error();
    ASSERT_EQ(*connected, "connected");
  }

  session.start_app();
  ASSERT_TRUE(session.app()->logged("[pebblers] listening on")) << session.app()->log();

  // The main setup's turn hands a task to a subagent, whose own requests the
  // API keeps waiting, so it stays on its leash a while; the work setup's two
  // turns each run one slow command.
  const std::string task = "SUBAGENT-SURVEY-7: list the files here.";
  ScriptedApi lead("messages",
                   {{"steps", {{{"tool", "Agent"},
                                {"input",
                                 {{"description", "Survey the tree"},
                                  {"prompt", task},
                                  {"subagent_type", "general-purpose"},
                                  {"run_in_background", false}}}}}},
                    {"hold", {{"text", "SUBAGENT-SURVEY-7"}, {"seconds", 15}}}},
                   (fs::create_directories(home + "/api-lead"), home + "/api-lead"));
  ScriptedApi build_a("messages", {{"steps", {{{"tool", "Bash"}, {"input", {{"command", "sleep 25"}, {"description", "wait"}}}}}}},
                      (fs::create_directories(home + "/api-a"), home + "/api-a"));
  ScriptedApi build_b("messages", {{"steps", {{{"tool", "Bash"}, {"input", {{"command", "sleep 25"}, {"description", "wait"}}}}}}},
                      (fs::create_directories(home + "/api-b"), home + "/api-b"));
  ASSERT_TRUE(lead.ok() && build_a.ok() && build_b.ok());
  // Hooks find the app's socket by the user's name, as in a desktop session.
  const std::vector<std::string> user = {"USER=tester"};
  const std::vector<std::string> work = {"USER=tester", "CLAUDE_CONFIG_DIR=" + work_setup};
  ClaudeTurn lead_turn(*claude, home, home + "/lead", lead, "Survey the tree.", {}, user);
  ClaudeTurn turn_a(*claude, home, home + "/build-a", build_a, "Wait for the build.", {}, work);
  ClaudeTurn turn_b(*claude, home, home + "/build-b", build_b, "Wait for the other build.", {}, work);

  const Rect first{0, 0, kWidth, kHeight}, second{kWidth, 0, kWidth, kHeight};
  std::string seen;
  std::optional<Image> shot = session.screenshot_until(
      "e2e-displays-working",
      [&](const Image& s) {
        const int lead_figures = figures(s, first, main_colour), work_figures = figures(s, second, work_colour);
        seen = "main setup's figures on the first display " + std::to_string(lead_figures) + ", work setup's on the second " +
               std::to_string(work_figures) + "; strays " + std::to_string(s.count(second, main_colour)) + " and " +
               std::to_string(s.count(first, work_colour));
        // The lead and its subagent; the two work sessions.
        return lead_figures >= 2 && work_figures >= 2 && s.count(second, main_colour) == 0 &&
               s.count(first, work_colour) == 0;
      },
      60s);
  ASSERT_TRUE(shot);
  EXPECT_TRUE(figures(*shot, first, main_colour) >= 2 && figures(*shot, second, work_colour) >= 2)
      << seen << "\n" << session.app()->log() << "\n" << lead_turn.output();
  EXPECT_EQ(shot->count(second, main_colour), 0) << seen;
  EXPECT_EQ(shot->count(first, work_colour), 0) << seen;

  // One overlay window per display, each along its display's bottom edge.
  std::vector<XWindow> overlays;
  for (const XWindow& w : DesktopSession::app_windows("^Pebbbblers$")) {
    if (w.props().find("_NET_WM_STATE_ABOVE") != std::string::npos) overlays.push_back(w);
  }
  ASSERT_EQ(overlays.size(), 2u);
  std::sort(overlays.begin(), overlays.end(), [](const XWindow& a, const XWindow& b) { return a.rect.x < b.rect.x; });
  EXPECT_EQ(overlays[0].rect.x, 0);
  EXPECT_EQ(overlays[1].rect.x, kWidth);
  for (const XWindow& w : overlays) {
    EXPECT_EQ(w.rect.w, kWidth);
    EXPECT_EQ(w.rect.y + w.rect.h, kHeight);
  }

  // The second display goes away while the work turns still run (no hook
  // event comes until their commands end): their pebblers move to the first
  // display at once, whose overlay is then the only one.
  run_command("xrandr --output DUMMY1 --off");
  shot = session.screenshot_until(
      "e2e-displays-unplugged",
      [&](const Image& s) {
        // Walked in whole, not still at the edge.
        const std::optional<Rect> work_box = s.box(first, work_colour);
        return figures(s, first, work_colour) >= 2 && figures(s, first, main_colour) >= 1 && work_box &&
               work_box->x + work_box->w < kWidth - 8;
      },
      10s);
  ASSERT_TRUE(shot);
  EXPECT_GE(figures(*shot, first, work_colour), 2) << session.app()->log();
  EXPECT_GE(figures(*shot, first, main_colour), 1);
  EXPECT_TRUE(poll_until([] {
    int shown = 0;
    for (const XWindow& w : DesktopSession::app_windows("^Pebbbblers$"))
      shown += w.props().find("_NET_WM_STATE_ABOVE") != std::string::npos ? 1 : 0;
    return shown == 1;
  }, 10s)) << "the second display's overlay stayed";

  // It comes back: they walk on it again, and only there.
  const std::string mode = std::to_string(kWidth) + "x" + std::to_string(kHeight);
  run_command("xrandr --fb " + std::to_string(2 * kWidth) + "x" + mode.substr(mode.find('x') + 1) + " --output DUMMY1 --mode " +
              mode + " --pos " + std::to_string(kWidth) + "x0");
  shot = session.screenshot_until(
      "e2e-displays-replugged",
      [&](const Image& s) {
        return s.width() == 2 * kWidth && figures(s, second, work_colour) >= 2 && s.count(first, work_colour) == 0;
      },
      10s);
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->width(), 2 * kWidth);
  EXPECT_GE(figures(*shot, second, work_colour), 2) << session.app()->log();
  EXPECT_EQ(shot->count(first, work_colour), 0) << "the work setup's pebblers stayed on the first display too";

  // The turns end: the subagent's task comes back to the lead, and each
  // session's end waves its pebbler off.
  for (ClaudeTurn* turn : {&lead_turn, &turn_a, &turn_b}) {
    EXPECT_EQ(turn->wait(90s), 0) << turn->output();
  }
  const std::vector<ordered_json> results = lead.tool_results();
  ASSERT_EQ(results.size(), 1u) << "the lead's API saw no result of the subagent's task";
  shot = session.screenshot_until(
      "e2e-displays-ended", [&](const Image& s) { return s.count(s.bounds(), main_colour) + s.count(s.bounds(), work_colour) == 0; },
      30s);
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->count(shot->bounds(), main_colour) + shot->count(shot->bounds(), work_colour), 0);
}

}  // namespace
}  // namespace pebbbblers::desktop_testing
