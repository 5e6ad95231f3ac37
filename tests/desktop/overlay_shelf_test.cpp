// The shelf as the real executable draws it under the test's own Xvfb, with
// no window manager and no compositor, fed by real `pebbbblers hook`
// processes: where pebblers stand (read from screenshot pixels), a working
// one walking without leaving old frames behind, the page's bench line, and
// the pointer passing through the empty shelf to the window below but caught
// over a pebbler, whose click hushes a finished session.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/desktop/session_harness.hpp"
#include "tests/intake_fixture.hpp"

namespace pebbbblers::desktop_testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::ordered_json;
namespace fs = std::filesystem;

constexpr int kScreenWidth = 1920;
constexpr int kScreenHeight = 1080;
constexpr unsigned kWallpaper = 0x2f6f9f;

// The default colours of the first three setups seen.
const Rgb kFirstColour = rgb_of(0xD97757);
const Rgb kSecondColour = rgb_of(0x5E9E96);
const Rgb kThirdColour = rgb_of(0x9A86C6);
// A hushed session's dream bubble.
const Rgb kDreamFill = rgb_of(0xE3E1DB);

// Anything the page drew: with no compositor the overlay's clear pixels show
// black, and the wallpaper shows around the window.
bool drawn(Rgb p) { return !p.near(Rgb{}, 0) && !p.near(rgb_of(kWallpaper), 0); }
std::function<bool(Rgb)> exactly(Rgb c) {
  return [c](Rgb p) { return p.near(c, 0); };
}

// The rows from `from_y` to the bottom of the screen.
Rect rows(int from_y, int to_y = kScreenHeight) { return Rect{0, from_y, kScreenWidth, to_y - from_y}; }

std::string describe(const std::optional<Rect>& r) {
  if (!r) return "(nothing)";
  return "x " + std::to_string(r->x) + ".." + std::to_string(r->x + r->w - 1) + ", y " + std::to_string(r->y) + ".." +
         std::to_string(r->y + r->h - 1);
}

// The pages' seeded hash: FNV-1a over UTF-16 units (ASCII here), over 2^32.
double hash_unit(const std::string& text) {
  std::uint32_t h = 0x811c9dc5u;
  for (unsigned char c : text) h = (h ^ c) * 0x01000193u;
  return h / 4294967296.0;
}

int round_half_up(double x) { return static_cast<int>(std::floor(x + 0.5)); }

int sprite_width(const std::string& size) { return size == "S" ? 54 : size == "L" ? 90 : 72; }
int sprite_height(int width) { return round_half_up(width * 31.0 / 32.0); }

// A plain X window that logs the button presses it gets, standing for
// whatever lies below the shelf.
class WindowBelow {
 public:
  WindowBelow(const std::string& log, const Rect& at) : log_(log) {
    const std::string geometry =
        std::to_string(at.w) + "x" + std::to_string(at.h) + "+" + std::to_string(at.x) + "+" + std::to_string(at.y);
    child_.start({"/usr/bin/xev", "-geometry", geometry, "-event", "button", "-name", "below"},
                 {std::string("DISPLAY=") + ::getenv("DISPLAY")}, log);
  }
  int presses() const {
    const std::string text = read_text_file(log_);
    int n = 0;
    for (size_t at = text.find("ButtonPress event"); at != std::string::npos; at = text.find("ButtonPress event", at + 1)) {
      ++n;
    }
    return n;
  }

 private:
  std::string log_;
  Child child_;
};

// Where the shelf stands a pebbler that is not walking, for `count` sessions
// of one screen-wide shelf, none stepped down: slots right to left from 16 px
// short of the right edge, each pebbler at its home in its slot.
int standing_left(const std::string& session_id, int index, int count, int width) {
  const int slot = (kScreenWidth - 32) / count;
  const int slot_left = kScreenWidth - 16 - (index + 1) * slot;
  return slot_left + round_half_up(hash_unit(session_id + ":home") * std::max(0, slot - width));
}

// The overlay windows on screen (the tray's stand-in status icon, which
// carries _XEMBED_INFO, left out).
size_t overlays_shown() { return DesktopSession::app_windows("^Pebbbblers$").size(); }

class OverlayShelfTest : public ::testing::Test {
 protected:
  // A plain X server: no window manager, no compositor, no tray.
  OverlayShelfTest()
      : session([] {
          SessionOptions plain;
          plain.screen = "1920x1080x24";
          plain.window_manager = plain.compositor = plain.tray = false;
          plain.wallpaper = kWallpaper;
          return plain;
        }()) {}

