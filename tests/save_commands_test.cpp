// The three save commands: argument decoding, the file each writes, and the
// rebuild and broadcast after a successful save.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "app/setups/commands.hpp"
#include "app/setups/registry.hpp"
#include "setups_fixture.hpp"
#include "tests/app_fixture.hpp"

using namespace pebbbblers;
using nlohmann::ordered_json;
using setups_test::read_text;
using setups_test::TempFolder;
using setups_test::write_text;
namespace fs = std::filesystem;

namespace {

using Recorder = testing_support::RecordingBroadcaster;

struct App {
  TempFolder tmp;
  std::string root = fs::canonical(tmp.path).string();
  std::string home = root + "/home";
  std::string config = root + "/config";
  std::string claude = home + "/.claude";
  Recorder recorder;
  AppState ctx{borrowed_broadcaster(recorder)};
  Guarded<Sessions>& sessions = ctx.sessions;
  Guarded<Registry>& registry = ctx.registry;

  App() {
    fs::create_directories(claude + "/projects");
    fs::create_directories(config);
    Registry r = make_registry(home, std::nullopt);
    r.config_dir = config;
    *registry.lock() = std::move(r);
  }
  void session(const std::string& id, const std::string& config_dir, const std::string& cwd) {
    auto s = sessions.lock();
    Session& session = session_entry(*s, id);
    session.config_dir = config_dir;
    session.cwd = cwd;
    remember_config_dir(*s, config_dir);
  }
  static ordered_json args(const char* json) { return ordered_json::parse(json); }
};

}  // namespace

TEST(SaveSetup, WritesTheListedFolderRebuildsAndBroadcastsOnce) {
  App app;
  fs::create_directory_symlink(app.claude, app.root + "/claude-link");
  app.session("s1", app.claude, "");
  ordered_json a = {{"configDir", app.root + "/claude-link"},
                    {"patch", {{"color", "#123456"}, {"size", "L"}}},
                    {"base", ordered_json::object()}};
  auto saved = save_setup_command(app.ctx, a);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(read_text(app.claude + "/pebblers.json"),
            "{\n  \"version\": 1,\n  \"pebbler\": {\n    \"color\": \"#123456\",\n    \"size\": \"L\"\n  }\n}\n");
  ASSERT_EQ(app.recorder.snapshots.size(), 1u);
  ASSERT_EQ(app.recorder.snapshots[0].size(), 1u);
  EXPECT_EQ(app.recorder.snapshots[0][0].appearance.color, "#123456");
  EXPECT_EQ(app.recorder.snapshots[0][0].appearance.size, Size::L);
}

TEST(SaveSetup, UnknownFolderOrBrokenFileFailsWithoutBroadcast) {
  App app;
  ordered_json a = {{"configDir", app.root + "/nope/"}, {"patch", ordered_json::object()}, {"base", ordered_json::object()}};
  auto failed = save_setup_command(app.ctx, a);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), app.root + "/nope/ is not a folder the app knows about; add it first");

  write_text(app.claude + "/pebblers.json", "{oops");
  a["configDir"] = app.claude;
  a["patch"] = {{"sound", true}};
  failed = save_setup_command(app.ctx, a);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "pebblers.json is not valid JSON \u2014 fix the file before editing it here");
  EXPECT_EQ(read_text(app.claude + "/pebblers.json"), "{oops");
  EXPECT_TRUE(app.recorder.snapshots.empty());
}

