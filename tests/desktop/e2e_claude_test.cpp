// A new user's desktop, end to end: the real app in a session with a window
// manager, a compositor and a tray; the settings window opened from the tray
// icon and its Connect clicked with the pointer; then real Claude Code turns
// against a scripted model API, watched on the screen and answered with the
// pointer.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "tests/desktop/session_harness.hpp"

namespace pebbbblers::desktop_testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::ordered_json;
namespace fs = std::filesystem;

// Colours the pages paint: the dark face of a filled button (Connect, Allow,
// an option), a tool or speech bubble, and a sleeping pebbler's dream cloud.
const Rgb kButtonFace = rgb_of(0x141413);
const Rgb kBubbleFill = rgb_of(0xFAF9F5);
const Rgb kDreamFill = rgb_of(0xE3E1DB);

ordered_json bash(const std::string& command, const std::string& description) {
  return {{"tool", "Bash"}, {"input", {{"command", command}, {"description", description}}}};
}

class ClaudeDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = session.start();
    if (!why.empty()) MISSING_DEPENDENCY("no desktop session: " << why);
    claude_dir = session.home() + "/.claude";
    work = session.home() + "/work";
    fs::create_directories(claude_dir + "/projects");
    std::string missing;
    claude = session.claude_cli(&missing);
    if (!claude) MISSING_DEPENDENCY("the claude CLI could not be installed: " << missing);
  }

  // The user's own settings: Claude may wait and speak without asking;
  // anything else asks.
  void write_user_settings() {
    std::ofstream(claude_dir + "/settings.json")
        << ordered_json({{"permissions", {{"allow", {"Bash(sleep:*)", "mcp__pebblers-overlay__say"}}}}}).dump(2);
  }

  static bool wallpaper(Rgb p) { return p.near(rgb_of(SessionOptions{}.wallpaper), 6); }

  // The overlay strip on screen, if one shows.
  std::optional<XWindow> overlay_window() {
    for (const XWindow& w : DesktopSession::app_windows("^Pebbbblers$")) {
      if (w.props().find("_NET_WM_STATE_ABOVE") != std::string::npos) return w;
    }
    return std::nullopt;
  }

  // The band along the bottom of the screen where pebblers, bubbles and
  // panels are drawn, left of the tray.
  static Rect shelf(const Image& shot) { return Rect{0, shot.height() - 300, shot.width() - 40, 300}; }
  static std::optional<Rect> drawn(const Image& shot) {
    return shot.box(shelf(shot), [](Rgb p) { return !wallpaper(p); });
  }
  static std::vector<Rect> boxes_of(const Image& shot, const Rect& area, Rgb colour, int min_w, int min_h) {
    return shot.shapes(area, [colour](Rgb p) { return p.near(colour, 4); }, min_w, min_h);
  }
  // Filled buttons: dark faces of a button's size.
  static std::vector<Rect> dark_buttons(const Image& shot, const Rect& area) {
    std::vector<Rect> out;
    for (const Rect& r : boxes_of(shot, area, kButtonFace, 50, 20)) {
      if (r.w <= 460 && r.h <= 60) out.push_back(r);
    }
    return out;
  }

  // The settings window, opened from the tray icon's menu.
  std::optional<XWindow> open_settings_from_tray() {
    std::optional<XWindow> settings = session.open_settings_from_tray();
    if (!settings) ADD_FAILURE() << "the tray did not open the settings window\n" << session.app()->log();
    return settings;
  }

  // The app started, the settings window opened from the tray, the first
  // setup's hooks connected (its first dark button) and, when asked, its
  // speech too (the dark button the row below then shows); the window is
  // closed again.
  void connect(bool speech) {
    session.start_app();
    ASSERT_TRUE(session.app()->logged("[pebblers] listening on")) << session.app()->log();
    std::optional<XWindow> settings = open_settings_from_tray();
    ASSERT_TRUE(settings) << session.app()->log();
    std::vector<Rect> buttons;
    session.screenshot_until(
        "e2e-settings-opened", [&](const Image& s) { return !(buttons = dark_buttons(s, settings->rect)).empty(); }, 60s);
    ASSERT_FALSE(buttons.empty()) << "no Connect button";
    const Rect hooks = buttons.front();
    DesktopSession::click(hooks.cx(), hooks.cy());
    ASSERT_TRUE(poll_until([&] { return read_text_file(claude_dir + "/settings.json").find("\"hooks\"") != std::string::npos; }))
        << session.app()->log();
    if (speech) {
      // The speech row's Connect turns dark once the hooks are in.
      Rect below_hooks{settings->rect.x, hooks.y + hooks.h, settings->rect.w, 200};
      session.screenshot_until(
          "e2e-settings-hooks-connected", [&](const Image& s) { return !(buttons = dark_buttons(s, below_hooks)).empty(); });
      ASSERT_FALSE(buttons.empty()) << "the speech row's Connect did not turn dark";
      DesktopSession::click(buttons.front().cx(), buttons.front().cy());
      ASSERT_TRUE(poll_until(
          [&] { return read_text_file(session.home() + "/.claude.json").find("pebblers-overlay") != std::string::npos; }, 60s))
          << session.app()->log();
    }
    session.screenshot("e2e-settings-connected");
    // Closed as a user closes it, with the window manager's Alt+F4.
    ASSERT_TRUE(poll_until(
        [&] {
          run_command("timeout 5 xdotool windowactivate --sync " + settings->id + " key alt+F4");
          return poll_until([&] { return !DesktopSession::settings_window(); }, 3s);
        },
        45s))
        << "the settings window did not close";
  }

  // A screenshot of the shelf once `find` finds something in it.
  template <class Find>
  std::optional<Rect> wait_for(const std::string& name, Find find, std::chrono::milliseconds limit = 60s) {
    std::optional<Rect> found;
    session.screenshot_until(
        name,
        [&](const Image& s) {
          found = find(s);
          return found.has_value();
        },
        limit);
    return found;
  }
  std::optional<Rect> wait_for_colour(const std::string& name, Rgb colour, int min_w, int min_h,
                                      std::chrono::milliseconds limit = 60s) {
    return wait_for(
        name,
        [&](const Image& s) -> std::optional<Rect> {
          auto b = boxes_of(s, shelf(s), colour, min_w, min_h);
          if (b.empty()) return std::nullopt;
          return b.front();
        },
        limit);
  }
  // A bubble of `fill`, once its text has been typed out in full (the same
  // in two screenshots in a row), saved under `name`.
  std::optional<Rect> settled_bubble(const std::string& name, Rgb fill, int min_w, std::chrono::milliseconds limit = 30s) {
    std::optional<Rect> bubble = wait_for_colour(name, fill, min_w, 16, limit);
    if (!bubble) return std::nullopt;
    int inked = -1;
    poll_until(
        [&] {
          std::optional<Image> shot = session.screenshot(name);
          if (!shot) return false;
          auto boxes = boxes_of(*shot, shelf(*shot), fill, min_w, 16);
          if (boxes.empty()) return false;
          const int now = shot->count(boxes.front(), [fill](Rgb p) { return !p.near(fill, 4); });
          const bool same = now == inked;
          inked = now;
          bubble = boxes.front();
          std::this_thread::sleep_for(400ms);
          return same;
        },
        10s);
    return bubble;
  }

  static std::optional<Rect> first_of(const std::vector<Rect>& found) {
    if (found.empty()) return std::nullopt;
    return found.front();
  }

  // The ask panel's filled buttons (Allow; or a question's options), top to bottom.
  std::vector<Rect> wait_for_panel(const std::string& name) {
    std::vector<Rect> buttons;
    wait_for(name, [&](const Image& s) -> std::optional<Rect> {
      buttons = dark_buttons(s, shelf(s));
      if (buttons.empty()) return std::nullopt;
      return buttons.front();
    });
    return buttons;
  }

  // A user's click on a panel's button, found afresh in each screenshot by
  // `locate`: the pointer comes to rest on it, then presses; pressed again
  // while `done` does not hold, as a user would. The pointer then moves
  // away, so no tooltip covers the shelf.
  int press(const std::string& name, const std::function<std::optional<Rect>(const Image&)>& locate,
            const std::function<bool()>& done) {
    int presses = 0;
    poll_until(
        [&] {
          std::optional<Rect> at;
          session.screenshot_until(name, [&](const Image& s) { return (at = locate(s)).has_value(); }, 10s);
          if (!at) return done();
          DesktopSession::move_pointer(at->cx(), at->cy());
          std::this_thread::sleep_for(700ms);
          DesktopSession::click(at->cx(), at->cy());
          ++presses;
          return poll_until(done, 4s);
        },
        40s);
    DesktopSession::move_pointer(5, 5);
    return presses;
  }

  // The turn has ended when the model has been asked after its last call.
  static bool turn_ended(const ScriptedApi& api, size_t calls) {
    size_t taken = 0;
    bool text_after = false;
    for (const auto& r : api.requests()) {
      if (r.value("answer", "") == "text" && taken == calls) text_after = true;
      if (r.value("answer", "") != "text") ++taken;
    }
    return text_after;
  }

  static std::optional<ordered_json> result_of(const ScriptedApi& api, int call) {
    char id[32];
    std::snprintf(id, sizeof id, "toolu_scripted_%02d", call);
    for (const auto& r : api.tool_results())
      if (r.value("tool_use_id", "") == id) return r;
    return std::nullopt;
  }

  DesktopSession session;
  std::string claude_dir, work;
  std::optional<std::string> claude;
};