  void SetUp() override {
    const std::string why = session.start();
    if (!why.empty()) MISSING_DEPENDENCY("no X server: " << why);
    home = session.home();
    fs::create_directories(home + "/.claude/projects");
  }

  // The app as a user starts it, on the hook processes' socket.
  std::unique_ptr<AppProcess> start_app(std::vector<std::string> env = {}) {
    env.push_back(std::string("PEBBLERS_SOCKET=") + testing_support::kSocketId);
    auto app = std::make_unique<AppProcess>(home, home + "/app.log", env);
    EXPECT_TRUE(app->logged("[pebblers] listening on")) << app->log();
    return app;
  }

  // A setup folder of its own, with these settings when given.
  std::string setup(const std::string& name, const ordered_json& settings = nullptr) {
    const std::string dir = home + "/" + name;
    fs::create_directories(dir);
    if (!settings.is_null()) std::ofstream(dir + "/pebblers.json") << settings.dump();
    return dir;
  }

  ordered_json event(const std::string& id, const char* name) const {
    ordered_json e = {{"session_id", id},
                      {"transcript_path", home + "/.claude/projects/-w/" + id + ".jsonl"},
                      {"cwd", home},
                      {"hook_event_name", name}};
    if (std::string(name) == "SessionStart") e["source"] = "startup";
    if (std::string(name) == "UserPromptSubmit") e["prompt"] = "tidy up the build";
    if (std::string(name) == "Stop") e["stop_hook_active"] = false;
    return e;
  }

  void send(const ordered_json& e, const std::string& setup_dir) {
    auto ended = testing_support::HookProcess(home, e.dump(), {}, {"--config-dir", setup_dir}).finish();
    EXPECT_EQ(ended.status, 0) << e.dump();
  }
  // The events, one `pebbbblers hook` each, for a session of that setup.
  void send(const std::string& id, const std::string& setup_dir, std::initializer_list<const char*> names) {
    for (const char* name : names) send(event(id, name), setup_dir);
  }

  // Screenshots until `done` holds of one (or the limit passes); the last one.
  Image shot_until(const std::string& name, const std::function<bool(const Image&)>& done) {
    return session.screenshot_until("shelf-" + name, done).value_or(Image());
  }
  Image shot(const std::string& name) { return session.screenshot("shelf-" + name).value_or(Image()); }

  DesktopSession session;
  std::string home;
};

// The shelf's strip: a pebbler stands on the window's bottom edge, which the
// overlay lays on the screen's bottom edge.
constexpr int kStripRows = 140;

TEST_F(OverlayShelfTest, PebblersStandAtTheirHomesInTheirSlotsRightToLeftInArrivalOrder) {
  struct Case {
    const char* setup;
    const char* session;
    const char* size;
    Rgb colour;
  };
  const Case cases[] = {
      {"first", "3f7c1a90-5b2e-4d6f-8a1c-0e9d2b4c6a01", "M", kFirstColour},
      {"second", "8a2d4e61-0c3b-4f57-9e18-7b6a5c4d3e02", "L", kSecondColour},
      {"third", "c5e8b1f3-7a9d-4c20-b6e4-1d2f3a4b5c03", "S", kThirdColour},
  };
  const int count = static_cast<int>(std::size(cases));
  std::vector<std::string> dirs;
  for (const Case& c : cases) dirs.push_back(setup(c.setup, {{"pebbler", {{"size", c.size}}}}));

  auto app = start_app();
  // One after the other, so each setup takes the next default colour and
  // each session the next place in the order.
  for (int i = 0; i < count; ++i) send(cases[i].session, dirs[i], {"SessionStart"});
  ASSERT_TRUE(poll_until([] { return overlays_shown() == 1; })) << app->log();

  auto where = [&](const Image& img, int i) { return img.box(rows(kScreenHeight - kStripRows), exactly(cases[i].colour)); };
  auto in_place = [&](const Image& img, int i) {
    const int width = sprite_width(cases[i].size);
    const int left = standing_left(cases[i].session, i, count, width);
    const auto b = where(img, i);
    return b && b->x >= left && b->x + b->w <= left + width && std::abs(b->x + b->w / 2.0 - (left + width / 2.0)) <= 4 &&
           b->y + b->h <= kScreenHeight && b->y >= kScreenHeight - sprite_height(width);
  };
  const Image img = shot_until("three-setups", [&](const Image& i) {
    for (int k = 0; k < count; ++k)
      if (!in_place(i, k)) return false;
    return true;
  });
  ASSERT_GT(img.width(), 0);
  for (int i = 0; i < count; ++i) {
    const int width = sprite_width(cases[i].size);
    EXPECT_TRUE(in_place(img, i)) << cases[i].setup << " (" << cases[i].size << ") wanted in x "
                                  << standing_left(cases[i].session, i, count, width) << " + " << width << ", "
                                  << sprite_height(width) << " tall; drawn " << describe(where(img, i));
  }
}

