// The overlay windows of the real app parts under Xvfb, fed by real
// `pebbbblers hook` processes through the real intake: a session start
// opens one overlay strip, the page's shelf height sizes it, clicks pass
// through except over a hit box, and the session's end closes it again.
#include <sys/prctl.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <thread>

#include "app/intake/start.hpp"
#include "app/overlay/broadcaster.hpp"
#include "app/overlay/page_commands.hpp"
#include "app/overlay/supervisor.hpp"
#include "app/tick.hpp"
#include "core/clock.hpp"
#include "tests/desktop/desktop_harness.hpp"
#include "tests/intake_fixture.hpp"

namespace pebbbblers::desktop_testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::ordered_json;

const char* const kSession = "9a701d8e-1b0b-4d16-8a7a-bb11b47508b8";

std::string hook_event(const std::string& home, const char* name) {
  ordered_json e = {{"session_id", kSession},
                    {"transcript_path", home + "/.claude/projects/-home-u/" + std::string(kSession) + ".jsonl"},
                    {"cwd", home},
                    {"hook_event_name", name}};
  if (std::string(name) == "SessionStart") e["source"] = "startup";
  if (std::string(name) == "SessionEnd") e["reason"] = "other";
  return e.dump();
}

// The app's worker loops, owned by the test so they stop before the shell goes.
class Loops {
 public:
  Loops(Shell& shell, const OverlayStates& states, SharedAppState app) {
    threads_.emplace_back([this, &shell, states, app] {
      OverlaySupervisor supervisor({&shell, states, app});
      while (!stop_) {
        std::this_thread::sleep_for(kSupervisorPause);
        supervisor.guarded_pass(OverlaySupervisor::Clock::now());
      }
    });
    threads_.emplace_back([this, app] {
      TickState tick;
      while (!stop_) {
        std::this_thread::sleep_for(kTickPeriod);
        guarded_tick_pass(*app, tick, wall_ms(), std::chrono::steady_clock::now());
      }
    });
  }
  ~Loops() {
    stop_ = true;
    for (auto& t : threads_) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

// A home folder of the test's own (a short name: the socket's path must fit),
// so each test's socket is its own even when the tests share one process.
std::string own_home(const std::string& base, const std::string& name) {
  const std::string home = base + "/" + name;
  std::filesystem::create_directories(home);
  return home;
}

std::optional<HookListener> listener_in(const std::string& home) {
  const std::string saved = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::setenv("HOME", home.c_str(), 1);
  std::optional<HookListener> listener = open_hook_listener();
  ::setenv("HOME", saved.c_str(), 1);
  return listener;
}

// Children of this process that are WebKit's web processes.
int web_processes() { return static_cast<int>(child_pids(::getpid(), "WebKitWebProces").size()); }

std::string field(const std::string& text, const std::string& name) {
  std::smatch m;
  if (std::regex_search(text, m, std::regex(name + "[=:] *([^\\n]*)"))) return m[1];
  return "";
}

// "WINDOW" of the pointer once it is at (x, y).
std::string window_under(int x, int y) {
  run_command("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y));
  return field(run_command("xdotool getmouselocation --shell"), "WINDOW");
}

// Absolute geometry as xwininfo reports it: "x,y wxh".
std::string placed(unsigned long xid) {
  const std::string info = run_command("xwininfo -id " + std::to_string(xid));
  return field(info, "Absolute upper-left X") + "," + field(info, "Absolute upper-left Y") + " " +
         field(info, "Width") + "x" + field(info, "Height");
}

TEST_F(DesktopTest, ASessionOpensOneClickThroughOverlayThatFollowsItsPageAndClosesWhenItEnds) {
  ::setenv("PEBBLERS_SOCKET", testing_support::kSocketId, 1);
  const std::string home = own_home(home_, "strip");
  run([&](GtkShell& shell, StubDispatcher&) {
    OverlayStates states = make_overlay_states();
    auto broadcaster = std::make_shared<OverlayBroadcaster>(shell, states);
    SharedAppState app = make_app_state(broadcaster, make_registry(home, std::nullopt));
    broadcaster->attach(app);
    auto started = start_hook_intake(app, listener_in(home));
    ASSERT_TRUE(started.ok() && *started) << (started.ok() ? "no listener" : started.error());
    Loops loops(shell, states, app);

    // Idle with no session: no window and no web process.
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(shell.window_labels().empty());
    EXPECT_EQ(web_processes(), 0);

    EXPECT_EQ(testing_support::HookProcess(home, hook_event(home, "SessionStart")).finish().status, 0);
    ASSERT_TRUE(wait_until([&] { return shell.has_window("overlay-1"); }));
    std::optional<unsigned long> xid;
    ASSERT_TRUE(wait_until([&] { return (xid = shell.x_window_id("overlay-1")).has_value(); }));
    const std::string id = std::to_string(*xid);
    EXPECT_GE(web_processes(), 1);
    ASSERT_TRUE(wait_until([&] { return run_command("xwininfo -id " + id).find("IsViewable") != std::string::npos; }));

    // Exactly one overlay, with the window attributes it was made with.
    EXPECT_EQ(shell.window_labels(), std::vector<std::string>{"overlay-1"});
    const std::string visible = run_command("xdotool search --onlyvisible --name '^Pebbbblers$'");
    EXPECT_EQ(std::count(visible.begin(), visible.end(), '\n'), 1) << visible;
    const std::string props = run_command("xprop -id " + id);
    for (const char* want : {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_STICKY", "_NET_WM_STATE_SKIP_TASKBAR",
                             "_NET_WM_DESKTOP(CARDINAL) = 4294967295", "Client accepts input or input focus: False",
                             "_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0, 0x0, 0x0, 0x0", "\"Pebbbblers\""}) {
      EXPECT_NE(props.find(want), std::string::npos) << want << "\n" << props;
    }
    EXPECT_EQ(field(run_command("xwininfo -id " + id), "Depth"), "32");
    // The whole 1920x1080 screen is the work area without a window manager:
    // the strip is 80 % of it, on its bottom edge.
    EXPECT_TRUE(wait_until([&] { return placed(*xid) == "0,216 1920x864"; })) << placed(*xid);

    // The page reports its shelf: the window follows at once.
    ASSERT_TRUE(shell.run_on_main([&] { set_shelf_extent(shell, states, "overlay-1", 120); }).ok());
    EXPECT_TRUE(wait_until([&] { return placed(*xid) == "0,960 1920x120"; })) << placed(*xid);

    // Clicks pass through everywhere but over a hit box.
    const std::string root = window_under(10, 10);
    EXPECT_EQ(window_under(500, 1000), root);
    ASSERT_TRUE(shell.run_on_main([&] { set_hit_boxes(states, "overlay-1", {{100, 20, 50, 50}}); }).ok());
    EXPECT_TRUE(wait_until([&] { return window_under(120, 990) != root; }));
    EXPECT_TRUE(wait_until([&] { return window_under(500, 1000) == root; }));
    EXPECT_TRUE(wait_until([&] { return window_under(155, 1035) != root; }));  // inside the 6 px margin

    // The session's end: it leaves for 1.6 s, then its overlay lingers 5 s.
    const auto ended = std::chrono::steady_clock::now();
    EXPECT_EQ(testing_support::HookProcess(home, hook_event(home, "SessionEnd")).finish().status, 0);
    EXPECT_TRUE(wait_until([&] { return !shell.has_window("overlay-1"); }, 60s));
    const auto closed_after = std::chrono::steady_clock::now() - ended;
    // Wanted last at the end's own broadcast at the latest before it went,
    // so the linger alone bounds it from below.
    EXPECT_GE(closed_after, 5s);
    std::string gone;
    EXPECT_TRUE(wait_until([&] {
      gone = run_command("xwininfo -id " + id);
      return gone.find("IsViewable") == std::string::npos;
    })) << gone;
    // The app goes on without any window.
    EXPECT_TRUE(shell.run_on_main([] {}).ok());
    EXPECT_TRUE(shell.window_labels().empty());
  });
}

// A window manager that publishes a work area 40 px short of the screen (a
// bottom panel), for as long as it lives. Started before anything in this
// process asks GDK about window managers, which it then remembers a while.
class WorkAreaWm {
 public:
  WorkAreaWm() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      ::dup2(fds[1], 1);
      ::close(fds[0]);
      ::execl(WORK_AREA_WM_EXE, WORK_AREA_WM_EXE, "0", "0", "1920", "1040", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string line;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    ::close(fds[0]);
    ready_ = line == "ready";
  }
  ~WorkAreaWm() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool ready() const { return ready_; }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
};

using WorkAreaTest = DesktopTest;

TEST_F(WorkAreaTest, TheStripStandsOnTheWorkAreaTheWindowManagerPublishes) {
  ::setenv("PEBBLERS_SOCKET", testing_support::kSocketId, 1);
  const std::string home = own_home(home_, "area");
  WorkAreaWm wm;
  ASSERT_TRUE(wm.ready());
  run([&](GtkShell& shell, StubDispatcher&) {
    auto monitors = shell.monitors();
    ASSERT_TRUE(monitors.ok() && monitors->size() == 1u);
    EXPECT_EQ(monitors->front().work_area, (PhysicalRect{0, 0, 1920, 1040}));
    EXPECT_EQ(monitors->front().geometry, (PhysicalRect{0, 0, 1920, 1080}));

    OverlayStates states = make_overlay_states();
    auto broadcaster = std::make_shared<OverlayBroadcaster>(shell, states);
    SharedAppState app = make_app_state(broadcaster, make_registry(home, std::nullopt));
    broadcaster->attach(app);
    auto started = start_hook_intake(app, listener_in(home));
    ASSERT_TRUE(started.ok() && *started);
    Loops loops(shell, states, app);
    EXPECT_EQ(testing_support::HookProcess(home, hook_event(home, "SessionStart")).finish().status, 0);
    std::optional<unsigned long> xid;
    ASSERT_TRUE(wait_until([&] { return (xid = shell.x_window_id("overlay-1")).has_value(); }));
    // 80 % of 1040 is 832, its bottom edge on the panel's top at 1040.
    EXPECT_TRUE(wait_until([&] { return placed(*xid) == "0,208 1920x832"; })) << placed(*xid);
    ASSERT_TRUE(shell.run_on_main([&] { set_shelf_extent(shell, states, "overlay-1", 100); }).ok());
    EXPECT_TRUE(wait_until([&] { return placed(*xid) == "0,940 1920x100"; })) << placed(*xid);
    // The screen key still names the whole monitor.
    EXPECT_EQ(list_overlay_windows(states),
              (std::vector<std::pair<std::string, std::string>>{{"screen|1920x1080|0,0", "overlay-1"}}));
  });
}

// GTK at scale 2: windows take logical sizes, so an odd physical height
// cannot be met; the strip keeps its bottom edge on the screen's and the hit
// boxes are carried into physical pixels with the window's scale.
class ScaledOverlayTest : public DesktopTest {
 protected:
  int wanted_scale() const override { return 2; }
};

TEST_F(ScaledOverlayTest, AtScaleTwoTheBottomEdgeHoldsAndHitBoxesScale) {
  ::setenv("PEBBLERS_SOCKET", testing_support::kSocketId, 1);
  const std::string home = own_home(home_, "scaled");
  run([&](GtkShell& shell, StubDispatcher&) {
    auto monitors = shell.monitors();
    ASSERT_TRUE(monitors.ok() && monitors->size() == 1u);
    ASSERT_EQ(monitors->front().scale, 2);
    EXPECT_EQ(monitors->front().work_area, (PhysicalRect{0, 0, 1920, 1080}));

    OverlayStates states = make_overlay_states();
    auto broadcaster = std::make_shared<OverlayBroadcaster>(shell, states);
    SharedAppState app = make_app_state(broadcaster, make_registry(home, std::nullopt));
    broadcaster->attach(app);
    auto started = start_hook_intake(app, listener_in(home));
    ASSERT_TRUE(started.ok() && *started);
    Loops loops(shell, states, app);
    EXPECT_EQ(testing_support::HookProcess(home, hook_event(home, "SessionStart")).finish().status, 0);
    std::optional<unsigned long> xid;
    ASSERT_TRUE(wait_until([&] { return (xid = shell.x_window_id("overlay-1")).has_value(); }));
    EXPECT_TRUE(wait_until([&] { return placed(*xid) == "0,216 1920x864"; })) << placed(*xid);
    std::optional<double> room;
    ASSERT_TRUE(shell.run_on_main([&] { room = shelf_room(shell, states, "overlay-1"); }).ok());
    EXPECT_EQ(room, 432);

    // 120.5 logical px is 241 physical: GTK makes it 242 and keeps the bottom at 1080.
    ASSERT_TRUE(shell.run_on_main([&] { set_shelf_extent(shell, states, "overlay-1", 120.5); }).ok());
    EXPECT_TRUE(wait_until([&] { return placed(*xid) == "0,838 1920x242"; })) << placed(*xid);
    // The supervisor's next re-plans send the same values once and then nothing.
    std::this_thread::sleep_for(4500ms);
    EXPECT_EQ(placed(*xid), "0,838 1920x242");

    // A box at (100, 20) of 50 x 50 logical px, grown by 6, in physical pixels:
    // 188..312 across and 866..990 down.
    const std::string root = window_under(10, 10);
    ASSERT_TRUE(shell.run_on_main([&] { set_hit_boxes(states, "overlay-1", {{100, 20, 50, 50}}); }).ok());
    EXPECT_TRUE(wait_until([&] { return window_under(190, 868) != root; }));
    EXPECT_TRUE(wait_until([&] { return window_under(320, 900) == root; }));
    EXPECT_TRUE(wait_until([&] { return window_under(300, 985) != root; }));
    EXPECT_TRUE(wait_until([&] { return window_under(300, 995) == root; }));
  });
}

}  // namespace
}  // namespace pebbbblers::desktop_testing
