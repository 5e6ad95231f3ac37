// The overlay window set under an injected wall clock, the making of one
// overlay window, and the broadcast, all on the recording fake shell.
#include <gtest/gtest.h>

#include <thread>

#include "app/overlay/broadcaster.hpp"
#include "app/overlay/windows.hpp"
#include "tests/fake_shell.hpp"

namespace pebbbblers {
namespace {

using Keys = std::set<std::string>;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// Runs the overlay code on a recording FakeShell and compares the exact calls, logs and payloads.
// Three layers are driven: open_overlay_window makes one window, sync_overlays turns a set of
// wanted monitor keys into opened, lingering and closed windows, and OverlayBroadcaster sorts
// sessions by screen, syncs the overlays, then emits the lists. The fixtures share one shell, one
// OverlayStates and a clock in milliseconds that moves when a test changes now. The monitors built
// here leave their bottom 30 pixels outside the work area.
MonitorInfo monitor(std::string name, std::int32_t x, bool primary) {
  MonitorInfo m;
  m.name = std::move(name);
  m.geometry = {x, 0, 1920, 1080};
  m.work_area = {x, 0, 1920, 1050};
  m.primary = primary;
  return m;
}
// A monitor key joins name, size and position; these two match the monitors that SetUp installs.
const std::string kA = "A|1920x1080|0,0";
const std::string kB = "B|1920x1080|1920,0";

// The clock lambda reads now each time it is called, so changing now between two syncs is enough
// to let time pass. now is declared before states, so it is set before the lambda can read it.
struct WindowSetFixture : ::testing::Test {
  FakeShell shell;
  std::uint64_t now = 1'000'000;
  OverlayStates states = make_overlay_states([this] { return now; });

  void SetUp() override { shell.monitor_list = {monitor("A", 0, true), monitor("B", 1920, false)}; }

