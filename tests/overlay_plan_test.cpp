// Which screen each session goes to: folder choices, the general choice,
// the primary monitor, and the project folder each session belongs to.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/overlay/plan.hpp"
#include "core/paths.hpp"
#include "tests/setups_fixture.hpp"

namespace pebbbblers {
namespace {

using setups_test::TempFolder;
using setups_test::write_text;

MonitorInfo monitor(std::string name, std::uint32_t w, std::uint32_t h, std::int32_t x, bool primary) {
  MonitorInfo m;
  m.name = std::move(name);
  m.geometry = {x, 0, w, h};
  m.work_area = m.geometry;
  m.primary = primary;
  return m;
}

const MonitorInfo kDp = monitor("DP-1", 2560, 1440, 0, true);
const MonitorInfo kHdmi = monitor("HDMI-1", 1920, 1080, 2560, false);
const std::string kDpKey = "DP-1|2560x1440|0,0";
const std::string kHdmiKey = "HDMI-1|1920x1080|2560,0";

Stored choice(const MonitorInfo& m) { return Stored(screen_from_monitor(m)); }
const Stored kUnplugged = Stored(Display{"DP-9", "DP-9", 800, 600, -800, 0});

// H/proj/.pebblers.json above H/proj/a/b; H/plain/x; a main checkout H/main
// with a linked worktree H/wt; a folder outside the home folder.
struct PlanFixture : ::testing::Test {
  TempFolder tmp;
  std::string home, outside, setup;
  Guarded<Prefs> prefs{"prefs"};
  Guarded<Registry> registry{"registry"};

  void SetUp() override {
    const std::string root = *canonicalize(tmp.path);
    home = root + "/home/u";
    outside = root + "/elsewhere";
    setup = home + "/.claude";
    write_text(home + "/proj/.pebblers.json", "{}");
    std::filesystem::create_directories(home + "/proj/a/b");
    std::filesystem::create_directories(home + "/plain/x");
    std::filesystem::create_directories(home + "/main/sub");
    std::filesystem::create_directories(home + "/wt/sub");
    std::filesystem::create_directories(setup);
    std::filesystem::create_directories(outside);
    write_text(home + "/main/.git/worktrees/wt/commondir", "../..\n");
    write_text(home + "/wt/.git", "gitdir: " + home + "/main/.git/worktrees/wt\n");
    registry.lock()->home = home;
  }

  SessionView entry(const std::string& id, const std::string& cwd) {
    SessionView v;
    v.session_id = id;
    v.cwd = cwd;
    v.config_dir = setup;
    return v;
  }

  void choose(const std::string& folder, Stored stored) { prefs.lock()->screens.insert_or_assign(folder, stored); }

