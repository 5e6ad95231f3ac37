// Session entries: the look of every session merged from the start values,
// the app defaults, its setup and its project.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/setups/entries.hpp"
#include "app/setups/registry.hpp"
#include "setups_fixture.hpp"

using namespace pebbbblers;
using setups_test::TempFolder;
using setups_test::write_text;
namespace fs = std::filesystem;

namespace {

// A small home folder and config folder on disk, with a registry and a session list that the tests
// fill by hand. The path members are initialised in the order they are declared, each from the one
// before, so that order must stay.
struct World {
  TempFolder tmp;
  // Paths are compared as strings, so links in the temporary folder's own path are resolved once
  // here; otherwise a resolved path from the code under test could differ from the one a test
  // built.
  std::string root = fs::canonical(tmp.path).string();
  std::string home = root + "/home";
  std::string config = root + "/config";
  Guarded<Registry> registry{"registry", Registry{}};
  Sessions sessions;

  World() {
    fs::create_directories(home);
    fs::create_directories(config);
    Registry r = make_registry(home, std::nullopt);
    // Points the registry at the test's own config folder, so defaults.json is read from there and
    // not from the user's real settings.
    r.config_dir = config;
    *registry.lock() = std::move(r);
  }
  // Creates the folder under the test home, parents included, and returns its full path.
  std::string dir(const std::string& rest) {
    fs::create_directories(home + "/" + rest);
    return home + "/" + rest;
  }
  void file(const std::string& path, const std::string& text) { write_text(path, text); }
  // Adds a session and also records its setup folder, so both lists a build can draw on are
  // filled.
  void session(const std::string& id, const std::string& config_dir, const std::string& cwd) {
    Session& s = session_entry(sessions, id);
    s.config_dir = config_dir;
    s.cwd = cwd;
    remember_config_dir(sessions, config_dir);
  }
  std::vector<SessionView> build() { return build_session_entries(sessions, registry); }
  // Files are cached after the first read. A test that rewrites one must mark it with the same
  // path string before the next build will show the change.
  void mark(const std::string& path) { registry.lock()->changed.insert(path); }
};

}  // namespace

TEST(BuildSessionEntries, NoSessionsReadsAndRecordsNothing) {
  World w;
  EXPECT_TRUE(w.build().empty());
  auto r = w.registry.lock();
  EXPECT_TRUE(r->seen_setups.empty());
  EXPECT_TRUE(r->setup_files.empty());
  EXPECT_TRUE(r->defaults_files.empty());
  EXPECT_TRUE(r->project_lookups.empty());
}

// The colour belongs to the setup's place in the order of first sight, not to the session.
TEST(BuildSessionEntries, ColoursFollowFirstSightOfSetupsAndLinksShareOne) {
  World w;
  // Six colours in turn, then round again: the seventh setup, index 6, gets the first colour.
  const char* expected[] = {"#D97757", "#5E9E96", "#9A86C6", "#C9A74A", "#D46A8C", "#7C9BC9", "#D97757"};
  for (int i = 0; i < 7; ++i) {
    std::string setup = w.dir(".claude-" + std::string(1, char('a' + i)));
    w.session("s" + std::to_string(i), setup, "");
  }
  // A link to the first setup counts as that setup: it shares its colour, and the number of seen
  // setups stays at 7 for 8 sessions.
  fs::create_directory_symlink(w.home + "/.claude-a", w.home + "/link-a");
  w.session("via-link", w.home + "/link-a", "");
  auto entries = w.build();
  ASSERT_EQ(entries.size(), 8u);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(entries[i].appearance.color, expected[i]) << i;
  EXPECT_EQ(entries[7].appearance.color, "#D97757");
  EXPECT_EQ(w.registry.lock()->seen_setups.size(), 7u);

  // A setup keeps its colour after its sessions are gone.
  w.sessions.sessions.clear();
  // The setups come back in reverse order on purpose. If colours were dealt out afresh, b would
  // now take the first one.
  w.session("later-b", w.home + "/.claude-b", "");
  w.session("later-a", w.home + "/.claude-a", "");
  entries = w.build();
  EXPECT_EQ(entries[0].appearance.color, "#5E9E96");
  EXPECT_EQ(entries[1].appearance.color, "#D97757");
}

