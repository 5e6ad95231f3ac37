// The real executable started as a user starts it, under the test's own Xvfb
// with no window manager, tray host or session bus: its folders and socket,
// a second instance, the old display form in prefs.json, and an overlay for a
// session fed by real hook processes.
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "tests/desktop/desktop_harness.hpp"
#include "shell/web_renderer.hpp"
#include "tests/desktop/session_harness.hpp"
#include "tests/intake_fixture.hpp"

namespace pebbbblers::desktop_testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::ordered_json;
namespace fs = std::filesystem;

const char* const kSession = "5b0c2f4e-8d7a-4c11-9e21-3f6a0d9b7c42";

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The app on the test's own socket name, so the hook processes find it.
struct TestApp : AppProcess {
  TestApp(const std::string& home, const std::string& log, std::vector<std::string> env = {})
      : AppProcess(home, log, with_socket(std::move(env))) {}
  static std::vector<std::string> with_socket(std::vector<std::string> env) {
    env.push_back(std::string("PEBBLERS_SOCKET=") + testing_support::kSocketId);
    return env;
  }
};

// The environments of the processes the app started, one map each.
std::vector<std::map<std::string, std::string>> child_environments(pid_t app) {
  std::vector<std::map<std::string, std::string>> out;
  for (pid_t id : child_pids(app)) {
    std::map<std::string, std::string> vars;
    std::istringstream text(read_file("/proc/" + std::to_string(id) + "/environ"));
    for (std::string var; std::getline(text, var, '\0');) {
      const auto eq = var.find('=');
      if (eq != std::string::npos) vars[var.substr(0, eq)] = var.substr(eq + 1);
    }
    out.push_back(std::move(vars));
  }
  return out;
}

std::string hook_event(const std::string& home, const char* name) {
  ordered_json e = {{"session_id", kSession},
                    {"transcript_path", home + "/.claude/projects/-p/" + std::string(kSession) + ".jsonl"},
                    {"cwd", home},
                    {"hook_event_name", name}};
  if (std::string(name) == "SessionStart") e["source"] = "startup";
  if (std::string(name) == "SessionEnd") e["reason"] = "other";
  return e.dump();
}

// Overlay strips on screen: visible windows titled Pebbbblers, leaving out the
// tray's stand-in status icon (it carries _XEMBED_INFO).
std::vector<std::string> visible_overlays() {
  std::vector<std::string> out;
  std::istringstream ids(run_command("xdotool search --onlyvisible --name '^Pebbbblers$'"));
  for (std::string id; std::getline(ids, id);) {
    if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos) continue;
    if (run_command("xprop -id " + id + " _XEMBED_INFO").find("_XEMBED_INFO(") != std::string::npos) continue;
    out.push_back(id);
  }
  return out;
}

// The model GDK gives the test screen's one monitor, as the app sees it.
std::string monitor_model() {
  GdkMonitor* m = gdk_display_get_monitor(gdk_display_get_default(), 0);
  const char* model = m ? gdk_monitor_get_model(m) : nullptr;
  return model ? model : "";
}

class AppProcessTest : public DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    home = home_ + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(home + "/.claude/projects");
  }
  std::string home;
};