TEST(SaveCommands, ArgumentsAreDecodedInOrderBeforeAnythingRuns) {
  App app;
  struct Case {
    const char* command;
    const char* args;
    const char* message;
  } cases[] = {
      {"save_setup", R"({"patch": {}, "base": {}})",
       "invalid args `configDir` for command `save_setup`: command save_setup missing required key configDir"},
      {"save_setup", R"({"configDir": 7, "patch": 5, "base": {}})",
       "invalid args `configDir` for command `save_setup`: invalid type: integer `7`, expected a string"},
      {"save_setup", R"({"configDir": "/x", "patch": {"size": "XL"}, "base": "x"})",
       "invalid args `patch` for command `save_setup`: unknown variant `XL`, expected one of `S`, `M`, `L`"},
      {"save_setup", R"({"configDir": "/x", "patch": {}, "base": "x"})",
       "invalid args `base` for command `save_setup`: invalid type: string \"x\", expected struct SettingsPatch"},
      {"save_project", R"({"projectDir": "/p", "patch": {}})",
       "invalid args `base` for command `save_project`: command save_project missing required key base"},
      {"save_defaults", R"({"patch": null, "base": {}})",
       "invalid args `patch` for command `save_defaults`: invalid type: null, expected struct SettingsPatch"},
      {"save_defaults", R"([])",
       "invalid args `patch` for command `save_defaults`: command save_defaults missing required key patch"},
  };
  for (const auto& c : cases) {
    auto args = App::args(c.args);
    std::string command = c.command;
    Result<void> r = command == "save_setup"     ? save_setup_command(app.ctx, args)
                     : command == "save_project" ? save_project_command(app.ctx, args)
                                                 : save_defaults_command(app.ctx, args);
    ASSERT_FALSE(r) << c.args;
    EXPECT_EQ(r.error(), c.message) << c.args;
  }
  EXPECT_TRUE(app.recorder.snapshots.empty());
  EXPECT_FALSE(fs::exists(app.config + "/defaults.json"));
  // Nothing was even read: the registry caches are untouched.
  EXPECT_TRUE(app.registry.lock()->setup_files.empty());
}

TEST(SaveProject, KnownProjectGetsItsFileAndItsSessionsShowItAtOnce) {
  App app;
  const std::string project = app.home + "/src/app";
  fs::create_directories(project + "/lib");
  app.session("s1", app.claude, project + "/lib");
  Recorder& rec = app.recorder;
  // The first build records the lookup with no project file.
  rebuild_and_broadcast(app.ctx);
  ASSERT_EQ(rec.snapshots.size(), 1u);
  EXPECT_EQ(rec.snapshots[0][0].appearance.on_done, OnDone::Sleep);

  ordered_json a = {{"projectDir", project}, {"patch", {{"onDone", "stop"}}}, {"base", ordered_json::object()}};
  auto unknown = save_project_command(app.ctx, a);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), project + " is not a folder the app knows about; add it first");

  app.registry.lock()->added_projects.push_back({project, app.claude});
  fs::create_directory_symlink(project, app.root + "/app-link");
  a["projectDir"] = app.root + "/app-link";
  auto saved = save_project_command(app.ctx, a);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(read_text(project + "/.pebblers.json"), "{\n  \"version\": 1,\n  \"onDone\": \"stop\"\n}\n");
  ASSERT_EQ(rec.snapshots.size(), 2u);
  EXPECT_EQ(rec.snapshots[1][0].appearance.on_done, OnDone::Stop);
}

TEST(SaveDefaults, NeedsTheConfigFolderAndNeverWritesSetupKeys) {
  App app;
  app.session("s1", app.claude, "");
  ordered_json a = {{"patch", {{"profile", "me"}, {"knockAfterSec", 40}}}, {"base", {{"profile", "you"}}}};
  auto saved = save_defaults_command(app.ctx, a);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(read_text(app.config + "/defaults.json"),
            "{\n  \"version\": 1,\n  \"pester\": {\n    \"knockAfterSec\": 40\n  }\n}\n");
  ASSERT_EQ(app.recorder.snapshots.size(), 1u);
  EXPECT_EQ(app.recorder.snapshots[0][0].appearance.knock_after_sec, 40u);

  app.registry.lock()->config_dir.reset();
  auto failed = save_defaults_command(app.ctx, a);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "the app has no config folder to keep defaults.json in");
  EXPECT_EQ(app.recorder.snapshots.size(), 1u);
}