// The ids are not in alphabetical order, so a build that sorted them would fail.
TEST(BuildSessionEntries, EntriesComeInFirstSightOrder) {
  World w;
  std::string setup = w.dir(".claude");
  w.session("zz", setup, "");
  w.session("aa", setup, "");
  w.session("mm", setup, "");
  auto entries = w.build();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].session_id, "zz");
  EXPECT_EQ(entries[1].session_id, "aa");
  EXPECT_EQ(entries[2].session_id, "mm");
}

// Size is set in all three files, which shows who wins. Session a goes from L (defaults) to S
// (setup) to M (project), and keeps the owl and the sound from the defaults, as no later layer
// sets them. Session b stops at S because its setup turns project overrides off, and session c has
// no working folder and so no project.
TEST(BuildSessionEntries, LayersDefaultsThenSetupThenProjectUnlessTurnedOff) {
  World w;
  std::string on = w.dir(".claude");
  std::string off = w.dir(".claude-strict");
  std::string project = w.dir("src/app");
  w.dir("src/app/lib");
  w.file(w.config + "/defaults.json", R"({"pebbler": {"size": "L", "character": "owl"}, "sound": true})");
  w.file(on + "/pebblers.json", R"({"pebbler": {"size": "S"}})");
  w.file(off + "/pebblers.json", R"({"pebbler": {"size": "S"}, "projectOverrides": false})");
  // The switch counts only in a setup's file. The project turns it off here too, yet session a
  // still takes the project's size and colour.
  w.file(project + "/.pebblers.json",
         R"({"pebbler": {"size": "M", "color": "#112233"}, "profile": "x", "projectOverrides": false})");
  // The working folder is below the one that holds the project file, so the lookup has to climb to
  // a parent to find it.
  w.session("a", on, project + "/lib");
  w.session("b", off, project + "/lib");
  w.session("c", on, "");
  auto entries = w.build();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].appearance.size, Size::M);
  EXPECT_EQ(entries[0].appearance.color, "#112233");
  EXPECT_EQ(entries[0].appearance.character, "owl");
  EXPECT_TRUE(entries[0].appearance.sound);
  EXPECT_EQ(entries[1].appearance.size, Size::S);
  EXPECT_EQ(entries[1].appearance.color, "#5E9E96");
  EXPECT_EQ(entries[2].appearance.size, Size::S);
  EXPECT_EQ(entries[2].appearance.color, "#D97757");

  auto r = w.registry.lock();
  // An empty working folder makes no lookup.
  EXPECT_EQ(r->project_lookups.size(), 2u);
  for (const auto& [key, file] : r->project_lookups) EXPECT_EQ(file, project + "/.pebblers.json");
}

// The setup sets only the nudge, to 30 seconds, yet the entry ends with a nudge at 14 and a knock
// at 30. After merging, the smaller time is the nudge, so it still comes before the knock.
TEST(BuildSessionEntries, NudgeAndKnockFromDifferentLayersEndInOrder) {
  World w;
  std::string setup = w.dir(".claude");
  w.file(setup + "/pebblers.json", R"({"pester": {"nudgeAfterSec": 30}})");
  w.session("a", setup, "");
  auto entries = w.build();
  EXPECT_EQ(entries[0].appearance.nudge_after_sec, 14u);
  EXPECT_EQ(entries[0].appearance.knock_after_sec, 30u);
}

