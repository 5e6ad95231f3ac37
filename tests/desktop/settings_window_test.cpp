// The real app in this process, its settings window opened the way the tray's
// "settings" item opens it (Xvfb has no tray host), against a home folder of
// agent setups. The fixture's Claude Code, Codex and Gemini setups are listed,
// a colour and a size picked with the pointer land in the setup's
// pebblers.json and the running pebbler of that setup redraws; Connect writes
// the hook entries, a hook event from that setup then shows a pebbler, and
// Disconnect gives the file back as it was. The screenshots are kept for
// looking at.
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <regex>
#include <sstream>

#include "app/desktop_app.hpp"
#include "app/setups/patch.hpp"
#include "tests/desktop/desktop_harness.hpp"
#include "tests/intake_fixture.hpp"

namespace pebbbblers {
extern const PageSet pebbbblers_real_pages;
}

namespace pebbbblers::desktop_testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::ordered_json;
namespace fs = std::filesystem;

const char* const kSession = "9d3e1a57-2c4b-4f60-8e1d-6b7a5c4d3e21";
const char* const kConnectSession = "0f8a3c1e-4b2d-4e6f-9a71-5c3b2d1e0f9a";

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct NoMarks : TrayMarks {
  std::optional<bool> checked(std::string_view) override { return false; }
  Result<void> set_checked(std::string_view, bool) override { return {}; }
};

// The entries written here name this test program (the running executable)
// as the speech server; when `claude mcp list` starts it to check on it, it
// leaves at once instead of running the whole suite again.
[[maybe_unused]] const bool kLeavesAsServer = [] {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t first = cmdline.find('\0');
  if (first != std::string::npos && cmdline.compare(first + 1, 4, "mcp\0") == 0) std::_Exit(1);
  return true;
}();

// Runs `fn` on the GTK thread and waits for it.
void on_main(const std::function<void()>& fn) {
  struct Call {
    std::function<void()> fn;
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
  } call{fn, {}, {}, false};
  g_idle_add(
      [](gpointer p) -> gboolean {
        auto* c = static_cast<Call*>(p);
        c->fn();
        std::lock_guard<std::mutex> g(c->m);
        c->done = true;
        c->cv.notify_all();
        return G_SOURCE_REMOVE;
      },
      &call);
  std::unique_lock<std::mutex> lock(call.m);
  call.cv.wait(lock, [&] { return call.done; });
}

// Where a window sits on the screen, as a crop geometry.
std::string window_crop(const std::string& id) {
  std::string geo = run_command("xdotool getwindowgeometry " + id);
  std::smatch pos, size;
  if (!std::regex_search(geo, pos, std::regex("Position: (-?\\d+),(-?\\d+)")) ||
      !std::regex_search(geo, size, std::regex("Geometry: (\\d+)x(\\d+)")))
    return "";
  return std::string(size[1]) + "x" + std::string(size[2]) + "+" + std::string(pos[1]) + "+" + std::string(pos[2]);
}

// Visible top-level windows titled Pebbbblers with their widths, leaving out
// the tray's stand-in status icon.
std::vector<std::pair<std::string, int>> app_windows() {
  std::vector<std::pair<std::string, int>> out;
  std::istringstream ids(run_command("xdotool search --onlyvisible --name '^Pebbbblers$'"));
  for (std::string id; std::getline(ids, id);) {
    if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos) continue;
    if (run_command("xprop -id " + id + " _XEMBED_INFO").find("_XEMBED_INFO(") != std::string::npos) continue;
    std::string geo = run_command("xdotool getwindowgeometry " + id);
    std::smatch m;
    int width = 0;
    if (std::regex_search(geo, m, std::regex("Geometry: (\\d+)x(\\d+)"))) width = std::stoi(m[1]);
    out.emplace_back(id, width);
  }
  return out;
}

long pixels_of(const std::string& png, const std::string& hex) {
  std::string out = run_command("convert '" + png + "' -depth 8 -format %c histogram:info:- | grep -i '#" + hex + "\\b'");
  long n = 0;
  std::sscanf(out.c_str(), " %ld:", &n);
  return n;
}