TEST_F(OverlayShelfTest, AWorkingPebblerWalksLeavesNoOldFramesAndReportsItsFrameRate) {
  const std::string id = "6d4b2f80-9e1a-4c37-8b25-a0c1d2e3f404";
  const std::string dir = setup("walker");
  auto app = start_app({"PEBBLERS_BENCH=1"});
  send(id, dir, {"SessionStart", "UserPromptSubmit"});
  ordered_json tool = event(id, "PreToolUse");
  tool["tool_name"] = "Bash";
  tool["tool_input"] = {{"command", "npm run build -- --watch"}};
  send(tool, dir);
  ASSERT_TRUE(poll_until([] { return overlays_shown() == 1; })) << app->log();

  // The harness turns WebKit's DMA-BUF renderer off, as many users do; the
  // app must still draw in composited mode, or each frame stays behind.
  // Nothing but the pebbler is drawn in its rows (its bubble floats above
  // them), so whatever is drawn there is the sprite, or a frame it left
  // behind; above them, the bubble that follows it.
  const int sprite_rows = sprite_height(72);
  auto sprite = [&](const Image& img) { return img.box(rows(kScreenHeight - sprite_rows), drawn); };
  auto everything = [](const Image& img) { return img.box(rows(kScreenHeight - 340), drawn); };
  const Image first = shot_until("walk-0", [&](const Image& img) {
    const auto all = everything(img);
    return img.box(rows(kScreenHeight - sprite_rows), exactly(kFirstColour)) && all && all->y < kScreenHeight - 80;
  });
  ASSERT_GT(first.width(), 0);
  std::vector<std::optional<Rect>> seen = {sprite(first)}, whole = {everything(first)};
  // When each shot was taken: on a busy machine the gaps grow.
  std::vector<std::chrono::steady_clock::time_point> taken = {std::chrono::steady_clock::now()};
  for (int i = 1; i <= 5; ++i) {
    std::this_thread::sleep_for(1500ms);
    const Image img = shot("walk-" + std::to_string(i));
    taken.push_back(std::chrono::steady_clock::now());
    seen.push_back(sprite(img));
    whole.push_back(everything(img));
  }
  int moves = 0;
  for (size_t i = 0; i < seen.size(); ++i) {
    ASSERT_TRUE(seen[i] && whole[i]) << "shot " << i;
    const Rect& b = *seen[i];
    // One sprite and nothing more: a frame left behind would widen the box.
    EXPECT_LE(b.w, 72) << "shot " << i << ": " << describe(b);
    // The same for the bubble and the sprite together.
    EXPECT_LE(std::abs(whole[i]->w - whole[0]->w), 3)
        << "shot " << i << ": " << describe(whole[i]) << ", first " << describe(whole[0]);
    EXPECT_GE(b.x, 16) << "shot " << i;
    EXPECT_LE(b.x + b.w, kScreenWidth - 16) << "shot " << i;
    if (i > 0 && b.x != seen[i - 1]->x) {
      ++moves;
      // It walks 26 px a second on average, never faster than about 41; a
      // shot is read a little after it is taken, hence the 2 s of slack.
      const double gap = std::chrono::duration<double>(taken[i] - taken[i - 1]).count();
      EXPECT_LE(std::abs(b.x - seen[i - 1]->x), 45 * (gap + 2)) << "shot " << i << " after " << gap << " s";
    }
  }
  EXPECT_GE(moves, 4) << "the pebbler hardly moved";

  // The bench line as the page words it, every 5 s while the loop is awake.
  const std::regex line(
      "\\[bench\\] shelf ([0-9]+\\.[0-9])fps duty ([0-9]+)% \xC2\xB7 awake 1 walking \xC2\xB7 "
      "hitboxes [0-9]+\\.[0-9]/s \\([0-9]+\\.[0-9] changed\\)( \xC2\xB7 hitbox mismatch [0-9]+)?");
  double fps = 0;
  int duty = 0;
  std::string lines;
  // The loop draws while the pebbler walks, and the frame gap keeps it from
  // going above 31. How near 30 it gets is a figure for the overlay CPU
  // bench, not a test: software rendering on a loaded machine drops frames
  // (12 to 17 with every core busy). The best report within 40 s counts.
  poll_until(
      [&] {
        lines.clear();
        std::istringstream in(app->log());
        for (std::string l; std::getline(in, l);) {
          if (l.rfind("[bench]", 0) != 0) continue;
          lines += l + "\n";
          std::smatch m;
          if (std::regex_match(l, m, line) && std::stod(m[1]) > fps) {
            fps = std::stod(m[1]);
            duty = std::stoi(m[2]);
          }
        }
        return fps >= 28;
      },
      40s);
  std::istringstream in(lines);
  for (std::string l; std::getline(in, l);) EXPECT_TRUE(std::regex_match(l, line)) << l;
  EXPECT_GT(fps, 0) << lines;
  EXPECT_LE(fps, 31) << lines;
  EXPECT_GE(duty, 95) << lines;
}