TEST_F(ClaudeDesktop, TheTrayIconOpensTheSettingsWindow) {
  session.start_app();
  ASSERT_TRUE(session.app()->logged("[pebblers] listening on")) << session.app()->log();
  std::optional<XWindow> settings = open_settings_from_tray();
  ASSERT_TRUE(settings) << session.app()->log();
  // The first setup's page shows its Connect button once the page has drawn.
  std::optional<Image> shot = session.screenshot_until(
      "e2e-settings-opened", [&](const Image& s) { return !dark_buttons(s, settings->rect).empty(); }, 60s);
  ASSERT_TRUE(shot);
  EXPECT_FALSE(dark_buttons(*shot, settings->rect).empty());
}

TEST_F(ClaudeDesktop, ANewUserConnectsAndAllowsACommandFromThePebblersPanel) {
  write_user_settings();
  connect(false);
  if (HasFatalFailure()) return;
  ScriptedApi api("messages", {{"steps", {bash("sleep 15", "Wait a moment"), bash("touch allowed.txt", "Make the file")}}},
                  session.home());
  ASSERT_TRUE(api.ok());
  ClaudeRun run(*claude, session.home(), work, api, ClaudeRun::Mode::Stream);
  ASSERT_TRUE(run.say("Make the file."));

  // It appears and walks while the first command runs, its bubble showing the command.
  ASSERT_TRUE(poll_until([&] { return overlay_window().has_value(); }, 60s)) << run.output() << session.app()->log();
  EXPECT_TRUE(settled_bubble("e2e-allow-tool-bubble", kBubbleFill, 60)) << "no bubble";
  std::optional<Rect> first = wait_for("e2e-allow-appeared", drawn);
  ASSERT_TRUE(first) << session.app()->log();
  std::optional<Rect> moved = wait_for(
      "e2e-allow-walking",
      [&](const Image& s) -> std::optional<Rect> {
        auto now = drawn(s);
        if (now && (now->x != first->x || now->x + now->w != first->x + first->w)) return now;
        return std::nullopt;
      },
      15s);
  EXPECT_TRUE(moved) << "the pebbler did not move";

  // With the compositor the strip is see-through: across its whole width
  // only the walking pebbler and its bubble (or, on a busy machine, already
  // the panel of the next command) cover the desktop, in one small box, with
  // nothing left behind where it walked.
  if (std::optional<XWindow> strip = overlay_window()) {
    std::optional<Image> shot = session.screenshot("e2e-allow-see-through");
    ASSERT_TRUE(shot);
    EXPECT_GE(strip->rect.w, shot->width() - 40);
    std::optional<Rect> body = drawn(*shot);
    ASSERT_TRUE(body);
    // The bubble's short line (or the panel) is the widest thing drawn.
    EXPECT_LT(body->w, 220) << "drawn across " << body->x << ".." << body->x + body->w;
    EXPECT_LT(body->h, 200);
  }

  // The second command asks: Allow, pressed with the pointer, lets it run.
  std::vector<Rect> buttons = wait_for_panel("e2e-allow-asked");
  ASSERT_FALSE(buttons.empty()) << run.output() << session.app()->log();
  const int presses = press(
      "e2e-allow-pressed", [&](const Image& s) { return first_of(dark_buttons(s, shelf(s))); },
      [&] { return fs::exists(work + "/allowed.txt"); });
  EXPECT_TRUE(fs::exists(work + "/allowed.txt")) << run.output();
  if (presses > 1) std::printf("Allow took %d presses\n", presses);
  // Claude Code sends the command's result with its next request.
  EXPECT_TRUE(poll_until([&] { return result_of(api, 2).has_value(); }, 60s)) << run.output();
  const auto allowed = result_of(api, 2);
  ASSERT_TRUE(allowed) << api.requests().size();
  EXPECT_FALSE(allowed->value("is_error", false)) << allowed->dump();

  // The turn ends; the pebbler falls asleep, dreaming.
  EXPECT_TRUE(poll_until([&] { return turn_ended(api, 2); }));
  EXPECT_TRUE(wait_for_colour("e2e-allow-asleep", kDreamFill, 40, 10, 40s)) << "no dream bubble";
  EXPECT_TRUE(run.running()) << run.output();

  // Ending the session waves it off ("ok, bye" while it walks away), and the strip goes.
  run.end_input();
  EXPECT_EQ(run.wait(60s), 0) << run.output();
  session.screenshot_until(
      "e2e-allow-waving-off", [&](const Image& s) { return boxes_of(s, shelf(s), kDreamFill, 40, 10).empty(); }, 20s);
  EXPECT_TRUE(poll_until([&] { return !overlay_window(); }, 60s)) << session.app()->log();
  session.screenshot("e2e-allow-gone");
  EXPECT_TRUE(session.app()->running());
}