  void sync(const Keys& keys) { sync_overlays(shell, states, keys); }
  // take_calls empties the record, so the result covers what happened since the last take, and
  // calls of other kinds are discarded along with it.
  std::vector<std::string> creations() {
    std::vector<std::string> out;
    for (auto& c : shell.take_calls()) {
      if (c.starts_with("create_window") || c.starts_with("close_window")) out.push_back(c);
    }
    return out;
  }
};

// A successful close keeps the label tied to its key: A comes back as overlay-1 and label_counter
// stays at 2.
TEST_F(WindowSetFixture, LabelsCountUpAndAReopenedScreenKeepsItsLabel) {
  sync({kA});
  sync({kA, kB});
  EXPECT_EQ(list_overlay_windows(states), (Pairs{{kA, "overlay-1"}, {kB, "overlay-2"}}));
  EXPECT_EQ(creations(), (std::vector<std::string>{"create_window overlay-1 /overlay", "create_window overlay-2 /overlay"}));
  now += 5000;
  sync({kB});
  EXPECT_EQ(creations(), (std::vector<std::string>{"close_window overlay-1"}));
  EXPECT_EQ(list_overlay_windows(states), (Pairs{{kB, "overlay-2"}}));
  sync({kA, kB});
  EXPECT_EQ(creations(), (std::vector<std::string>{"create_window overlay-1 /overlay"}));
  EXPECT_EQ(states.windows->with([](WindowSet& s) { return s.label_counter; }), 2u);
}

TEST_F(WindowSetFixture, UnwantedOverlaysLingerFiveSecondsByTheWallClock) {
  // Keys is a sorted set and the empty key sorts first, so it gets overlay-1 and kA gets
  // overlay-2.
  sync({kA, ""});
  states.hit_boxes->set("overlay-2", {{1, 2, 3, 4}});
  states.extents->set("overlay-2", 40);
  (void)creations();
  struct Step {
    // Signed, so a step can set the clock back. Adding a negative value to the unsigned now wraps
    // modulo 2^64 and gives the plain difference: 1005000 becomes 945000.
    std::int64_t advance;
    Keys wanted;
    std::vector<std::string> want_calls;
    Pairs want_listed;
  };
  // The steps put now at 1000000, 1004999, 1004999, 1005000, 945000, 1009998 and 1009999. The
  // empty key was last wanted at 1000000 and closes at exactly 5000 ms. kA is refreshed at
  // 1004999, so it survives an age of 4999 and closes one millisecond later. With the clock set
  // back, a plain unsigned age would wrap to a huge number and close the window at once.
  const Step steps[] = {
      {0, {}, {}, {{"", "overlay-1"}, {kA, "overlay-2"}}},
      {4999, {}, {}, {{"", "overlay-1"}, {kA, "overlay-2"}}},
      // Wanted again while lingering: kept, not reopened, time refreshed.
      {0, {kA}, {}, {{"", "overlay-1"}, {kA, "overlay-2"}}},
      {1, {}, {"close_window overlay-1"}, {{kA, "overlay-2"}}},
      // The clock set back a minute keeps the overlay until it passes again.
      {-60000, {}, {}, {{kA, "overlay-2"}}},
      {64998, {}, {}, {{kA, "overlay-2"}}},
      {1, {}, {"close_window overlay-2"}, {}},
  };
  for (const Step& s : steps) {
    now += s.advance;
    sync(s.wanted);
    EXPECT_EQ(creations(), s.want_calls) << "at " << now;
    EXPECT_EQ(list_overlay_windows(states), s.want_listed) << "at " << now;
  }
  EXPECT_FALSE(states.hit_boxes->get("overlay-2"));
  EXPECT_FALSE(states.extents->get("overlay-2"));
}

TEST_F(WindowSetFixture, AnOpenWantedKeyCostsNoShellCall) {
  sync({kA});
  (void)shell.take_calls();
  const int jobs = shell.main_jobs;
  now += 100000;
  sync({kA});
  EXPECT_TRUE(shell.take_calls().empty());
  EXPECT_EQ(shell.main_jobs, jobs);
}

// A key whose window failed to open is remembered, so the second sync neither tries nor logs
// again. After going unwanted for the linger time it is tried afresh, as overlay-2, because the
// failed attempt used up overlay-1.
TEST_F(WindowSetFixture, AFailedOpeningIsLoggedOnceAndNotRetriedWhileWanted) {
  shell.failures["create_window"] = "no display";
  ::testing::internal::CaptureStderr();
  sync({kA});
  sync({kA});
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(log, "[pebblers] cannot open an overlay on " + kA + ": no display\n");
  EXPECT_TRUE(list_overlay_windows(states).empty());
  shell.failures.clear();
  (void)creations();
  now += 5000;
  sync({});
  EXPECT_TRUE(creations().empty());  // no window to destroy
  sync({kA});
  EXPECT_EQ(creations(), (std::vector<std::string>{"create_window overlay-2 /overlay"}));
}

// Unlike a successful close, a failed one forgets the key's label, so kA reopens as overlay-2. The
// stored hit boxes stay, and an empty list counts as stored.
TEST_F(WindowSetFixture, AFailedCloseDropsTheLabelAndKeepsTheReports) {
  sync({kA});
  states.hit_boxes->set("overlay-1", {});
  shell.failures["close_window"] = "loop gone";
  now += 5000;
  ::testing::internal::CaptureStderr();
  sync({});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[pebblers] cannot close the overlay on " + kA + ": loop gone\n");
  EXPECT_TRUE(states.hit_boxes->get("overlay-1"));
  shell.failures.clear();
  sync({kA});
  EXPECT_EQ(list_overlay_windows(states), (Pairs{{kA, "overlay-2"}}));
}

// One thread claims the new key and the other must find it taken. now stands still, so the keys of
// earlier rounds linger and no close_window adds to the count of 20.
TEST_F(WindowSetFixture, TwoThreadsSyncingOneNewKeyOpenOneWindow) {
  for (int round = 0; round < 20; ++round) {
    const std::string key = "K" + std::to_string(round);
    std::thread other([&] { sync({key}); });
    sync({key});
    other.join();
  }
  EXPECT_EQ(creations().size(), 20u);
  EXPECT_EQ(shell.windows.size(), 20u);
}

TEST_F(WindowSetFixture, NoWindowsStateDoesNothing) {
  states.windows.reset();
  sync({kA});
  EXPECT_TRUE(shell.take_calls().empty());
  EXPECT_TRUE(list_overlay_windows(states).empty());
  EXPECT_FALSE(monitor_of_window(states, "overlay-1"));
}

TEST_F(WindowSetFixture, AnOverlayIsBuiltHiddenSizedPlacedClickThroughThenShown) {
  // The first key gets overlay-1, so its extent can be stored ahead of the window. At scale 2,
  // 100.2 becomes 200.4 and is rounded up to 201 pixels; the work area ends at 1050, so the top is
  // 1050 - 201 = 849.
  states.extents->set("overlay-1", 100.2);
  shell.monitor_list[0].scale = 2;
  sync({kA});
  EXPECT_EQ(shell.take_calls(), (std::vector<std::string>{"create_window overlay-1 /overlay", "monitors",
                                                          "set_size overlay-1 1920x201", "set_position overlay-1 0,849",
                                                          "set_ignore_cursor_events overlay-1 true",
                                                          "show_window overlay-1"}));
  // The spec holds what was asked for at creation: hidden and without geometry. Size and place
  // follow in separate calls, and show_window comes last, so the window is not seen before it is
  // in place.
  const WindowSpec& spec = shell.windows.at("overlay-1").spec;
  EXPECT_EQ(spec.title, "Pebbbblers");
  EXPECT_FALSE(spec.visible);
  EXPECT_FALSE(spec.resizable);
  EXPECT_TRUE(spec.transparent);
  EXPECT_FALSE(spec.decorated);
  EXPECT_TRUE(spec.always_on_top);
  EXPECT_TRUE(spec.all_workspaces);
  EXPECT_TRUE(spec.skip_taskbar);
  EXPECT_FALSE(spec.focusable);
  EXPECT_FALSE(spec.focused);
  EXPECT_FALSE(spec.geometry);
  EXPECT_TRUE(shell.windows.at("overlay-1").visible);
}

TEST_F(WindowSetFixture, WindowCreationEdges) {
  // fail names the shell call that the fake refuses, empty for none. A failure after creation
  // closes the window again; a refused create_window leaves nothing to close, so no close_window
  // follows.
  struct Case {
    const char* what;
    std::string key;
    bool hidden;
    std::string fail;
    std::vector<std::string> want_calls;
    bool window_left;
  };
  // No extent is stored here, and the height comes out as 840 of the 1050 work area, which puts
  // the top at 210. A key without a monitor skips size and position, yet its window is still
  // shown.
  const Case cases[] = {
      {"no monitor for the key", "gone|1x1|0,0", false, "",
       {"create_window overlay-1 /overlay", "monitors", "set_ignore_cursor_events overlay-1 true",
        "show_window overlay-1"},
       true},
      {"pebblers hidden from the tray", kB, true, "",
       {"create_window overlay-1 /overlay", "monitors", "set_size overlay-1 1920x840",
        "set_position overlay-1 1920,210", "set_ignore_cursor_events overlay-1 true"},
       true},
      {"showing fails", kA, false, "show_window",
       {"create_window overlay-1 /overlay", "monitors", "set_size overlay-1 1920x840",
        "set_position overlay-1 0,210", "set_ignore_cursor_events overlay-1 true", "show_window overlay-1",
        "close_window overlay-1"},
       false},
      {"sizing fails", kA, false, "set_size",
       {"create_window overlay-1 /overlay", "monitors", "set_size overlay-1 1920x840", "close_window overlay-1"},
       false},
      {"building fails", kA, false, "create_window", {"create_window overlay-1 /overlay"}, false},
  };
  for (const Case& c : cases) {
    FakeShell fresh;
    fresh.monitor_list = shell.monitor_list;
    if (!c.fail.empty()) fresh.failures[c.fail] = "refused";
    OverlayStates s = make_overlay_states();
    s.hidden = std::make_shared<std::atomic<bool>>(c.hidden);
    auto made = open_overlay_window(fresh, s, "overlay-1", c.key);
    EXPECT_EQ(made.ok(), c.fail.empty()) << c.what;
    if (!made) {
      EXPECT_EQ(made.error(), "refused") << c.what;
    }
    EXPECT_EQ(fresh.take_calls(), c.want_calls) << c.what;
    EXPECT_EQ(fresh.windows.count("overlay-1"), c.window_left ? 1u : 0u) << c.what;
    if (c.window_left) {
      EXPECT_EQ(fresh.windows.at("overlay-1").visible, !c.hidden) << c.what;
    }
  }
}

SessionView session(const std::string& id, const std::string& cwd) {
  SessionView v;
  v.session_id = id;
  v.cwd = cwd;
  return v;
}

// Adds a bar after each payload so that empty and absent differ: an emit without sessions gives
// just the bar, no emit gives an empty vector.
std::vector<std::string> ids_sent(const FakeShell& shell, const std::string& label) {
  std::vector<std::string> ids;
  for (const auto& e : shell.emitted) {
    if (e.label != label) continue;
    EXPECT_EQ(e.event, "pebblers://snapshot");
    for (const auto& p : e.payload["pebblers"]) ids.push_back(p["sessionId"]);
    ids.push_back("|");
  }
  return ids;
}

// make_app_state takes the broadcaster, so that is built first; attach in SetUp then hands it the
// finished app, before a test broadcasts.
struct BroadcastFixture : WindowSetFixture {
  std::shared_ptr<OverlayBroadcaster> shared = std::make_shared<OverlayBroadcaster>(shell, states);
  OverlayBroadcaster& broadcaster = *shared;
  SharedAppState app = make_app_state(shared);
  Guarded<Prefs>* prefs = &app->prefs;
  Guarded<Registry>* registry = &app->registry;

