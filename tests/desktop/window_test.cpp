// Window attributes as the X server sees them, click-through, and the
// desktop queries, under the test's own Xvfb.
#include <atomic>
#include <chrono>
#include <future>
#include <regex>

#include "tests/desktop/desktop_harness.hpp"
// After the test headers: Xlib's macros would rename some of theirs.
#include <gdk/gdkx.h>

namespace pebbbblers::desktop_testing {
namespace {

// Gives the form xwininfo and xprop take after -id: 1293 becomes "0x50d". The buffer has room to
// spare, as a 64-bit id needs at most 19 bytes with its prefix and closing null.
std::string hex_id(unsigned long id) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%lx", id);
  return buf;
}

// "Absolute upper-left X:  50" -> 50
long field(const std::string& text, const std::string& name) {
  // The name goes into the pattern as it is, so it must hold no regex operators. The first match
  // in the text wins. When the line is missing, the result is a number that no expected position
  // or size equals, so a polling loop just tries again.
  std::smatch m;
  if (!std::regex_search(text, m, std::regex(name + R"(:\s+(-?\d+))"))) return -1000000;
  return std::stol(m[1]);
}

// Moves the real pointer to root coordinates and returns the decimal id of the window xdotool
// finds there. If no id can be read, the tool's raw output comes back, so that it shows up in the
// comparison.
std::string window_under_pointer(int x, int y) {
  run_command("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y));
  std::string out = run_command("xdotool getmouselocation --shell");
  std::smatch m;
  return std::regex_search(out, m, std::regex(R"(WINDOW=(\d+))")) ? std::string(m[1]) : out;
}

// xwininfo prints the root's id in hex while xdotool prints ids in decimal, so it is converted
// here to be comparable with window_under_pointer: 0x50d becomes "1293".
std::string root_id() {
  std::smatch m;
  std::string out = run_command("xwininfo -root");
  return std::regex_search(out, m, std::regex(R"(Window id: (0x[0-9a-f]+))")) ? std::to_string(std::stoul(m[1], nullptr, 16))
                                                                               : out;
}

WindowSpec strip(const std::string& label, PhysicalRect at) {
  WindowSpec spec = overlay_spec(label, "/idle");
  spec.geometry = at;
  return spec;
}

// Another client destroys the window while the app still has requests on it
// to make (here made at once, before the app has read that it is gone): the
// errors are logged, the app goes on, the window is forgotten and one of the
// same label can be built again.
TEST_F(DesktopTest, AWindowDestroyedByAnotherClientIsForgotten) {
  run([](GtkShell& shell, StubDispatcher&) {
    ASSERT_TRUE(shell.create_window(plain_spec("settings", "/idle")).ok());
    EXPECT_EQ(wait_for_title(shell, "settings", "idle"), "idle");
    std::optional<unsigned long> id = shell.x_window_id("settings");
    ASSERT_TRUE(id.has_value());
    // The whole sequence runs as one job on the main thread. The main loop cannot read the destroy
    // event in the middle of it, which is what keeps the later requests aimed at a window GDK
    // still believes in.
    ASSERT_TRUE(shell.run_on_main([&] {
                       // A second connection makes this a different client as far as the X server
                       // is concerned.
                       Display* other = XOpenDisplay(nullptr);
                       ASSERT_NE(other, nullptr);
                       XDestroyWindow(other, *id);
                       // Waits until the server has handled the destroy. Without it, the requests
                       // below could reach the server first and succeed.
                       XSync(other, False);
                       XCloseDisplay(other);
                       GdkDisplay* display = gdk_display_get_default();
                       // Looks in GDK's own table, not on the server, so the dead window is still
                       // found until its destroy event is handled.
                       GdkWindow* gdk = gdk_x11_window_lookup_for_display(GDK_X11_DISPLAY(display), *id);
                       ASSERT_NE(gdk, nullptr);
                       gdk_window_raise(gdk);
                       gdk_window_invalidate_rect(gdk, nullptr, TRUE);
                       gdk_window_process_updates(gdk, TRUE);
                       // The round trip brings the errors for the requests above back inside this
                       // job instead of at some later point.
                       gdk_display_sync(display);
                     })
                    .ok());
    // Polled from the test's thread: the main loop must get its turn to read the destroy event
    // before the label is dropped.
    EXPECT_TRUE(wait_until([&] { return !shell.has_window("settings"); })) << "the destroyed window stayed listed";
    ASSERT_TRUE(shell.create_window(plain_spec("settings", "/idle")).ok());
    EXPECT_EQ(wait_for_title(shell, "settings", "idle"), "idle");
  });
}

TEST_F(DesktopTest, OverlayWindowCarriesItsHintsFromTheFirstMap) {
  run([](GtkShell& shell, StubDispatcher&) {
    ASSERT_TRUE(shell.create_window(strip("overlay-1", {50, 900, 400, 100})).ok());
    EXPECT_EQ(wait_for_title(shell, "overlay-1", "idle"), "idle");
    std::optional<unsigned long> id = shell.x_window_id("overlay-1");
    ASSERT_TRUE(id.has_value());
    const std::string win = hex_id(*id);
    std::string info;
    // Waits for the map and the placement together, so the other fields can be checked on the same
    // xwininfo output.
    ASSERT_TRUE(wait_until([&] {
      info = run_command("xwininfo -id " + win);
      return info.find("IsViewable") != std::string::npos && field(info, "Absolute upper-left Y") == 900;
    })) << info;
    // A 32-bit depth has an alpha channel, which see-through drawing needs.
    EXPECT_EQ(field(info, "Depth"), 32) << info;
    EXPECT_EQ(field(info, "Absolute upper-left X"), 50);
    EXPECT_EQ(field(info, "Width"), 400);
    EXPECT_EQ(field(info, "Height"), 100);

    std::string props = run_command("xprop -id " + win);
    for (const char* state : {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_STICKY", "_NET_WM_STATE_SKIP_TASKBAR"})
      EXPECT_NE(props.find(state), std::string::npos) << state << "\n" << props;
    EXPECT_NE(props.find("Client accepts input or input focus: False"), std::string::npos) << props;
    // Equal minimum and maximum sizes tell a window manager that the window cannot be resized.
    EXPECT_NE(props.find("program specified minimum size: 400 by 100"), std::string::npos) << props;
    EXPECT_NE(props.find("program specified maximum size: 400 by 100"), std::string::npos) << props;
    // 4294967295 is 0xFFFFFFFF, the value that means "on all desktops".
    EXPECT_NE(props.find("_NET_WM_DESKTOP(CARDINAL) = 4294967295"), std::string::npos) << props;
    // The first number flags that the decorations field is set and the third is that field: zero,
    // so no border or title bar.
    EXPECT_NE(props.find("_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0, 0x0"), std::string::npos) << props;
    EXPECT_NE(props.find("WM_NAME(UTF8_STRING) = \"Pebbbblers\""), std::string::npos) << props;

    // Later geometry keeps min = max.
    ASSERT_TRUE(shell.set_size("overlay-1", 600, 120).ok());
    ASSERT_TRUE(shell.set_position("overlay-1", 10, 960).ok());
    // Size and position are changed by two separate calls, so one may show before the other; the
    // loop waits for both.
    ASSERT_TRUE(wait_until([&] {
      info = run_command("xwininfo -id " + win);
      return field(info, "Height") == 120 && field(info, "Absolute upper-left Y") == 960;
    })) << info;
    EXPECT_EQ(field(info, "Width"), 600);
    EXPECT_EQ(field(info, "Absolute upper-left X"), 10);
    props = run_command("xprop -id " + win + " WM_NORMAL_HINTS");
    EXPECT_NE(props.find("program specified minimum size: 600 by 120"), std::string::npos) << props;
    EXPECT_NE(props.find("program specified maximum size: 600 by 120"), std::string::npos) << props;

    // The page draws into the see-through window: its status box is the
    // page's colour, the rest shows what is below (black without a compositor).
    const std::string shot = std::string(::testing::TempDir()) + "pebbbblers-overlay.png";
    EXPECT_TRUE(wait_until([&] {
      run_command("import -window root " + shot);
      // Root pixel (20, 994) is (10, 34) inside the window, now at (10, 960). The shot is retaken
      // until the page has painted there.
      return run_command("convert " + shot + " -crop 1x1+20+994 txt:").find("#D97757") != std::string::npos;
    })) << shot;
    // Root pixel (500, 1060) is (490, 100) inside the 600 by 120 window, so it is still covered by
    // it but lies outside the box.
    EXPECT_NE(run_command("convert " + shot + " -crop 1x1+500+1060 txt:").find("#000000"), std::string::npos);
  });
}

TEST_F(DesktopTest, ClickThroughFollowsTheInputShape) {
  run([](GtkShell& shell, StubDispatcher&) {
    ASSERT_TRUE(shell.create_window(strip("overlay-1", {0, 880, 1920, 200})).ok());
    EXPECT_EQ(wait_for_title(shell, "overlay-1", "idle"), "idle");
    const std::string root = root_id();
    // Taking input: the pointer is over our window, not the root.
    ASSERT_TRUE(wait_until([&] { return window_under_pointer(500, 1000) != root; }));
    ASSERT_TRUE(shell.set_ignore_cursor_events("overlay-1", true).ok());
    // Each check uses a new x, so its first probe really moves the pointer. y = 1000 stays within
    // the strip, which spans 880 to 1080.
    EXPECT_TRUE(wait_until([&] { return window_under_pointer(501, 1000) == root; }));
    ASSERT_TRUE(shell.set_ignore_cursor_events("overlay-1", false).ok());
    EXPECT_TRUE(wait_until([&] { return window_under_pointer(502, 1000) != root; }));
    // Hidden and shown again, the shape still holds.
    ASSERT_TRUE(shell.set_ignore_cursor_events("overlay-1", true).ok());
    ASSERT_TRUE(shell.hide_window("overlay-1").ok());
    ASSERT_TRUE(shell.show_window("overlay-1").ok());
    EXPECT_TRUE(wait_until([&] { return window_under_pointer(503, 1000) == root; }));
  });
}

TEST_F(DesktopTest, MonitorsAndPointerAreReadOnTheMainThread) {
  run([](GtkShell& shell, StubDispatcher&) {
    Result<std::vector<MonitorInfo>> monitors = shell.monitors();
    ASSERT_TRUE(monitors.ok()) << monitors.error();
    ASSERT_EQ(monitors->size(), 1u);
    const MonitorInfo& m = monitors->front();
    EXPECT_EQ(m.name.value_or(""), "screen");
    EXPECT_EQ(m.geometry, (PhysicalRect{0, 0, 1920, 1080}));
    EXPECT_EQ(m.work_area, (PhysicalRect{0, 0, 1920, 1080}));
    EXPECT_EQ(m.scale, 1.0);
    EXPECT_TRUE(m.primary);

    // A label with no window gives an error, not a reading of zeros.
    EXPECT_FALSE(shell.pointer_reading("overlay-9").ok());
    ASSERT_TRUE(shell.create_window(strip("overlay-1", {100, 200, 300, 100})).ok());
    EXPECT_EQ(wait_for_title(shell, "overlay-1", "idle"), "idle");
    run_command("xdotool mousemove 123 245");
    Result<PointerReading> r = make_error("unread");
    ASSERT_TRUE(wait_until([&] {
      r = shell.pointer_reading("overlay-1");
      // Waits for both the pointer's move and the window's placement. Pointer coordinates are the
      // root's, not the window's: 123, though the window starts at x = 100.
      return r.ok() && r->pointer_x == 123 && r->window_y == 200;
    }));
    EXPECT_EQ(r->pointer_y, 245);
    EXPECT_EQ(r->window_x, 100);
    EXPECT_EQ(r->scale, 1.0);
  });
}

// A broadcast reads the monitors on every hook event: from another thread
// the list comes without waiting for a main thread that is busy.
TEST_F(DesktopTest, MonitorsAreReadWhileTheMainThreadIsBusy) {
  run([](GtkShell& shell, StubDispatcher&) {
    std::atomic<bool> busy{false};
    std::promise<void> release;
    // A shared future can be copied into the job, where a plain one could only be moved.
    std::shared_future<void> released = release.get_future().share();
    ASSERT_TRUE(shell.post([&busy, released] {
      busy = true;
      // Bounded, so that a shell that does wait fails the test instead of hanging it.
      released.wait_for(std::chrono::seconds(20));
      busy = false;
    }).ok());
    ASSERT_TRUE(wait_until([&] { return busy.load(); }));
    Result<std::vector<MonitorInfo>> monitors = shell.monitors();
    // Must be read before the release below, which lets the job clear the flag. Had monitors()
    // waited for the main thread, the job would have timed out and the flag would be false by now.
    const bool answered_while_busy = busy.load();
    release.set_value();
    EXPECT_TRUE(answered_while_busy);
    ASSERT_TRUE(monitors.ok()) << monitors.error();
    ASSERT_EQ(monitors->size(), 1u);
    EXPECT_EQ(monitors->front().geometry, (PhysicalRect{0, 0, 1920, 1080}));
  });
}

TEST_F(DesktopTest, JobsFromWorkersRunOnTheMainThreadInOrder) {
  run([](GtkShell& shell, StubDispatcher&) {
    EXPECT_FALSE(shell.on_main_thread());
    std::vector<int> order;
    bool on_main = false;
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(shell.post([&order, i] { order.push_back(i); }).ok());
    // Returns only after its job has run, behind the five posted ones, so order and on_main can
    // then be read here without a lock.
    ASSERT_TRUE(shell.run_on_main([&] {
      on_main = shell.on_main_thread();
      // A job posted from the main thread runs at once.
      ASSERT_TRUE(shell.run_on_main([&] { order.push_back(99); }).ok());
    }).ok());
    EXPECT_TRUE(on_main);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 99}));
    EXPECT_FALSE(shell.close_window("nobody").ok());
    EXPECT_FALSE(shell.create_window(plain_spec("", "/idle")).ok());
    ASSERT_TRUE(shell.create_window(plain_spec("main", "/idle")).ok());
    EXPECT_EQ(shell.create_window(plain_spec("main", "/idle")).error(), "a window labelled main already exists");
    // The refused windows left nothing in the list.
    EXPECT_EQ(shell.window_labels(), (std::vector<std::string>{"main"}));
  });
}

// At scale 2 the physical size rounds up to whole logical pixels and the
// bottom edge stays where it was asked to be.
TEST_F(ScaledDesktopTest, PhysicalGeometryKeepsTheBottomEdge) {
  run([](GtkShell& shell, StubDispatcher&) {
    Result<std::vector<MonitorInfo>> monitors = shell.monitors();
    ASSERT_TRUE(monitors.ok());
    ASSERT_EQ(monitors->size(), 1u);
    EXPECT_EQ(monitors->front().scale, 2.0);
    EXPECT_EQ(monitors->front().geometry, (PhysicalRect{0, 0, 1920, 1080}));
    // The strip asks for 839 + 241 = 1080 as its bottom edge. 241 physical pixels are 120.5
    // logical ones, rounded up to 121, which is 242 physical; the top then moves up to 1080 - 242
    // = 838.
    ASSERT_TRUE(shell.create_window(strip("overlay-1", {0, 839, 1920, 241})).ok());
    EXPECT_EQ(wait_for_title(shell, "overlay-1", "idle"), "idle");
    const std::string win = hex_id(shell.x_window_id("overlay-1").value_or(0));
    std::string info;
    EXPECT_TRUE(wait_until([&] {
      info = run_command("xwininfo -id " + win);
      return info.find("IsViewable") != std::string::npos && field(info, "Height") == 242;
    })) << info;
    EXPECT_EQ(field(info, "Absolute upper-left Y") + field(info, "Height"), 1080) << info;
    EXPECT_EQ(field(info, "Width"), 1920);

    run_command("xdotool mousemove 300 1000");
    Result<PointerReading> r = make_error("unread");
    ASSERT_TRUE(wait_until([&] {
      r = shell.pointer_reading("overlay-1");
      return r.ok() && r->pointer_x == 300;
    }));
    // Readings are in physical pixels even at scale 2: the 1000 given to xdotool comes back, not a
    // logical 500.
    EXPECT_EQ(r->pointer_y, 1000);
    EXPECT_EQ(r->window_y, 838);
    EXPECT_EQ(r->scale, 2.0);
  });
}

}  // namespace
}  // namespace pebbbblers::desktop_testing
