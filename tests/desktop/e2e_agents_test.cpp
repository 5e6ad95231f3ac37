// Codex and Gemini CLI on a desktop, end to end: the settings window opened
// from the tray icon, each setup found with the quick-find palette and its
// hooks connected with a click; then one real turn of each CLI against a
// scripted model API on loopback shows its pebbler, and a Gemini turn that
// waits for its model after a tool shows no "Compacting…" (Gemini sends an
// automatic PreCompress before every model request).
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "tests/desktop/session_harness.hpp"
#include "tests/agents/scripted_codex.hpp"

namespace pebbbblers::desktop_testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::ordered_json;
namespace fs = std::filesystem;

// The settings page's dark button face (Connect on a row not yet connected).
const Rgb kButtonFace = rgb_of(0x141413);
// Each setup's pebblers in a colour nothing else on the screen has.
const Rgb kCodexColour = rgb_of(0x22dd44), kGeminiColour = rgb_of(0xee22ee);

void write_file(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::optional<std::string> agent_cli(const std::string& name, std::string& why) {
  return testing_support::installed_agent_cli(PEBBBBLERS_AGENTS_DIR, name, why);
}

// The near-white faces of the bubbles within `area`, widest first.
std::vector<Rect> bubbles(const Image& shot, const Rect& area) {
  std::vector<Rect> out =
      shot.solid_boxes(area, [](Rgb p) { return p.r >= 236 && p.g >= 236 && p.b >= 230; }, 30, 12);
  std::sort(out.begin(), out.end(), [](const Rect& a, const Rect& b) { return a.w > b.w; });
  return out;
}

class AgentsDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string missing;
    codex_ = agent_cli("codex", missing);
    gemini_ = agent_cli("gemini", missing);
    if (!codex_ || !gemini_) MISSING_DEPENDENCY("the codex and gemini CLIs could not be installed: " << missing);
    const std::string why = session.start();
    if (!why.empty()) MISSING_DEPENDENCY("no desktop session: " << why);
    home = session.home();
  }

  // Jumps to a setup with Ctrl+K and its name, then clicks the Connect of
  // its Hooks row (the page's first dark button) until `connected` holds.
  bool connect_hooks(const XWindow& settings, const std::string& name, const std::function<bool()>& connected,
                     const std::string& shot_name) {
    return poll_until(
        [&] {
          run_command("timeout 10 xdotool windowactivate --sync " + settings.id + " key --clearmodifiers ctrl+k sleep 0.5 type --delay 40 " +
                      name);
          run_command("xdotool sleep 0.5 key Return sleep 1");
          std::optional<Image> shot = session.screenshot(shot_name);
          if (!shot) return false;
          std::vector<Rect> dark =
              shot->solid_boxes(settings.rect, [](Rgb p) { return p.near(kButtonFace, 4); }, 50, 20);
          std::erase_if(dark, [](const Rect& r) { return r.w > 200 || r.h > 60; });
          if (dark.empty()) return false;
          DesktopSession::click(dark.front().cx(), dark.front().cy());
          return poll_until(connected, 10s);
        },
        60s);
  }

  DesktopSession session;
  std::string home;
  std::optional<std::string> codex_, gemini_;
};