  void SetUp() override {
    WindowSetFixture::SetUp();
    broadcaster.attach(app);
    // /work/b is tied to screen B, while /work/a has no entry and ends up on A, the monitor marked
    // primary.
    prefs->lock()->screens.insert_or_assign("/work/b", Stored(screen_from_monitor(shell.monitor_list[1])));
  }
};

TEST_F(BroadcastFixture, EachOverlayGetsItsScreensEntriesAndSettingsGetsAll) {
  WindowSpec settings;
  settings.label = "settings";
  ASSERT_TRUE(shell.create_window(settings));
  broadcaster.broadcast_snapshot({session("1", "/work/a"), session("2", "/work/b"), session("3", "/work/a")});
  EXPECT_EQ(list_overlay_windows(states), (Pairs{{kA, "overlay-1"}, {kB, "overlay-2"}}));
  EXPECT_EQ(ids_sent(shell, "overlay-1"), (std::vector<std::string>{"1", "3", "|"}));
  EXPECT_EQ(ids_sent(shell, "overlay-2"), (std::vector<std::string>{"2", "|"}));
  EXPECT_EQ(ids_sent(shell, "settings"), (std::vector<std::string>{"1", "2", "3", "|"}));
  EXPECT_TRUE(ids_sent(shell, "main").empty());

  // Everyone leaves screen B: its overlay lingers with an empty list, then goes.
  shell.emitted.clear();
  // B was last wanted 3000 ms ago, so it is still open and has to be sent an empty list, or it
  // would keep session 2.
  now += 3000;
  broadcaster.broadcast_snapshot({session("1", "/work/a")});
  EXPECT_EQ(ids_sent(shell, "overlay-2"), (std::vector<std::string>{"|"}));
  // B has now reached 5000 ms and is closed before the emits. A was wanted 2000 ms ago, so it
  // lingers and gets an empty list.
  now += 2000;
  shell.emitted.clear();
  broadcaster.broadcast_snapshot({});
  EXPECT_EQ(ids_sent(shell, "overlay-1"), (std::vector<std::string>{"|"}));
  EXPECT_TRUE(ids_sent(shell, "overlay-2").empty());
  EXPECT_EQ(ids_sent(shell, "settings"), (std::vector<std::string>{"|"}));
}

TEST_F(BroadcastFixture, AFailedEmitIsLoggedAndTheOthersStillReceive) {
  broadcaster.broadcast_snapshot({session("1", "/work/a"), session("2", "/work/b")});
  shell.emitted.clear();
  // A window that went away under the set's feet.
  shell.windows.erase("overlay-1");
  ::testing::internal::CaptureStderr();
  broadcaster.broadcast_snapshot({session("1", "/work/a"), session("2", "/work/b")});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[pebblers] emit to overlay-1 failed: no window labelled overlay-1\n");
  EXPECT_EQ(ids_sent(shell, "overlay-2"), (std::vector<std::string>{"2", "|"}));
}

TEST_F(BroadcastFixture, ASessionMovesScreensInOneBroadcast) {
  broadcaster.broadcast_snapshot({session("1", "/work/a")});
  prefs->lock()->screens.insert_or_assign("/work/a", Stored(screen_from_monitor(shell.monitor_list[1])));
  shell.emitted.clear();
  (void)shell.take_calls();
  broadcaster.broadcast_snapshot({session("1", "/work/a")});
  EXPECT_EQ(ids_sent(shell, "overlay-1"), (std::vector<std::string>{"|"}));
  EXPECT_EQ(ids_sent(shell, "overlay-2"), (std::vector<std::string>{"1", "|"}));
  auto calls = shell.take_calls();
  // The window has to exist before the emit. A missing creation gives end() and fails the
  // comparison; a missing emit is already ruled out by the overlay-2 check above.
  auto created = std::find(calls.begin(), calls.end(), "create_window overlay-2 /overlay");
  auto sent = std::find(calls.begin(), calls.end(), "emit_to overlay-2 pebblers://snapshot");
  EXPECT_LT(created, sent);
}

// A hook event's broadcast must not wait for the main thread, which may be
// busy drawing or saving: once the overlays exist it reads the monitors once
// from the shell's own list and waits for nothing.
TEST_F(BroadcastFixture, ABroadcastToOpenOverlaysWaitsForNoMainThread) {
  const std::vector<SessionView> entries = {session("1", "/work/a"), session("2", "/work/b")};
  broadcaster.broadcast_snapshot(entries);
  const int waits = shell.main_waits;
  const int reads = shell.monitor_reads;
  shell.emitted.clear();
  broadcaster.broadcast_snapshot(entries);
  EXPECT_EQ(shell.main_waits, waits);
  EXPECT_EQ(shell.monitor_reads, reads + 1);
  EXPECT_EQ(ids_sent(shell, "overlay-2"), (std::vector<std::string>{"2", "|"}));
}

// The snapshot is worked out from the entries passed in, not remembered from the broadcast:
// overlay-2 was sent session 2, but asked with session 1 alone it gets an empty list. A label
// outside the set gets the full list, as settings does.
TEST_F(BroadcastFixture, AWindowAskingForItsSnapshotGetsWhatTheBroadcastSendsIt) {
  const std::vector<SessionView> entries = {session("1", "/work/a"), session("2", "/work/b")};
  broadcaster.broadcast_snapshot(entries);
  auto ids = [&](const std::string& label) {
    std::vector<std::string> out;
    const auto text = snapshot_for_window(shell, states, prefs, registry, label, entries);
    const auto payload = nlohmann::ordered_json::parse(text);
    for (const auto& p : payload["pebblers"]) out.push_back(p["sessionId"]);
    return out;
  };
  EXPECT_EQ(ids("overlay-1"), (std::vector<std::string>{"1"}));
  EXPECT_EQ(ids("overlay-2"), (std::vector<std::string>{"2"}));
  EXPECT_EQ(ids("settings"), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(ids("overlay-7"), (std::vector<std::string>{"1", "2"}));  // not in the window set
  // An overlay whose screen has nobody now.
  EXPECT_EQ(snapshot_for_window(shell, states, prefs, registry, "overlay-2", {session("1", "/work/a")}),
            R"({"pebblers":[]})");
}

}  // namespace
}  // namespace pebbbblers
