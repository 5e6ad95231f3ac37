// The display picker of the settings window, driven end to end: the real app
// in this process on an X server with two monitors, a pebbler of the home's
// Claude Code setup shown by a real hook process, and real pointer clicks on
// the picker. The second display picked for the setup moves its pebbler
// there and prefs.json holds it; "Same as General" brings it back; the
// General picker moves every pebbler and its "Primary display" brings them
// back. Each step's screenshot is kept for looking at.
#include <gtk/gtk.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "app/desktop_app.hpp"
#include "core/paths.hpp"
#include "shell/gtk_shell.hpp"
#include "tests/desktop/private_home.hpp"
#include "tests/desktop/session_harness.hpp"
#include "tests/desktop/two_monitor_server.hpp"
#include "tests/intake_fixture.hpp"

namespace pebbbblers {
extern const PageSet pebbbblers_real_pages;
}

namespace pebbbblers::desktop_testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::ordered_json;
namespace fs = std::filesystem;

constexpr int kWidth = TwoMonitorServer::kWidth, kHeight = TwoMonitorServer::kHeight;
const char* const kSession = "5b2e8f41-9c3d-4a7e-b6f0-1d2c3b4a5e69";
// The setup's pebbler colour, which nothing else in the overlay strip has.
const Rgb kColour = rgb_of(0x22dd44);
bool pebbler_colour(Rgb p) { return p.near(kColour, 40); }

struct NoMarks : TrayMarks {
  std::optional<bool> checked(std::string_view) override { return false; }
  Result<void> set_checked(std::string_view, bool) override { return {}; }
};

// The x of every overlay strip on the screen (the app's windows titled
// just "Pebbbblers", as the settings window `settings` is too), left to right.
std::vector<int> overlay_xs(const std::string& settings = "") {
  std::vector<int> xs;
  for (const std::string& id : x_search("--onlyvisible --name '^Pebbbblers$'")) {
    if (id == settings) continue;
    const std::string geo = run_command("xdotool getwindowgeometry " + id);
    std::smatch m;
    if (std::regex_search(geo, m, std::regex("Position: (-?\\d+),(-?\\d+)"))) xs.push_back(std::stoi(m[1]));
  }
  std::sort(xs.begin(), xs.end());
  return xs;
}

class DisplayPicker : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/pebbbblers-picker-XXXXXX";
    if (char* dir = ::mkdtemp(tmpl)) home_ = dir;
    ASSERT_FALSE(home_.empty());
    const std::string why = server_.start(home_ + "/xorg");
    if (!why.empty()) MISSING_DEPENDENCY("no two-monitor X server: " << why);
    // The XDG folders where they lie by default.
    use_private_home(home_, 1, HomeFolders{.config = "/.config", .cache = "/.cache", .data = "/.local/share"});
    ::setenv("PEBBLERS_SOCKET", testing_support::kSocketId, 1);
    ASSERT_TRUE(start_gtk()) << "GTK cannot open " << server_.display();
  }

  // The screen, saved under build/artifacts and read back.
  static std::optional<Image> screenshot(const std::string& name) {
    fs::create_directories(PEBBBBLERS_ARTIFACTS_DIR);
    const std::string file = std::string(PEBBBBLERS_ARTIFACTS_DIR) + "/" + name + ".png";
    run_command("import -window root '" + file + "'");
    return Image::load(file);
  }

  ordered_json prefs() const {
    return ordered_json::parse(read_text_file(home_ + "/.config/dev.vombat.pebbbblers/prefs.json"), nullptr, false);
  }

  std::string home_;
  TwoMonitorServer server_;
};