TEST(SaveProject, ALinkedProjectFileIsFollowedOnlyInsideItsProject) {
  // Each case: where `.pebblers.json` points (relative to the project), what
  // must exist first, and whether the save goes through; `written` is where
  // the text must land, relative to the scratch root.
  struct Case {
    const char* name;
    const char* link;       // the link's text; empty for a plain file
    const char* make_dir;   // a folder made first, relative to the root
    const char* make_file;  // a file made first, relative to the root
    bool saved;
    const char* written;  // or, when refused, a piece of the message
  } cases[] = {
      {"plain file", "", "", "", true, "home/src/app/.pebblers.json"},
      {"link to a file inside", "conf/look.json", "home/src/app/conf", "home/src/app/conf/look.json", true,
       "home/src/app/conf/look.json"},
      {"link to a missing file inside", "conf/new.json", "home/src/app/conf", "", true,
       "home/src/app/conf/new.json"},
      {"link through a missing folder inside", "gone/new.json", "", "", false, "whose folder does not exist"},
      {"dangling link outside", "../../anywhere/x.json", "", "", false, "whose folder does not exist"},
      {"link to a file outside", "../../../outside.json", "", "outside.json", false, "outside"},
      {"link out and back in", "../app/conf/look.json", "home/src/app/conf", "home/src/app/conf/look.json", true,
       "home/src/app/conf/look.json"},
      {"link to an outside folder that exists", "../../../elsewhere/x.json", "elsewhere", "", false, "outside"},
      // The read before the write already fails on a loop.
      {"link loop", ".pebblers.json", "", "", false, "could not be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    App app;
    const std::string project = app.home + "/src/app";
    fs::create_directories(project);
    if (*c.make_dir) fs::create_directories(app.root + "/" + c.make_dir);
    if (*c.make_file) write_text(app.root + "/" + c.make_file, "{}");
    const std::string file = project + "/.pebblers.json";
    if (*c.link) fs::create_symlink(c.link, file);
    app.registry.lock()->added_projects.push_back({project, app.claude});
    std::vector<std::string> listed_before;
    for (const auto& e : fs::recursive_directory_iterator(app.root)) listed_before.push_back(e.path().string());

    ordered_json a = {{"projectDir", project}, {"patch", {{"sound", true}}}, {"base", ordered_json::object()}};
    auto saved = save_project_command(app.ctx, a);
    EXPECT_EQ(bool(saved), c.saved) << (saved ? "" : saved.error());
    if (c.saved) {
      EXPECT_EQ(read_text(app.root + "/" + c.written), "{\n  \"version\": 1,\n  \"sound\": true\n}\n");
      if (*c.link) EXPECT_TRUE(setups_test::is_link(file));
      EXPECT_EQ(app.recorder.snapshots.size(), 1u);
      continue;
    }
    EXPECT_NE(saved.error().find(c.written), std::string::npos) << saved.error();
    // Nothing was created or changed anywhere, the link included.
    std::vector<std::string> listed_after;
    for (const auto& e : fs::recursive_directory_iterator(app.root)) listed_after.push_back(e.path().string());
    EXPECT_EQ(listed_after, listed_before);
    if (*c.make_file) EXPECT_EQ(read_text(app.root + "/" + c.make_file), "{}");
    EXPECT_TRUE(setups_test::is_link(file));
    EXPECT_TRUE(app.recorder.snapshots.empty());
  }
}

TEST(SaveSetup, ALinkedSetupFileIsFollowedWhereverItPoints) {
  App app;
  // Dotfiles keep a setup's file elsewhere; the save writes there and keeps the link.
  write_text(app.root + "/dotfiles/pebblers.json", "{}");
  fs::create_symlink(app.root + "/dotfiles/pebblers.json", app.claude + "/pebblers.json");
  ordered_json a = {{"configDir", app.claude}, {"patch", {{"sound", true}}}, {"base", ordered_json::object()}};
  auto saved = save_setup_command(app.ctx, a);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(read_text(app.root + "/dotfiles/pebblers.json"), "{\n  \"version\": 1,\n  \"sound\": true\n}\n");
  EXPECT_TRUE(setups_test::is_link(app.claude + "/pebblers.json"));
}

TEST(SaveSetup, EntriesBuiltWhileSavesRunEndWithTheLastSave) {
  App app;
  app.session("s1", app.claude, app.home);
  const char* colors[] = {"#111111", "#222222", "#333333"};
  std::atomic<bool> saving{true};
  std::thread builder([&] {
    while (saving.load()) rebuild_and_broadcast(app.ctx);
  });
  std::string last;
  for (int i = 0; i < 30; ++i) {
    ordered_json a = {{"configDir", app.claude},
                      {"patch", {{"color", colors[i % 3]}}},
                      {"base", {{"color", colors[(i + 2) % 3]}}}};
    ASSERT_TRUE(save_setup_command(app.ctx, a));
    last = colors[i % 3];
    // As the watcher reports the app's own write: marked for the next build to read.
    {
      auto r = app.registry.lock();
      ++r->files_epoch;
      r->changed.insert(app.claude + "/pebblers.json");
    }
  }
  saving = false;
  builder.join();
  // No build that read the file before a save may have left its older read behind.
  rebuild_and_broadcast(app.ctx);
  std::lock_guard<std::mutex> held(app.recorder.m);
  EXPECT_EQ(app.recorder.snapshots.back().at(0).appearance.color, last);
}
