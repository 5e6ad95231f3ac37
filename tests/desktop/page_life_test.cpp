// The real built-in pages under their policy, a page whose web process
// dies, and native menus.
#include <regex>

#include "tests/desktop/desktop_harness.hpp"

namespace pebbbblers {
// Each test hands `run` a body that gets a live `GtkShell` and a stub dispatcher, opens its
// windows there and then polls, since pages load and X windows appear in their own time. The first
// test also passes `pebbbblers_pages` and questions the pages by script. The others open small
// pages such as `/boot`, `/menu` and `/idle` and follow them by window title, with `xdotool` and
// `xwininfo` giving input and showing what the X server holds. A title is awaited before any input
// is sent, so the page is ready for it.
extern const PageSet pebbbblers_pages;
}

namespace pebbbblers::desktop_testing {
namespace {

TEST_F(DesktopTest, BuiltInPagesBootUnderTheirPolicy) {
  run(
      [](GtkShell& shell, StubDispatcher&) {
        ASSERT_TRUE(shell.create_window(overlay_spec("overlay-1", "/overlay")).ok());
        ASSERT_TRUE(shell.create_window(plain_spec("settings", "/settings?x=1#y")).ok());
        ASSERT_TRUE(shell.create_window(plain_spec("main", "/no/such/page")).ok());
        // The router ran: it mounted the route's page, or the error page
        // with the status.
        auto mounted = [&](const std::string& label, const std::string& probe) {
          std::string got;
          // A script error counts as "not yet". The last answer or error text stays in `got`, so
          // after a timeout the failed comparison prints it.
          wait_until([&] {
            Result<std::string> r = shell.evaluate_script(label, probe);
            got = r.ok() ? *r : r.error();
            return got == "true";
          });
          return got;
        };
        EXPECT_EQ(mounted("overlay-1", "document.querySelector('main.overlay') !== null"), "true");
        EXPECT_EQ(mounted("settings", "document.querySelector('body').innerText.length >= 0 && "
                                      "document.querySelector('[data-sveltekit-hydrated], body > div') !== null"),
                  "true");
        EXPECT_EQ(mounted("main", "document.body.innerText.includes('404')"), "true");
        EXPECT_EQ(mounted("overlay-1", "typeof window.__pebblers.invoke === 'function'"), "true");
      },
      pebbbblers_pages);
}

// The name is cut to 15 characters, as Linux keeps process names.
std::vector<pid_t> web_processes() { return child_pids(::getpid(), "WebKitWebProces"); }

TEST_F(DesktopTest, WindowsShareOneWebProcessAndADeadOneIsReloaded) {
  run([](GtkShell& shell, StubDispatcher& stub) {
    ASSERT_TRUE(shell.create_window(plain_spec("main", "/boot")).ok());
    ASSERT_TRUE(shell.create_window(overlay_spec("overlay-1", "/boot")).ok());
    ASSERT_TRUE(shell.create_window(overlay_spec("overlay-2", "/boot")).ok());
    for (const char* label : {"main", "overlay-1", "overlay-2"}) EXPECT_EQ(wait_for_title(shell, label, "booted"), "booted");
    std::vector<pid_t> before = web_processes();
    ASSERT_EQ(before.size(), 1u);
    // One dispatcher call per page load: three here, six once all three have reloaded. The count
    // proves the second boot, as the title reads "booted" after either.
    EXPECT_EQ(stub.seen().size(), 3u);
    run_command("kill -9 " + std::to_string(before.front()));
    EXPECT_TRUE(wait_until([&] { return stub.seen().size() == 6u; })) << stub.seen().size();
    for (const char* label : {"main", "overlay-1", "overlay-2"}) EXPECT_EQ(wait_for_title(shell, label, "booted"), "booted");
    // Each page comes back in a process of its own: WebKit relates views
    // only when they are made.
    std::vector<pid_t> after = web_processes();
    EXPECT_GE(after.size(), 1u);
    EXPECT_EQ(std::count(after.begin(), after.end(), before.front()), 0);
  });
}

TEST_F(DesktopTest, NativeMenuRunsTheChosenAction) {
  run([](GtkShell& shell, StubDispatcher&) {
    WindowSpec spec = plain_spec("overlay-1", "/menu");
    spec.geometry = PhysicalRect{100, 100, 600, 400};
    spec.resizable = false;
    ASSERT_TRUE(shell.create_window(spec).ok());
    ASSERT_EQ(wait_for_title(shell, "overlay-1", "menu-ready"), "menu-ready");
    run_command("xdotool mousemove 200 200");
    // Taken before the menu opens, so that a window missing from this list must be new.
    std::string before = run_command("xwininfo -root -children");
    ASSERT_TRUE(shell.emit_to("overlay-1", "open-menu", nullptr).ok());
    ASSERT_EQ(wait_for_title(shell, "overlay-1", "shown"), "shown");
    // The menu is a new override-redirect window at the pointer; its last
    // row is the one with the action.
    std::string menu_window;
    long x = 0, y = 0, w = 0, h = 0;
    ASSERT_TRUE(wait_until([&] {
      std::istringstream in(run_command("xwininfo -root -children"));
      for (std::string line; std::getline(in, line);) {
        std::smatch m;
        // Captures id, width, height, x and y: `0x1a00004 ... 180x60+200+210  +200+210` gives w
        // 180, h 60, x 200, y 210.
        if (!std::regex_search(line, m, std::regex(R"((0x[0-9a-f]+) .*\s(\d+)x(\d+)\+(-?\d+)\+(-?\d+)\s+\+)"))) continue;
        // The trailing space stops an id from matching as the start of a longer one.
        if (before.find(m[1].str() + " ") != std::string::npos) continue;
        std::string attrs = run_command("xwininfo -id " + m[1].str());
        if (attrs.find("Override Redirect State: yes") == std::string::npos ||
            attrs.find("IsViewable") == std::string::npos)
          continue;
        menu_window = m[1];
        w = std::stol(m[2]);
        h = std::stol(m[3]);
        x = std::stol(m[4]);
        y = std::stol(m[5]);
        return true;
      }
      return false;
    }));
    EXPECT_NEAR(x, 200, 40);
    EXPECT_NEAR(y, 200, 40);
    run_command("import -window root " + std::string(::testing::TempDir()) + "pebbbblers-menu.png");
    // Still "shown": opening the menu alone must not run the action.
    EXPECT_EQ(shell.page_title("overlay-1").value_or(""), "shown");
    // Aims 12 px above the bottom edge, inside the last row: a 180x60 menu at 200,210 is clicked
    // at 290,258. The pause lets the menu notice the pointer before the press.
    run_command("xdotool mousemove " + std::to_string(x + w / 2) + " " + std::to_string(y + h - 12) +
                " sleep 0.3 click 1");
    EXPECT_EQ(wait_for_title(shell, "overlay-1", "chosen"), "chosen");
  });
}

// WebKit's own menu (reload, inspect) never opens over a page.
TEST_F(DesktopTest, RightClickOpensNoMenuOfWebKits) {
  run([](GtkShell& shell, StubDispatcher&) {
    WindowSpec spec = plain_spec("settings", "/idle");
    spec.geometry = PhysicalRect{100, 100, 600, 400};
    spec.resizable = false;
    ASSERT_TRUE(shell.create_window(spec).ok());
    ASSERT_EQ(wait_for_title(shell, "settings", "idle"), "idle");
    // Counts visible override-redirect windows, the kind a menu opens as; only a rise over the
    // earlier count matters, so others already there do no harm.
    auto popups = [] {
      int n = 0;
      std::istringstream in(run_command("xwininfo -root -children"));
      for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (!std::regex_search(line, m, std::regex(R"(^\s+(0x[0-9a-f]+) )"))) continue;
        std::string attrs = run_command("xwininfo -id " + m[1].str());
        if (attrs.find("Override Redirect State: yes") != std::string::npos && attrs.find("IsViewable") != std::string::npos)
          ++n;
      }
      return n;
    };
    const int before = popups();
    run_command("xdotool mousemove 300 300 sleep 0.2 click 3");
    // Passing takes the full 1.5 s, as absence can only be shown by waiting; a menu ends the wait
    // early and fails.
    EXPECT_FALSE(wait_until([&] { return popups() > before; }, std::chrono::milliseconds(1500)));
    // The page itself still takes input after the press.
    EXPECT_EQ(shell.page_title("settings").value_or(""), "idle");
  });
}

}  // namespace
}  // namespace pebbbblers::desktop_testing