TEST_F(DisplayPicker, PickedDisplayMovesTheSetupsPebblersThereAndPrimaryBringsThemBack) {
  const std::string claude = home_ + "/.claude";
  fs::create_directories(claude + "/projects");
  std::ofstream(claude + "/pebblers.json") << R"({"pebbler": {"color": "#22DD44"}})";

  // Everything the app keeps lives to the end of the process, as in the app.
  auto* shell = new GtkShell(make_app_config(), pebbbblers_real_pages);
  auto* app = new DesktopApp(*shell);
  std::function<void(std::string_view)> tray_item;
  Result<void> set_up = app->setup([&](TrayRequest request) -> Result<std::unique_ptr<TrayMarks>> {
    tray_item = std::move(request.on_item);
    return std::unique_ptr<TrayMarks>(new NoMarks);
  });
  ASSERT_TRUE(set_up.ok()) << set_up.error();
  ASSERT_TRUE(tray_item);

  std::thread worker([&] {
    [&] {
      const ordered_json start = {{"session_id", kSession},
                                  {"transcript_path", claude + "/projects/-w/" + std::string(kSession) + ".jsonl"},
                                  {"cwd", home_},
                                  {"hook_event_name", "SessionStart"},
                                  {"source", "startup"}};
      ASSERT_EQ(testing_support::HookProcess(home_, start.dump()).finish().status, 0);
      ASSERT_TRUE(poll_until([] { return overlay_xs() == std::vector<int>{0}; }, 60s))
          << "no overlay on the first display: " << ::testing::PrintToString(overlay_xs());

      ASSERT_TRUE(shell->run_on_main([&] { tray_item("settings"); }).ok());
      ASSERT_TRUE(poll_until([&] { return shell->page_title("settings").value_or("") == "Pebbbblers — Settings"; }, 60s));
      std::optional<unsigned long> window = shell->x_window_id("settings");
      ASSERT_TRUE(window);
      const std::string id = std::to_string(*window);
      // Its smallest, in a corner, so the strips' bottom band stays in sight.
      run_command("xdotool windowmove " + id + " 0 0 windowsize " + id + " 820 560");

      auto eval = [&](const std::string& script) {
        Result<std::string> r = shell->evaluate_script("settings", script);
        return r.ok() ? *r : "error: " + r.error();
      };
      // A real click at the middle of what `element` finds, once it is shown
      // and enabled, scrolled into view first.
      auto click = [&](const std::string& element) {
        const std::string find = "(() => { const e = " + element +
                                 "; if (!e || e.disabled) return null; e.scrollIntoView({block: 'center'});"
                                 " const r = e.getBoundingClientRect(); if (r.width < 4) return null;"
                                 " return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)]; })()";
        std::string at;
        if (!poll_until(
                [&] {
                  at = eval(find);
                  return at.size() > 2 && at.front() == '[';
                },
                60s))
          return false;
        // Let a scroll settle before pointing.
        std::this_thread::sleep_for(300ms);
        at = eval(find);
        if (at.size() < 3 || at.front() != '[') return false;
        const ordered_json xy = ordered_json::parse(at);
        run_command("xdotool mousemove --window " + id + " " + std::to_string(xy[0].get<int>()) + " " +
                    std::to_string(xy[1].get<int>()) + " sleep 0.15 click 1");
        return true;
      };
      const std::string picker = "document.querySelector('[aria-labelledby=\"editor-screen-label\"]')";
      const std::string second = picker + "?.querySelector('.diagram button.screen:not(.primary)')";
      const std::string same_as = picker + "?.querySelector('.none-row button')";
      // The pebbler standing in a display's strip, below the settings window.
      auto shown_on = [&](int display_x, const std::string& name) {
        constexpr int top = 580;
        const Rect band{display_x, top, kWidth, kHeight - top}, other{kWidth - display_x, top, kWidth, kHeight - top};
        std::optional<Image> shot = screenshot(name);
        return shot && shot->count(band, pebbler_colour) > 40 && shot->count(other, pebbler_colour) == 0;
      };
      auto moved_to = [&](int display_x, const std::string& name) {
        return poll_until([&] { return overlay_xs(id) == std::vector<int>{display_x} && shown_on(display_x, name); }, 60s);
      };
      auto assigned = [&](const ordered_json& p) -> ordered_json {
        if (!p.is_object() || !p["screens"].is_object()) return nullptr;
        for (const auto& [path, stored] : p["screens"].items())
          if (paths_equal(canonical_or_given(path), canonical_or_given(claude))) return stored;
        return nullptr;
      };

      // The first setup's Appearance tab opens by itself: its picker draws both displays.
      ASSERT_TRUE(poll_until([&] { return eval(picker + "?.querySelectorAll('.diagram button.screen').length") == "2"; }, 60s))
          << eval("document.body.innerText");
      ASSERT_TRUE(click(second));
      ASSERT_TRUE(poll_until([&] { return assigned(prefs()).is_object(); }, 30s)) << prefs().dump(2);
      const ordered_json chosen = assigned(prefs());
      EXPECT_EQ(chosen.value("x", -1), kWidth) << chosen.dump();
      EXPECT_EQ(chosen.value("width", -1), kWidth) << chosen.dump();
      EXPECT_TRUE(moved_to(kWidth, "display-picker-setup-second")) << ::testing::PrintToString(overlay_xs(id));
      EXPECT_EQ(eval(second + "?.getAttribute('aria-pressed')"), "\"true\"");

      // Back to what General says, the primary display: no assignment kept.
      ASSERT_TRUE(click(same_as));
      EXPECT_TRUE(poll_until([&] { return prefs().is_object() && assigned(prefs()).is_null(); }, 30s)) << prefs().dump(2);
      EXPECT_TRUE(moved_to(0, "display-picker-setup-primary")) << ::testing::PrintToString(overlay_xs(id));

      // General's picker moves every pebbler, and "Primary display" brings them back.
      ASSERT_TRUE(click("[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'General')"));
      ASSERT_TRUE(poll_until([&] { return eval(same_as + "?.textContent.trim()") == "\"Primary display\""; }, 30s))
          << eval("document.body.innerText");
      ASSERT_TRUE(click(second));
      EXPECT_TRUE(poll_until([&] { return prefs()["screen"].is_object() && prefs()["screen"].value("x", -1) == kWidth; }, 30s))
          << prefs().dump(2);
      EXPECT_TRUE(moved_to(kWidth, "display-picker-general-second")) << ::testing::PrintToString(overlay_xs(id));
      ASSERT_TRUE(click(same_as));
      EXPECT_TRUE(poll_until([&] { return prefs().is_object() && prefs()["screen"].is_null(); }, 30s)) << prefs().dump(2);
      EXPECT_TRUE(moved_to(0, "display-picker-general-primary")) << ::testing::PrintToString(overlay_xs(id));
    }();
    shell->quit();
  });
  gtk_main();
  worker.join();
  // The app's threads are never joined; leave before any static object goes
  // (the X server dies with this process).
  const bool failed = HasFailure();
  std::error_code ec;
  fs::remove_all(home_ + "/.claude", ec);
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(failed ? 1 : 0);
}

}  // namespace
}  // namespace pebbbblers::desktop_testing