class SettingsWindowTest : public DesktopTest {
 protected:
  std::string shot(const std::string& name, const std::string& crop) {
    fs::create_directories(PEBBBBLERS_ARTIFACTS_DIR);
    std::string path = std::string(PEBBBBLERS_ARTIFACTS_DIR) + "/" + name;
    fs::remove(path);
    int status = -1;
    std::string out =
        run_command("import -display " + display() + " -window root -crop " + crop + " +repage '" + path + "'", &status);
    EXPECT_EQ(status, 0) << out;
    return path;
  }
  static void click(int x, int y) {
    run_command("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " sleep 0.1 click 1");
  }
  // A real click at the middle of what `element` (a page expression) finds; the
  // window sits at the screen's origin without a frame, so page and screen agree.
  static bool click_on(GtkShell& shell, const std::string& element) {
    const std::string find = "(() => { const e = " + element +
                             "; if (!e) return null; const r = e.getBoundingClientRect();"
                             " return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)]; })()";
    std::string at;
    if (!wait_until([&] {
          Result<std::string> r = shell.evaluate_script("settings", find);
          at = r.ok() ? *r : std::string();
          return at.size() > 2 && at.front() == '[';
        }))
      return false;
    ordered_json xy = ordered_json::parse(at);
    click(xy[0].get<int>(), xy[1].get<int>());
    return true;
  }
  static std::string button(const std::string& text) {
    return "[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === '" + text + "')";
  }
};

TEST_F(SettingsWindowTest, ListsEveryAgentAndSavesAPickedColourAndSizeThatTheOverlayDraws) {
  ::setenv("PEBBLERS_SOCKET", testing_support::kSocketId, 1);
  const std::string home = home_;
  const std::string claude = home + "/.claude";
  fs::create_directories(claude + "/projects");
  fs::create_directories(home + "/.codex");
  std::ofstream(home + "/.codex/config.toml") << "";
  fs::create_directories(home + "/.gemini/tmp");
  std::ofstream(home + "/.gemini/settings.json") << "{}\n";

  // Everything the app keeps lives to the end of the process, as in the app.
  auto* shell = new GtkShell(make_app_config(), pebbbblers_real_pages);
  auto* app = new DesktopApp(*shell);
  std::function<void(std::string_view)> tray_item;
  ASSERT_TRUE(app->setup([&](TrayRequest request) -> Result<std::unique_ptr<TrayMarks>> {
                   tray_item = std::move(request.on_item);
                   return std::unique_ptr<TrayMarks>(new NoMarks);
                 }).ok());
  ASSERT_TRUE(tray_item);

  ordered_json saved;
  std::string saved_text;
  std::thread worker([&] {
    [&] {
      ordered_json start = {{"session_id", kSession},
                            {"transcript_path", claude + "/projects/-p/" + std::string(kSession) + ".jsonl"},
                            {"cwd", home},
                            {"hook_event_name", "SessionStart"},
                            {"source", "startup"}};
      ASSERT_EQ(testing_support::HookProcess(home, start.dump()).finish().status, 0);
      ASSERT_TRUE(wait_until([] { return app_windows().size() == 1; })) << "no overlay";
      const std::string strip_crop = window_crop(app_windows()[0].first);
      ASSERT_FALSE(strip_crop.empty());
      std::string overlay_label;
      for (const std::string& l : shell->window_labels())
        if (l.rfind("overlay-", 0) == 0) overlay_label = l;
      ASSERT_FALSE(overlay_label.empty());
      // The look the overlay window is handed for its pebbler, as its page asks for it.
      auto overlay_look = [&]() -> std::string {
        std::promise<std::string> answer;
        auto got = answer.get_future();
        EXPECT_TRUE(shell->run_on_main([&] {
          app->dispatcher()->dispatch(CommandCall{overlay_label, "get_snapshot", ordered_json::object()},
                                      [&](Result<CommandAnswer> r) {
                                        std::string look;
                                        const ordered_json snapshot = r ? r->value() : ordered_json();
                                        if (r && snapshot["pebblers"].size() == 1) {
                                          const ordered_json& a = snapshot["pebblers"][0]["appearance"];
                                          look = a.value("color", std::string()) + " " + a.value("size", std::string());
                                        }
                                        answer.set_value(look);
                                      });
        }).ok());
        return got.wait_for(10s) == std::future_status::ready ? got.get() : std::string();
      };
      EXPECT_EQ(overlay_look(), "#D97757 M");

      ASSERT_TRUE(shell->run_on_main([&] { tray_item("settings"); }).ok());
      ASSERT_EQ(wait_for_title(*shell, "settings", "Pebbbblers — Settings"), "Pebbbblers — Settings");
      std::string settings;
      ASSERT_TRUE(wait_until([&] {
        for (auto& [id, width] : app_windows())
          if (width == 1120) settings = id;
        return !settings.empty();
      }));
      run_command("xdotool windowmove " + settings + " 0 0 windowsize " + settings + " 1280 800");
      // The sidebar lists the three setups, each row's mark in its palette colour;
      // a loaded machine may take a while to paint the resized window.
      std::string wide;
      auto marks_shown = [&] {
        for (const char* colour : {"D97757", "5E9E96", "9A86C6"})
          if (pixels_of(wide, colour) <= 40) return false;
        return true;
      };
      wait_until([&] {
        wide = shot("settings-setup-1280x800.png", "1280x800+0+0");
        return marks_shown();
      });
      for (const char* colour : {"D97757", "5E9E96", "9A86C6"}) EXPECT_GT(pixels_of(wide, colour), 40) << colour;

      // Open the colour panel, press in the square, then pick the large size.
      const std::string colour_button = "document.querySelector('[aria-label^=\"Pebbler colour\"]')";
      ASSERT_TRUE(click_on(*shell, colour_button));
      std::this_thread::sleep_for(800ms);
      shot("settings-colour-panel.png", "1280x800+0+0");
      // Press in the square: its middle is far from the colour it opened with.
      ASSERT_TRUE(click_on(*shell, "document.querySelector('[aria-label^=\"Saturation and brightness\"]')"));
      ASSERT_TRUE(wait_until([&] { return read_text(claude + "/pebblers.json").find("color") != std::string::npos; }))
          << "no colour saved";
      std::this_thread::sleep_for(500ms);
      ASSERT_TRUE(click_on(*shell, colour_button));
      std::this_thread::sleep_for(500ms);
      ASSERT_TRUE(click_on(*shell, button("Large")));
      ASSERT_TRUE(wait_until([&] { return read_text(claude + "/pebblers.json").find("\"L\"") != std::string::npos; }))
          << read_text(claude + "/pebblers.json");
      saved_text = read_text(claude + "/pebblers.json");
      ordered_json file = ordered_json::parse(saved_text, nullptr, false);
      if (file.is_object() && file.contains("pebbler")) saved = file["pebbler"];

      std::this_thread::sleep_for(1500ms);
      shot("settings-after-pick.png", "1280x800+0+0");
      const std::string colour = saved.value("color", std::string("#"));
      EXPECT_EQ(overlay_look(), colour + " L");
      shot("settings-overlay-redrawn.png", strip_crop);

      // The "When a turn finishes" tiles, each pictured as it ends up, the chosen one marked.
      const std::string done_card = "document.querySelector('[aria-label=\"When a turn finishes\"]')";
      ASSERT_TRUE(shell->evaluate_script("settings", "(() => { " + done_card + ".scrollIntoView({block: 'center'}); return 1; })()").ok());
      std::this_thread::sleep_for(1500ms);
      shot("settings-when-done-1280x800.png", "1280x800+0+0");
      // The same window in the dark theme, scrolled back to the name field.
      ASSERT_TRUE(shell->evaluate_script("settings", "(() => { document.querySelector('#editor-name').scrollIntoView({block: 'center'}); return 1; })()").ok());
      ASSERT_TRUE(shell->run_on_main([] {
        g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
      }).ok());
      std::this_thread::sleep_for(1500ms);
      shot("settings-setup-dark-1280x800.png", "1280x800+0+0");
      ASSERT_TRUE(shell->run_on_main([] {
        g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", FALSE, nullptr);
      }).ok());

      // The palette's hits carry their full path as a tooltip, shown on hover.
      ASSERT_TRUE(click_on(*shell, "document.querySelector('button.find')"));
      std::string hit_title;
      ASSERT_TRUE(wait_until([&] {
        Result<std::string> r = shell->evaluate_script("settings", "document.querySelector('#quick-find-0')?.title ?? null");
        hit_title = r.ok() ? *r : std::string();
        return hit_title.size() > 2 && hit_title.front() == '"';
      })) << hit_title;
      EXPECT_EQ(ordered_json::parse(hit_title), claude);
      Result<std::string> at = shell->evaluate_script(
          "settings", "(() => { const r = document.querySelector('#quick-find-0 .detail').getBoundingClientRect();"
                      " return [Math.round(r.x + 10), Math.round(r.y + r.height / 2)]; })()");
      ASSERT_TRUE(at.ok());
      ordered_json xy = ordered_json::parse(*at);
      run_command("xdotool mousemove " + std::to_string(xy[0].get<int>()) + " " + std::to_string(xy[1].get<int>()) +
                  " sleep 0.3 mousemove_relative 2 0");
      std::this_thread::sleep_for(2s);
      shot("settings-palette-tooltip-1280x800.png", "1280x800+0+0");
      run_command("xdotool key Escape");
      std::this_thread::sleep_for(500ms);

      // The General view, then both views at the smallest window.
      ASSERT_TRUE(click_on(*shell, button("General")));
      std::this_thread::sleep_for(1s);
      shot("settings-general-1280x800.png", "1280x800+0+0");
      run_command("xdotool windowsize " + settings + " 820 560");
      std::this_thread::sleep_for(1500ms);
      shot("settings-general-820x560.png", "820x560+0+0");
      ASSERT_TRUE(click_on(*shell, "[...document.querySelectorAll('button.setup')].find((b) => b.querySelector('.setup-name')?.textContent === 'default')"));
      std::this_thread::sleep_for(1s);
      shot("settings-setup-820x560.png", "820x560+0+0");

      // The projects list, once the running session's folder is a project: its
      // Show control is as tall as the form controls, its counts faint.
      run_command("xdotool windowsize " + settings + " 1280 800");
      ASSERT_TRUE(click_on(*shell, "document.querySelector('[role=\"tab\"]:nth-child(2)')"));
      ASSERT_TRUE(click_on(*shell, "[...document.querySelectorAll('button.add')].find((b) => b.textContent.includes('Add as project'))"));
      std::string show;
      ASSERT_TRUE(wait_until([&] {
        Result<std::string> r = shell->evaluate_script(
            "settings",
            "(() => { const g = document.querySelector('[role=\"group\"][aria-label=\"Show\"]'); if (!g) return null;"
            " const b = g.querySelector('button'), c = b.querySelector('.count');"
            " return [b.getBoundingClientRect().height, c ? getComputedStyle(c).color : '', getComputedStyle(b).color,"
            " getComputedStyle(document.documentElement).getPropertyValue('--faint').trim()]; })()");
        show = r.ok() ? *r : std::string();
        return show.size() > 2 && show.front() == '[';
      })) << show;
      ordered_json got = ordered_json::parse(show);
      EXPECT_EQ(got[0], 32) << show;
      EXPECT_NE(got[1], got[2]) << show;
      EXPECT_EQ(got[1], "rgb(115, 111, 104)") << show;  // --faint, #736f68
      std::this_thread::sleep_for(1s);
      shot("settings-projects-1280x800.png", "1280x800+0+0");
    }();
    shell->quit();
  });
  gtk_main();
  worker.join();

  ASSERT_TRUE(saved.is_object()) << saved_text;
  ASSERT_EQ(saved.size(), 2u) << saved_text;
  EXPECT_TRUE(std::regex_match(saved.value("color", std::string()), std::regex("#[0-9A-F]{6}"))) << saved_text;
  EXPECT_EQ(saved["size"], "L");
  // Byte for byte what the patch writer makes of that patch in a new file.
  {
    const std::string again = home + "/expected-pebblers.json";
    auto patch = parse_settings_patch(ordered_json{{"color", saved["color"]}, {"size", "L"}});
    ASSERT_TRUE(patch.ok());
    PathMap<CachedFile> cache;
    PathSet changed;
    ASSERT_TRUE(apply_patch_to_file(cache, changed, again, *patch, SettingsPatch{}, "pebblers.json", parse_setup_file,
                                    setup_file_writer)
                    .ok());
    EXPECT_EQ(saved_text, read_text(again));
  }
  // The app's threads are never joined; leave before any static object goes.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(HasFailure() ? 1 : 0);
}

class SettingsConnectTest : public DesktopTest {};

TEST_F(SettingsConnectTest, ConnectWritesHooksThatShowAPebblerAndDisconnectRestoresTheFile) {
  const std::string claude = home_ + "/.claude";
  fs::create_directories(claude + "/projects");
  const std::string original = "{\n  \"model\": \"sonnet\",\n  \"permissions\": {\"allow\": [\"Bash(ls:*)\"]}\n}\n";
  std::ofstream(claude + "/settings.json") << original;
  ::setenv("PEBBLERS_SOCKET", testing_support::kSocketId, 1);
  fs::create_directories(PEBBBBLERS_ARTIFACTS_DIR);
  // Speech needs the real Claude Code; without it a developer's machine
  // still checks the hooks, CI fails.
  std::string missing;
  const std::optional<std::string> claude_exe =
      testing_support::installed_agent_cli(PEBBBBLERS_AGENTS_DIR, "claude", missing);
  if (!claude_exe && testing_support::under_ci()) FAIL() << "the claude CLI could not be installed: " << missing;
  if (claude_exe) {
    fs::create_directories(home_ + "/.local/bin");
    fs::create_symlink(*claude_exe, home_ + "/.local/bin/claude");
  }
  auto mcp_list = [&] {
    return run_command("cd '" + home_ + "' && HOME='" + home_ + "' DISABLE_AUTOUPDATER=1 '" + home_ +
                       "/.local/bin/claude' mcp list 2>&1");
  };

  // The app's workers keep running until the process ends, as in the app, so
  // neither the shell they reach nor the app is ever destroyed.
  GtkShell& shell = *new GtkShell(make_app_config(), pebbbblers_real_pages);
  auto* app = new DesktopApp(shell);
  std::function<void(std::string_view)> tray_item;
  Result<void> set_up = app->setup([&](TrayRequest request) -> Result<std::unique_ptr<TrayMarks>> {
    tray_item = std::move(request.on_item);
    return std::unique_ptr<TrayMarks>(new NoMarks);
  });
  ASSERT_TRUE(set_up.ok()) << set_up.error();

  std::thread worker([&] {
    on_main([&] {
      if (tray_item) tray_item("settings");
    });
    ASSERT_EQ(wait_for_title(shell, "settings", "Pebbbblers"), "Pebbbblers — Settings");

    auto eval = [&](const std::string& script) {
      Result<std::string> r = shell.evaluate_script("settings", script);
      return r.ok() ? *r : "error: " + r.error();
    };
    // A real pointer click on the button of the Connections panel's row.
    auto click = [&](const std::string& row, const std::string& label) {
      // The panel is a grid: each row is its text, its pill, then the cell holding its button.
      const std::string find = "(() => { const s = document.querySelector('section[aria-label=\"Connections\"]');"
                               " if (!s) return null; const cells = [...s.children];"
                               " const i = cells.findIndex((c) => c.querySelector('strong')?.textContent === '" + row + "');"
                               " const b = i < 0 ? null : cells[i + 2]?.querySelector('button');"
                               " if (!b || b.disabled || b.textContent.trim() !== '" + label + "') return null;"
                               " const r = b.getBoundingClientRect(); return [Math.round(r.x + r.width / 2),"
                               " Math.round(r.y + r.height / 2)]; })()";
      std::string at;
      if (!wait_until([&] {
            at = eval(find);
            return at.size() > 2 && at.front() == '[';
          }))
        return false;
      ordered_json xy = ordered_json::parse(at);
      std::optional<unsigned long> id = shell.x_window_id("settings");
      if (!id) return false;
      run_command("xdotool mousemove --window " + std::to_string(*id) + " " + std::to_string(xy[0].get<int>()) + " " +
                  std::to_string(xy[1].get<int>()) + " click 1");
      return true;
    };
    auto message = [&] { return eval("document.querySelector('[role=\"status\"] span')?.textContent?.trim() ?? ''"); };

    // The first setup's Appearance tab opens by itself, with speech waiting for the hooks.
    ASSERT_TRUE(wait_until([&] {
      return eval("document.body.innerText.includes('Connect the hooks first: speech travels over them.')") == "true";
    })) << eval("document.body.innerText");
    run_command("import -window root '" + std::string(PEBBBBLERS_ARTIFACTS_DIR) + "/settings-not-connected.png'");

    ASSERT_TRUE(click("Hooks", "Connect"));
    ASSERT_TRUE(wait_until([&] { return read_text(claude + "/settings.json").find("--config-dir") != std::string::npos; }))
        << message();
    ordered_json settings = ordered_json::parse(read_text(claude + "/settings.json"));
    EXPECT_EQ(settings["model"], "sonnet");
    ASSERT_TRUE(settings["hooks"].is_object()) << settings.dump(2);
    ASSERT_TRUE(settings["hooks"]["SessionStart"].is_array()) << settings.dump(2);
    const std::string start = settings["hooks"]["SessionStart"].dump();
    EXPECT_NE(start.find("hook"), std::string::npos) << start;
    EXPECT_NE(start.find(claude), std::string::npos) << start;
    EXPECT_TRUE(wait_until([&] { return message() == "\"Hooks installed. New Claude sessions will show a pebbler.\""; }))
        << message();
    EXPECT_TRUE(wait_until([&] { return eval("document.body.innerText.includes('Let Claude speak through the pebbler.')") == "true"; }));
    run_command("import -window root '" + std::string(PEBBBBLERS_ARTIFACTS_DIR) + "/settings-connected.png'");

    // What the entry runs, fed one event from this setup, shows a pebbler.
    ordered_json event = {{"session_id", kConnectSession},
                          {"transcript_path", claude + "/projects/-w/" + std::string(kConnectSession) + ".jsonl"},
                          {"cwd", home_ + "/work"},
                          {"hook_event_name", "SessionStart"},
                          {"source", "startup"}};
    EXPECT_EQ(testing_support::HookProcess(home_, event.dump(), {}, {"--config-dir", claude}).finish().status, 0);
    EXPECT_TRUE(wait_until([&] {
      return run_command("xdotool search --onlyvisible --name '^Pebbbblers$'").find_first_of("0123456789") != std::string::npos;
    }));
    run_command("import -window root '" + std::string(PEBBBBLERS_ARTIFACTS_DIR) + "/settings-session-shown.png'");

    // Speech, through the real claude's own registration, when the test setup could install it.
    const bool speech = claude_exe.has_value();
    if (speech) {
      ASSERT_TRUE(click("MCP connector", "Connect"));
      EXPECT_TRUE(wait_until(
          [&] { return message() == "\"Speech connected. New Claude sessions can talk through their pebbler.\""; }, 60s))
          << message();
      const std::string listed = mcp_list();
      EXPECT_NE(listed.find("pebblers-overlay"), std::string::npos) << listed;
    } else {
      std::printf("the claude CLI could not be installed (%s); speech left out\n", missing.c_str());
    }

    ASSERT_TRUE(click("Hooks", "Disconnect"));
    const std::string removed = speech ? "\"Hooks and speech removed.\"" : "\"Hooks removed.\"";
    EXPECT_TRUE(wait_until([&] { return message() == removed; }, 60s)) << message();
    if (speech) {
      const std::string listed = mcp_list();
      EXPECT_EQ(listed.find("pebblers-overlay"), std::string::npos) << listed;
    }
    EXPECT_TRUE(wait_until([&] {
      return ordered_json::parse(read_text(claude + "/settings.json"), nullptr, false) == ordered_json::parse(original);
    })) << read_text(claude + "/settings.json");
  });
  std::thread quitter([&] {
    worker.join();
    shell.quit();
  });
  gtk_main();
  quitter.join();
}

}  // namespace
}  // namespace pebbbblers::desktop_testing