TEST_F(AppProcessTest, StartsListensShowsASessionAndRefusesASecondInstance) {
  const std::string model = monitor_model();
  ASSERT_FALSE(model.empty());
  const std::string app_dir = home + "/.config/dev.vombat.pebbbblers";
  fs::create_directories(app_dir);
  {
    std::ofstream(app_dir + "/prefs.json") << ordered_json({{"screen", model}}).dump();
  }

  TestApp app(home, home + "/app.log");
  ASSERT_TRUE(app.logged("[pebblers] listening on")) << app.log();
  struct stat st{};
  ASSERT_EQ(::stat((home + "/.pebblers").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(fs::exists(home + std::string("/.pebblers/") + testing_support::kSocketId));
  EXPECT_TRUE(visible_overlays().empty());

  // The plain monitor name became that monitor's display.
  ordered_json prefs = ordered_json::parse(read_file(app_dir + "/prefs.json"));
  ASSERT_TRUE(prefs["screen"].is_object()) << prefs.dump();
  EXPECT_EQ(prefs["screen"]["token"], model);
  EXPECT_EQ(prefs["screen"]["width"], 1920);

  // A second instance leaves the first alone and takes no hooks.
  {
    TestApp second(home, home + "/second.log");
    EXPECT_TRUE(second.logged("another Pebblers instance is listening")) << second.log();
  }

  EXPECT_EQ(testing_support::HookProcess(home, hook_event(home, "SessionStart")).finish().status, 0);
  ASSERT_TRUE(wait_until([] { return visible_overlays().size() == 1; })) << app.log();
  const std::string id = visible_overlays()[0];
  const std::string props = run_command("xprop -id " + id);
  for (const char* want : {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_STICKY", "_NET_WM_STATE_SKIP_TASKBAR"}) {
    EXPECT_NE(props.find(want), std::string::npos) << want << "\n" << props;
  }
  run_command("import -window root '" + std::string(PEBBBBLERS_ARTIFACTS_DIR) + "/app-one-session.png'");

  EXPECT_EQ(testing_support::HookProcess(home, hook_event(home, "SessionEnd")).finish().status, 0);
  EXPECT_TRUE(wait_until([] { return visible_overlays().empty(); }, 60s));
  EXPECT_TRUE(app.running()) << app.log();
}

TEST_F(AppProcessTest, PaintsWithNoVariablesAndKeepsTheUsersOwn) {
  // Xvfb has no GPU; the user set one of the variables the app would choose.
  TestApp app(home, home + "/app.log", {"LP_NUM_THREADS=3"});
  ASSERT_TRUE(app.logged("[pebblers] listening on")) << app.log();
  EXPECT_EQ(testing_support::HookProcess(home, hook_event(home, "SessionStart")).finish().status, 0);
  ASSERT_TRUE(wait_until([] { return visible_overlays().size() == 1; })) << app.log();
  const std::string shot = std::string(PEBBBBLERS_ARTIFACTS_DIR) + "/app-software-gl.png";
  // The pebbler's body colour on the screen: the strip painted.
  ASSERT_TRUE(wait_until([&] {
    run_command("import -window root '" + shot + "'");
    const std::string out = run_command("convert '" + shot + "' -depth 8 -format %c histogram:info:- | grep -ci '#D97757'");
    return std::atoi(out.c_str()) > 0;
  })) << app.log();
  bool web_process = false;
  for (const auto& vars : child_environments(app.pid())) {
    if (!vars.count("WEBKIT_SKIA_ENABLE_CPU_RENDERING") && !vars.count("LP_NUM_THREADS")) continue;
    web_process = true;
    if (has_render_node()) continue;
    auto value = [&](const char* name) { return vars.count(name) ? vars.at(name) : "(unset)"; };
    EXPECT_EQ(value("WEBKIT_SKIA_ENABLE_CPU_RENDERING"), "1");
    EXPECT_EQ(value("LP_NUM_THREADS"), "3");
    EXPECT_EQ(vars.count("WEBKIT_DISABLE_DMABUF_RENDERER"), 0u);
  }
  EXPECT_TRUE(web_process || has_render_node());
}

TEST_F(AppProcessTest, AKilledAppLeavesItsSocketAndTheNextStartReplacesIt) {
  const std::string socket = home + std::string("/.pebblers/") + testing_support::kSocketId;
  {
    TestApp app(home, home + "/first.log");
    ASSERT_TRUE(app.logged("[pebblers] listening on")) << app.log();
  }
  EXPECT_TRUE(fs::exists(socket));
  TestApp again(home, home + "/again.log");
  ASSERT_TRUE(again.logged("[pebblers] listening on")) << again.log();
  EXPECT_EQ(testing_support::HookProcess(home, hook_event(home, "SessionStart")).finish().status, 0);
  EXPECT_TRUE(wait_until([] { return visible_overlays().size() == 1; })) << again.log();
}

}  // namespace
}  // namespace pebbbblers::desktop_testing