TEST(BuildSessionEntries, NoFilesGiveStartValuesAndABrokenFileKeepsItsLastGoodValues) {
  World w;
  std::string setup = w.dir(".claude");
  w.session("a", setup, w.home);
  auto first = w.build();
  // Compares the whole look, so a field changed by absent files would show up here.
  EXPECT_EQ(first[0].appearance, start_appearance(0));

  w.file(setup + "/pebblers.json", R"({"pebbler": {"color": "#ABCDEF"}})");
  EXPECT_EQ(w.build()[0].appearance.color, "#D97757");  // cached until marked
  w.mark(setup + "/pebblers.json");
  EXPECT_EQ(w.build()[0].appearance.color, "#ABCDEF");
  // An unfinished object cannot be parsed. Even though the file is marked and read again, the
  // colour stays at the last good value and does not fall back to the start colour.
  w.file(setup + "/pebblers.json", "{");
  w.mark(setup + "/pebblers.json");
  EXPECT_EQ(w.build()[0].appearance.color, "#ABCDEF");
}

// A working folder outside home gets no project layer. The file there is real and asks for L, so
// the M in the result shows it was passed over, not absent.
TEST(BuildSessionEntries, OutsideHomeLookupIsRecordedOnceAsNone) {
  World w;
  std::string setup = w.dir(".claude");
  const std::string outside = w.root + "/outside";
  fs::create_directories(outside);
  w.file(outside + "/.pebblers.json", R"({"pebbler": {"size": "L"}})");
  w.session("a", setup, outside);
  EXPECT_EQ(w.build()[0].appearance.size, Size::M);
  auto r = w.registry.lock();
  ASSERT_EQ(r->project_lookups.size(), 1u);
  // The lookup is still recorded, but with no file as its result.
  EXPECT_FALSE(r->project_lookups.begin()->second);
}

TEST(BuildSessionEntries, LinkedWorktreeUsesTheMainCheckoutsProjectFile) {
  World w;
  std::string setup = w.dir(".claude");
  std::string main_checkout = w.dir("main");
  // Lays out by hand what git makes for a linked worktree; git itself is not run.
  w.dir("main/.git/worktrees/wt");
  w.dir("main/sub");
  w.dir("wt/sub");
  // Relative to the folder it lies in: up two from main/.git/worktrees/wt is main/.git, whose
  // parent is the main checkout.
  w.file(main_checkout + "/.git/worktrees/wt/commondir", "../..\n");
  w.file(w.home + "/wt/.git", "gitdir: " + main_checkout + "/.git/worktrees/wt\n");
  // Only the main checkout has a project file. The session works in wt/sub, so the same relative
  // folder, main/sub, must be the one consulted.
  w.file(main_checkout + "/sub/.pebblers.json", R"({"onDone": "stop"})");
  w.session("a", setup, w.home + "/wt/sub");
  EXPECT_EQ(w.build()[0].appearance.on_done, OnDone::Stop);
}

TEST(BuildSessionEntries, EmptySetupFolderGivesNoSetupLayerAndNoSeenSetup) {
  World w;
  // A "pebblers.json" in the process's working folder must not be taken.
  w.sessions.config_dirs = {"x", "y"};
  // The empty folder name must not join the two names already in the list, or the fallback index
  // below would be 3 and not 2.
  w.session("a", "", "");
  auto entries = w.build();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].appearance.color, "#9A86C6");  // fallback: length of config_dirs
  auto r = w.registry.lock();
  EXPECT_TRUE(r->seen_setups.empty());
  EXPECT_TRUE(r->setup_files.empty());
}

// A lock counts as poisoned once an exception has passed through while it was held. Later builds
// must go on working and say so just once.
TEST(BuildSessionEntries, PoisonedRegistryIsLoggedOnceAndStillBuilds) {
  World w;
  w.session("a", w.dir(".claude"), "");
  try {
    // The guard is otherwise unused: it has to be alive when the exception leaves the block, since
    // that is what poisons the lock.
    auto r = w.registry.lock();
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  testing::internal::CaptureStderr();
  auto entries = w.build();
  // The captured text must equal this one line, so a second warning from the same build would
  // fail.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[pebblers] registry lock was poisoned; continuing\n");
  EXPECT_EQ(entries.size(), 1u);
}

// A layer overwrites only the fields it sets. Profile and project overrides are set here as well,
// and must leave no trace in the resulting look.
TEST(ApplyLayer, CopiesSetFieldsOnlyAndNeverProfileOrOverrides) {
  Appearance a = start_appearance(0);
  SettingsPatch p;
  p.bubble_text_size = TextSize::Huge;
  p.max_visible_subagents = 3;
  p.profile = "work";
  p.project_overrides = false;
  // Copied before the layer is applied, so every field not named below is held to its start value.
  Appearance expected = a;
  expected.bubble_text_size = TextSize::Huge;
  expected.max_visible_subagents = 3;
  apply_layer(a, p);
  EXPECT_EQ(a, expected);
}