TEST_F(ClaudeDesktop, DenyKeepsACommandFromRunningAndPickedOptionsAnswerAQuestion) {
  write_user_settings();
  connect(false);
  if (HasFatalFailure()) return;
  {
    ScriptedApi api("messages", {{"steps", {bash("touch denied.txt", "Make the file")}}}, session.home() + "/.claude");
    ASSERT_TRUE(api.ok());
    ClaudeRun run(*claude, session.home(), work, api, ClaudeRun::Mode::Stream);
    ASSERT_TRUE(run.say("Make the file."));
    // Deny is the outlined button beside Allow, as wide as it.
    std::vector<Rect> buttons = wait_for_panel("e2e-deny-asked");
    ASSERT_FALSE(buttons.empty()) << run.output() << session.app()->log();
    press(
        "e2e-deny-pressed",
        [&](const Image& s) -> std::optional<Rect> {
          auto allow = first_of(dark_buttons(s, shelf(s)));
          if (allow) allow->x += allow->w + 8;
          return allow;
        },
        [&] { return result_of(api, 1).has_value(); });
    const auto denied = result_of(api, 1);
    ASSERT_TRUE(denied) << run.output();
    EXPECT_TRUE(denied->value("is_error", false)) << denied->dump();
    EXPECT_NE(tool_result_text(*denied).find("denied"), std::string::npos) << denied->dump();
    EXPECT_FALSE(fs::exists(work + "/denied.txt"));
    EXPECT_TRUE(poll_until([&] { return turn_ended(api, 1); }));
    run.end_input();
    EXPECT_EQ(run.wait(60s), 0) << run.output();
    EXPECT_TRUE(poll_until([&] { return !overlay_window(); }, 60s)) << session.app()->log();
  }

  // Print mode has no questions: a question needs Claude Code in a terminal.
  const ordered_json question = {
      {"questions",
       {{{"question", "Which colour should the button be?"},
         {"header", "Colour"},
         {"multiSelect", false},
         {"options", {{{"label", "Red"}, {"description", "Warm and loud"}}, {{"label", "Blue"}, {"description", "Calm"}}}}}}}};
  ScriptedApi api("messages", {{"steps", {{{"tool", "AskUserQuestion"}, {"input", question}}}}}, session.home());
  ASSERT_TRUE(api.ok());
  ClaudeRun::seed_terminal_config(session.home(), work);
  ClaudeRun run(*claude, session.home(), work, api, ClaudeRun::Mode::Terminal, "Ask me about the colour.");
  // The question's options, one filled button each; the second is picked.
  std::vector<Rect> options;
  wait_for("e2e-question-asked", [&](const Image& s) -> std::optional<Rect> {
    options = dark_buttons(s, shelf(s));
    if (options.size() < 2) return std::nullopt;
    return options.front();
  });
  ASSERT_EQ(options.size(), 2u) << run.output() << session.app()->log();
  press(
      "e2e-question-pressed",
      [&](const Image& s) -> std::optional<Rect> {
        auto found = dark_buttons(s, shelf(s));
        if (found.size() != 2) return std::nullopt;
        return found[1];
      },
      [&] { return result_of(api, 1).has_value(); });
  const auto answered = result_of(api, 1);
  ASSERT_TRUE(answered) << run.output();
  const std::string text = tool_result_text(*answered);
  EXPECT_FALSE(answered->value("is_error", false)) << answered->dump();
  EXPECT_NE(text.find("Which colour should the button be?"), std::string::npos) << text;
  EXPECT_NE(text.find("Blue"), std::string::npos) << text;
  EXPECT_EQ(text.find("Red"), std::string::npos) << text;
  EXPECT_TRUE(poll_until([&] { return turn_ended(api, 1); }));
  session.screenshot("e2e-question-answered");
  run.end_input();
  EXPECT_TRUE(run.wait(60s).has_value()) << run.output();
}