  // Session ids by key.
  std::map<std::string, std::vector<std::string>> plan(const std::vector<MonitorInfo>& monitors,
                                                       const std::vector<SessionView>& entries) {
    std::map<std::string, std::vector<std::string>> out;
    for (auto& [key, list] : plan_screens(monitors, &prefs, &registry, entries)) {
      for (auto& v : list) out[key].push_back(v.session_id);
    }
    return out;
  }
  using Plan = std::map<std::string, std::vector<std::string>>;
};

TEST_F(PlanFixture, NoEntriesNoPlan) {
  EXPECT_TRUE(plan_screens({kDp, kHdmi}, &prefs, &registry, {}).empty());
}

TEST_F(PlanFixture, WithoutChoicesEverythingGoesToThePrimaryOrTheEmptyKey) {
  const std::vector<SessionView> entries = {entry("a", home + "/plain/x"), entry("b", outside)};
  EXPECT_EQ(plan({kHdmi, kDp}, entries), (Plan{{kDpKey, {"a", "b"}}}));
  EXPECT_EQ(plan({}, entries), (Plan{{"", {"a", "b"}}}));
  prefs.lock()->screen = choice(kHdmi);
  // No screen list: no choice can match.
  EXPECT_EQ(plan({}, entries), (Plan{{"", {"a", "b"}}}));
}

TEST_F(PlanFixture, TheNearestProjectFileNamesTheProjectFolder) {
  choose(home + "/proj", choice(kHdmi));
  choose(home + "/proj/a/b", choice(kDp));  // not a project folder: never consulted
  prefs.lock()->screen = choice(kDp);
  const std::vector<SessionView> entries = {entry("one", home + "/proj/a/b"), entry("other", home + "/plain/x"),
                                            entry("two", home + "/proj/a/b/")};
  EXPECT_EQ(plan({kDp, kHdmi}, entries), (Plan{{kDpKey, {"other"}}, {kHdmiKey, {"one", "two"}}}));
}

TEST_F(PlanFixture, ChoicesThatDoNotResolveFallThroughInOrder) {
  const std::vector<SessionView> entries = {entry("s", home + "/plain/x")};
  choose(home + "/plain/x", kUnplugged);
  choose(setup, choice(kHdmi));
  EXPECT_EQ(plan({kDp, kHdmi}, entries), (Plan{{kHdmiKey, {"s"}}}));
  choose(setup, kUnplugged);
  prefs.lock()->screen = choice(kHdmi);
  EXPECT_EQ(plan({kDp, kHdmi}, entries), (Plan{{kHdmiKey, {"s"}}}));
  prefs.lock()->screen = kUnplugged;
  EXPECT_EQ(plan({kDp, kHdmi}, entries), (Plan{{kDpKey, {"s"}}}));
}

TEST_F(PlanFixture, AnAmbiguousGeneralChoiceGoesToThePrimary) {
  const MonitorInfo twin_a = monitor("HDMI-1", 1920, 1080, 0, false);
  const MonitorInfo twin_b = monitor("HDMI-1", 1920, 1080, 1920, true);
  const MonitorInfo other = monitor("DP-2", 1920, 1080, 3840, false);
  const std::string primary = "HDMI-1|1920x1080|1920,0";
  // Token, name and size, name: two screens each; no screen at that place.
  prefs.lock()->screen = Stored(Display{"HDMI-1", "HDMI-1", 1920, 1080, 5000, 0});
  EXPECT_EQ(plan({other, twin_a, twin_b}, {entry("s", outside)}), (Plan{{primary, {"s"}}}));
  prefs.lock()->screen = Stored(std::string("HDMI-1"));
  EXPECT_EQ(plan({other, twin_a, twin_b}, {entry("s", outside)}), (Plan{{primary, {"s"}}}));
  prefs.lock()->screen = choice(twin_a);
  EXPECT_EQ(plan({other, twin_a, twin_b}, {entry("s", outside)}), (Plan{{"HDMI-1|1920x1080|0,0", {"s"}}}));
}

TEST_F(PlanFixture, WorktreesOutsideFoldersAndTrailingSeparators) {
  choose(home + "/main/sub", choice(kHdmi));
  choose(outside + "/", choice(kHdmi));
  choose(home + "/plain/x//", choice(kHdmi));
  const std::vector<SessionView> entries = {entry("wt", home + "/wt/sub"), entry("out", outside),
                                            entry("plain", home + "/plain/x")};
  EXPECT_EQ(plan({kDp, kHdmi}, entries), (Plan{{kHdmiKey, {"wt", "out", "plain"}}}));
}

TEST_F(PlanFixture, MissingStatesPlanWithoutThem) {
  choose(home + "/plain/x", choice(kHdmi));
  auto no_prefs = plan_screens({kDp, kHdmi}, nullptr, &registry, {entry("s", home + "/plain/x")});
  EXPECT_EQ(no_prefs.begin()->first, kDpKey);
  auto no_registry = plan_screens({kDp, kHdmi}, &prefs, nullptr, {entry("s", home + "/plain/x")});
  EXPECT_EQ(no_registry.begin()->first, kHdmiKey);
  EXPECT_EQ(plan_keys(plan_screens({kDp, kHdmi}, &prefs, &registry,
                                   {entry("a", home + "/plain/x"), entry("b", outside)})),
            (std::set<std::string>{kDpKey, kHdmiKey}));
}

// The folders are looked at with the registry lock let go. A project file
// that comes or goes meanwhile (the watcher or a save counts it in the
// registry) must not leave the plan with what was looked at before it.
TEST_F(PlanFixture, AProjectFileThatChangesWhileTheFoldersAreLookedAtIsSeen) {
  const std::vector<SessionView> entries = {entry("s", home + "/plain/x")};
  const std::string file = home + "/plain/.pebblers.json";
  struct Case {
    const char* what;
    bool file_before;
    int changes;  // looks that see the file change under them
    std::string want;
  };
  const Case cases[] = {
      {"nothing changes", false, 0, home + "/plain/x"},
      {"a file comes", false, 1, home + "/plain"},
      {"a file goes", true, 1, home + "/plain/x"},
      {"it keeps changing: the last look holds the lock", false, 5, home + "/plain"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(file);
    if (c.file_before) write_text(file, "{}");
    int looks = 0;
    const auto folders = plan_project_folders(registry, entries, [&] {
      if (looks++ >= c.changes) return;
      // Flips the file: made where there was none, gone where there was one.
      if (std::filesystem::exists(file) == c.file_before) {
        if (c.file_before) {
          std::filesystem::remove(file);
        } else {
          write_text(file, "{}");
        }
      }
      refresh_project_lookups(registry, file);
    });
    EXPECT_EQ(folders, (std::vector<std::string>{c.want})) << c.what;
    EXPECT_LE(looks, 2) << c.what;
  }
}

}  // namespace
}  // namespace pebbbblers