TEST_F(OverlayShelfTest, ThePointerPassesThroughTheEmptyShelfAndAClickOnAFinishedPebblerHushesIt) {
  const std::string id = "e2a9c4d7-1b3f-4e58-a6c0-b7d8e9f0a105";
  // A pestering pebbler: alert on a bubble of its own colour until hushed.
  const std::string dir =
      setup("pester", {{"onDone", "pester"}, {"pester", {{"nudgeAfterSec", 3600}, {"knockAfterSec", 3600}}}});
  // Below the whole shelf, mapped before the overlay, so under it.
  WindowBelow below(home + "/below.log", rows(kScreenHeight - 400));
  ASSERT_TRUE(poll_until([] { return !x_search("--onlyvisible --name '^below$'").empty(); }));

  auto app = start_app();
  send(id, dir, {"SessionStart", "UserPromptSubmit", "Stop"});
  ASSERT_TRUE(poll_until([] { return overlays_shown() == 1; })) << app->log();

  const int width = 72, height = sprite_height(width);
  const int left = standing_left(id, 0, 1, width);
  const Rect above_sprite = rows(kScreenHeight - 2 * kStripRows, kScreenHeight - height);
  const Image before = shot_until("pester", [&](const Image& img) {
    const auto b = img.box(rows(kScreenHeight - height), exactly(kFirstColour));
    return b && b->x >= left && b->x + b->w <= left + width && img.count(above_sprite, exactly(kFirstColour)) > 500;
  });
  // Its bubble: a patch of the setup's colour above it.
  EXPECT_GT(before.count(above_sprite, exactly(kFirstColour)), 500);
  EXPECT_EQ(before.count(rows(kScreenHeight - 340), exactly(kDreamFill)), 0);

  // Empty shelf: inside the overlay window, far from the pebbler and its bubble.
  const int empty_x = left > kScreenWidth / 2 ? 200 : kScreenWidth - 200;
  auto click = [](int x, int y) {
    DesktopSession::move_pointer(x, y);
    // Past a few of the app's 50 ms looks at the pointer.
    std::this_thread::sleep_for(600ms);
    DesktopSession::click(x, y);
  };
  click(empty_x, kScreenHeight - 30);
  EXPECT_TRUE(poll_until([&] { return below.presses() == 1; }, 10s)) << "the window below got " << below.presses();

  click(left + width / 2, kScreenHeight - height / 2);
  // The click went to the page: the session is hushed, and so sleeps with a
  // dream bubble instead of its coloured one.
  const Image after = shot_until("hushed", [&](const Image& img) {
    return img.count(rows(kScreenHeight - 340), exactly(kDreamFill)) > 500;
  });
  EXPECT_GT(after.count(rows(kScreenHeight - 340), exactly(kDreamFill)), 500) << "no dream bubble after the click";
  EXPECT_LT(after.count(above_sprite, exactly(kFirstColour)), 100);
  EXPECT_EQ(below.presses(), 1) << "the click over the pebbler went through";

  // Away from the pebbler again, the pointer passes through once more.
  click(empty_x, kScreenHeight - 30);
  EXPECT_TRUE(poll_until([&] { return below.presses() == 2; }, 10s)) << "the window below got " << below.presses();
}

}  // namespace
}  // namespace pebbbblers::desktop_testing