TEST_F(ClaudeDesktop, ASayCallShowsItsLineInTheSpeechBubble) {
  write_user_settings();
  connect(true);
  if (HasFatalFailure()) return;
  ScriptedApi api("messages",
                  {{"steps", {{{"tool", "mcp__pebblers-overlay__say"}, {"unoffered", true}, {"input", {{"text", "Hello from your pebbler"}}}}}}},
                  session.home());
  ASSERT_TRUE(api.ok());
  ClaudeRun run(*claude, session.home(), work, api, ClaudeRun::Mode::Stream);
  ASSERT_TRUE(run.say("Say hello."));
  // The server answers the call, and the line shows in a bubble.
  EXPECT_TRUE(poll_until([&] { return result_of(api, 1).has_value(); }, 60s)) << run.output();
  const auto said = result_of(api, 1);
  ASSERT_TRUE(said) << api.requests().size() << "\n" << run.output();
  EXPECT_FALSE(said->value("is_error", false)) << said->dump();
  EXPECT_TRUE(settled_bubble("e2e-speech-bubble", kBubbleFill, 120)) << session.app()->log();
  run.end_input();
  EXPECT_EQ(run.wait(60s), 0) << run.output();
}

TEST_F(ClaudeDesktop, AnAppKilledAndStartedAgainFindsTheRunningSession) {
  write_user_settings();
  connect(false);
  if (HasFatalFailure()) return;
  ScriptedApi api("messages", {{"steps", {bash("sleep 1", "Wait a moment")}}}, session.home());
  ASSERT_TRUE(api.ok());
  ClaudeRun run(*claude, session.home(), work, api, ClaudeRun::Mode::Stream);
  ASSERT_TRUE(run.say("Wait."));
  ASSERT_TRUE(wait_for("e2e-restart-before", drawn)) << run.output() << session.app()->log();
  ASSERT_TRUE(poll_until([&] { return turn_ended(api, 1); }));

  session.app()->kill();
  ASSERT_TRUE(poll_until([&] { return !overlay_window(); })) << "the strip outlived the app";
  session.start_app("app-again.log");
  ASSERT_TRUE(session.app()->logged("[pebblers] listening on")) << session.app()->log();
  EXPECT_TRUE(session.app()->logged("[pebblers] recovered 1 live session(s)")) << session.app()->log();
  EXPECT_TRUE(poll_until([&] { return overlay_window().has_value(); }, 60s)) << session.app()->log();
  EXPECT_TRUE(wait_for("e2e-restart-recovered", drawn)) << session.app()->log();
  EXPECT_TRUE(run.running());

  run.end_input();
  EXPECT_EQ(run.wait(60s), 0) << run.output();
  EXPECT_TRUE(poll_until([&] { return !overlay_window(); }, 60s)) << session.app()->log();
}

}  // namespace
}  // namespace pebbbblers::desktop_testing