TEST_F(AgentsDesktop, CodexAndGeminiConnectedFromTheSettingsWindowShowTheirPebblersAndGeminiNeverCompacts) {
  const std::string codex_dir = home + "/.codex", gemini_dir = home + "/.gemini";
  // After its tool each model keeps its agent waiting until the test has
  // seen what it looks for (Gemini's automatic PreCompress has come by then),
  // however long a busy machine takes to draw it.
  fs::create_directories(home + "/api-codex");
  fs::create_directories(home + "/api-gemini");
  const std::string codex_seen = home + "/codex-seen", gemini_seen = home + "/gemini-seen";
  ScriptedApi codex_api("responses",
                        {{"steps", {{{"tool", "exec_command"}, {"input", {{"cmd", "sleep 1"}}}}}},
                         {"hold", {{"results", 1}, {"until", codex_seen}, {"seconds", 180}}}},
                        home + "/api-codex");
  ScriptedApi gemini_api(
      "gemini",
      {{"steps", {{{"tool", "run_shell_command"}, {"input", {{"command", "sleep 4"}, {"description", "wait"}}}}}},
       {"hold", {{"results", 1}, {"until", gemini_seen}, {"seconds", 180}}}},
      home + "/api-gemini");
  ASSERT_TRUE(codex_api.ok() && gemini_api.ok());
  fs::create_directories(codex_dir + "/sessions");
  write_file(codex_dir + "/config.toml", testing_support::scripted_codex_config(codex_api.url()));
  write_file(codex_dir + "/pebblers.json", R"({"version": 1, "pebbler": {"color": "#22DD44"}})");
  fs::create_directories(gemini_dir + "/tmp");
  write_file(gemini_dir + "/settings.json",
             R"({"security": {"auth": {"selectedType": "gemini-api-key"}}, "general": {"enableAutoUpdate": false}})");
  write_file(gemini_dir + "/pebblers.json", R"({"version": 1, "pebbler": {"color": "#EE22EE"}})");

  session.start_app();
  ASSERT_TRUE(session.app()->logged("[pebblers] listening on")) << session.app()->log();
  std::optional<XWindow> settings = session.open_settings_from_tray();
  ASSERT_TRUE(settings) << "the tray icon opened no settings window\n" << session.app()->log();

  const std::string hooks_json = codex_dir + "/hooks.json", gemini_settings = gemini_dir + "/settings.json";
  ASSERT_TRUE(connect_hooks(*settings, "codex", [&] {
    return read_text_file(hooks_json).find("--agent codex") != std::string::npos;
  }, "e2e-agents-codex-setup")) << read_text_file(hooks_json) << session.app()->log();
  ASSERT_TRUE(connect_hooks(*settings, "gemini", [&] {
    return read_text_file(gemini_settings).find("--agent gemini") != std::string::npos;
  }, "e2e-agents-gemini-setup")) << read_text_file(gemini_settings) << session.app()->log();
  session.screenshot("e2e-agents-connected");
  // Closed as a user closes it (the window manager's Alt+F4), so only the
  // overlay is left on the screen. Pressed once the window is active, then
  // waited for long: when a busy app is slow to answer openbox's ping after
  // a close, openbox moves on to killing it, and further presses hurry that.
  ASSERT_TRUE(poll_until(
      [&] {
        run_command("timeout 5 xdotool windowactivate --sync " + settings->id);
        if (run_command("xdotool getactivewindow") != settings->id + "\n") return false;
        run_command("xdotool key alt+F4");
        return poll_until([] { return !DesktopSession::settings_window(); }, 40s);
      },
      90s))
      << "the settings window did not close";

  const Rect screen{0, 0, 1280, 800};
  const std::vector<std::string> base_env = {"PATH=/usr/local/bin:/usr/bin:/bin", "HOME=" + home, "USER=tester",
                                             "TERM=dumb", "NO_COLOR=1"};
  fs::create_directories(home + "/work");

  // Codex, trusted as its own review of the hooks would (tests may bypass
  // that review): its pebbler shows while its command runs.
  {
    std::vector<std::string> env = base_env;
    env.insert(env.end(), {"CODEX_HOME=" + codex_dir, "SCRIPTED_API_KEY=dummy"});
    Child codex({*codex_, "exec", "--skip-git-repo-check", "--dangerously-bypass-hook-trust", "Wait for the build."}, env,
                home + "/codex.log", home + "/work");
    std::optional<Image> shot = session.screenshot_until(
        "e2e-agents-codex-turn", [](const Image& s) { return s.count(s.bounds(), [](Rgb p) { return p.near(kCodexColour, 40); }) > 50; },
        60s);
    ASSERT_TRUE(shot);
    EXPECT_GT(shot->count(shot->bounds(), [](Rgb p) { return p.near(kCodexColour, 40); }), 50)
        << codex.log() << session.app()->log();
    std::ofstream(codex_seen) << "";
    EXPECT_EQ(codex.wait(90s), 0) << codex.log();
  }

  // Gemini: its pebbler shows its tool's bubble, and while the model is
  // slow to answer after the tool the bubble does not turn into a
  // "Compacting…" line, which is longer than any line of the tool.
  {
    std::vector<std::string> env = base_env;
    env.insert(env.end(), {"GEMINI_API_KEY=dummy", "GOOGLE_GEMINI_BASE_URL=" + gemini_api.url()});
    Child gemini({*gemini_, "-m", "gemini-2.5-flash", "--yolo", "--skip-trust", "-p", "Wait for the build."}, env,
                 home + "/gemini.log", home + "/work");
    auto gemini_shown = [](const Image& s) { return s.count(s.bounds(), [](Rgb p) { return p.near(kGeminiColour, 40); }) > 50; };
    // The tool's bubble, once it has stopped growing.
    std::optional<Rect> tool_bubble;
    std::optional<Image> shot = session.screenshot_until(
        "e2e-agents-gemini-tool",
        [&](const Image& s) {
          if (!gemini_shown(s)) return false;
          std::vector<Rect> b = bubbles(s, screen);
          if (b.empty()) return false;
          const bool settled = tool_bubble && tool_bubble->w == b.front().w && tool_bubble->h == b.front().h;
          tool_bubble = b.front();
          return settled;
        },
        60s);
    ASSERT_TRUE(shot && tool_bubble) << gemini.log() << session.app()->log();
    ASSERT_TRUE(poll_until([&] { return !gemini_api.tool_results().empty(); }, 30s)) << gemini.log();
    // The model is held now; Gemini sent its PreCompress before asking.
    int looked = 0;
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < until) {
      shot = session.screenshot("e2e-agents-gemini-waiting");
      ASSERT_TRUE(shot);
      // Widths only: the old frames a walking pebbler leaves can make a
      // bubble's face look a few pixels taller.
      for (const Rect& b : bubbles(*shot, screen)) {
        EXPECT_LE(b.w, tool_bubble->w + 12) << "a bubble wider than the tool's came while the model was asked";
      }
      EXPECT_TRUE(gemini_shown(*shot));
      ++looked;
    }
    EXPECT_GT(looked, 3);
    std::ofstream(gemini_seen) << "";
    EXPECT_EQ(gemini.wait(90s), 0) << gemini.log();
  }
}

}  // namespace
}  // namespace pebbbblers::desktop_testing
