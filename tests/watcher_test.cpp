// The settings-folder watcher: the folder set, the debounced reload of edits
// made outside the app, and the folders that come and go. Tests write files
// and wait for the reload with a generous deadline; nothing is timed.
#include "app/setups/watcher.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>

#include "app/setups/entries.hpp"
#include "tests/setups_fixture.hpp"

namespace pebbbblers {
namespace {

using nlohmann::ordered_json;
using setups_test::TempFolder;
using setups_test::write_text;
namespace fs = std::filesystem;

// An upper limit, not a delay: a wait returns as soon as its condition holds, so the full time
// passes only when a test is failing.
constexpr auto kDeadline = std::chrono::seconds(10);

// Stands in for the app's windows. Reloads arrive on the watcher's thread, so the mutex guards the
// counters and the last snapshot. The tests rely on a reload sending its snapshot before its
// event: once the emit is counted, last already holds the new colours.
struct Recorder : Broadcaster {
  std::mutex mutex;
  std::condition_variable cv;
  int snapshots = 0;
  int emits = 0;
  std::vector<SessionView> last;
  bool fail_emit = false;

  // Does not notify; waiters are woken by the emit that follows.
  void broadcast_snapshot(std::vector<SessionView> entries) override {
    std::lock_guard<std::mutex> held(mutex);
    ++snapshots;
    last = std::move(entries);
  }
  Result<void> emit_to_all(std::string_view event, const ordered_json& payload) override {
    std::lock_guard<std::mutex> held(mutex);
    EXPECT_EQ(event, "settings-changed");
    EXPECT_TRUE(payload.is_null());
    ++emits;
    // Counted and notified before the failure is returned, so a failed emit counts as well.
    cv.notify_all();
    if (fail_emit) return make_error("no window");
    return {};
  }
  // Waits until `n` reloads have been emitted in all.
  bool wait_for_emits(int n) {
    std::unique_lock<std::mutex> held(mutex);
    return cv.wait_for(held, kDeadline, [&] { return emits >= n; });
  }
  // Looks at the first session only, and gives an empty string when no session has been sent.
  std::string last_color() {
    std::lock_guard<std::mutex> held(mutex);
    return last.empty() ? std::string() : last.front().appearance.color;
  }
  bool wait_for_color(const std::string& color) {
    std::unique_lock<std::mutex> held(mutex);
    return cv.wait_for(held, kDeadline, [&] { return !last.empty() && last.front().appearance.color == color; });
  }
};

// An app state over a temporary home and config folder. recorder must be declared before ctx,
// which borrows it, and sessions and registry are references into ctx, so they come after it.
struct App {
  TempFolder tmp;
  // The watched paths are compared as text, so symlinks in the temporary path are resolved here
  // once and the other paths are built from the result.
  std::string root = fs::canonical(tmp.path).string();
  std::string home = root + "/home";
  std::string config = root + "/config";
  std::string claude = home + "/.claude";
  Recorder recorder;
  AppState ctx{borrowed_broadcaster(recorder)};
  Guarded<Sessions>& sessions = ctx.sessions;
  Guarded<Registry>& registry = ctx.registry;

  explicit App(bool with_config = true) {
    fs::create_directories(claude);
    fs::create_directories(config);
    Registry r = make_registry(home, std::nullopt);
    // Without this the registry names no config folder, which the test with nothing to watch
    // needs.
    if (with_config) r.config_dir = config;
    *registry.lock() = std::move(r);
  }
  void session(const std::string& id, const std::string& cwd) {
    fs::create_directories(cwd);
    {
      // The scope ends the lock before rebuild_and_broadcast works on the same ctx.
      auto s = sessions.lock();
      Session& session = session_entry(*s, id);
      session.config_dir = claude;
      session.cwd = cwd;
      remember_config_dir(*s, claude);
    }
    rebuild_and_broadcast(ctx);  // fills the caches and lookups, as the line handler would
  }
  // True when the path is noted as changed, which asks for a fresh read and does not say that a
  // reload has happened.
  bool marked(const std::string& path) { return registry.lock()->changed.count(path) != 0; }
};

std::string colored(const std::string& color) { return "{\"pebbler\": {\"color\": \"" + color + "\"}}"; }

// Cuts the path out of each log line with the marker, in order and with repeats: "[pebblers]
// settings changed: /a" followed by a newline gives "/a". Other log lines are skipped.
std::vector<std::string> settings_lines(const std::string& log) {
  std::vector<std::string> out;
  const std::string marker = "[pebblers] settings changed: ";
  for (size_t at = log.find(marker); at != std::string::npos; at = log.find(marker, at + 1)) {
    out.push_back(log.substr(at + marker.size(), log.find('\n', at) - at - marker.size()));
  }
  return out;
}

// Batches handed over by a bare watcher.
struct Batches {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::vector<std::string>> paths;  // per batch
  // Flattens a batch into one list of paths. The closure keeps a pointer to this object and runs
  // on the watcher's thread, so Batches must be declared before the watcher and outlive it.
  WatchHandler handler() {
    return [this](const WatchBatch& batch) {
      std::vector<std::string> got;
      for (const WatchEvent& e : batch.events) got.insert(got.end(), e.paths.begin(), e.paths.end());
      std::lock_guard<std::mutex> held(mutex);
      paths.push_back(std::move(got));
      cv.notify_all();
    };
  }
  bool wait_for(size_t n) {
    std::unique_lock<std::mutex> held(mutex);
    return cv.wait_for(held, kDeadline, [&] { return paths.size() >= n; });
  }
  size_t count() {
    std::lock_guard<std::mutex> held(mutex);
    return paths.size();
  }
};

TEST(DebouncedWatcher, ABurstIsOneHandOverAndReadsAreNotChanges) {
  TempFolder tmp;
  write_text(tmp / "read-me.json", "{}");
  Batches batches;
  // A long quiet time, so the burst below cannot straddle it.
  auto created = DebouncedWatcher::create(std::chrono::milliseconds(1000), std::chrono::milliseconds(75),
                                          batches.handler());
  ASSERT_TRUE(created) << created.error();
  auto& watcher = **created;
  ASSERT_TRUE(watcher.watch(tmp.path));
  // A path that cannot be watched is refused at once, and the watcher goes on working for the
  // folder above.
  EXPECT_FALSE(watcher.watch(tmp / "missing"));
  EXPECT_FALSE(watcher.watch(tmp / "read-me.json"));  // not a folder

  // If this read counted as a change, read-me.json would appear in the batch checked below.
  EXPECT_EQ(setups_test::read_text(tmp / "read-me.json"), "{}");
  // Five writes to one file must come out as a single path, so repeats within a batch are merged.
  for (int i = 0; i < 5; ++i) write_text(tmp / "burst.json", std::to_string(i));
  ASSERT_TRUE(batches.wait_for(1));
  EXPECT_EQ(batches.paths[0], std::vector<std::string>{tmp / "burst.json"});
}

TEST(DebouncedWatcher, AFileWrittenWithoutPauseIsStillHandedOver) {
  TempFolder tmp;
  Batches batches;
  // The file is written about every 20 ms, a tenth of the 200 ms quiet time. A watcher that waited
  // for quiet alone would hand over nothing for as long as the writing goes on.
  auto created = DebouncedWatcher::create(std::chrono::milliseconds(200), std::chrono::milliseconds(75),
                                          batches.handler());
  ASSERT_TRUE(created);
  ASSERT_TRUE((*created)->watch(tmp.path));
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  int i = 0;
  // Paced well inside the quiet time, so the file never goes quiet.
  while (batches.count() == 0 && std::chrono::steady_clock::now() < deadline) {
    write_text(tmp / "busy.json", std::to_string(i++));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The loop also ends at the deadline, so this tells a real hand-over from a timeout before
  // paths[0] is read.
  ASSERT_GE(batches.count(), 1u);
  EXPECT_EQ(batches.paths[0], std::vector<std::string>{tmp / "busy.json"});
}

TEST(DebouncedWatcher, AFolderMovedAwayIsLostAndItsNewContentsAreNotReportedUnderTheOldName) {
  TempFolder tmp;
  fs::create_directories(tmp / "a");
  Batches batches;
  auto created = DebouncedWatcher::create(std::chrono::milliseconds(300), std::chrono::milliseconds(75),
                                          batches.handler());
  ASSERT_TRUE(created);
  auto& watcher = **created;
  ASSERT_TRUE(watcher.watch(tmp / "a"));
  // A watch that stays with the folder and not with its name would follow it to b and go on
  // reporting changes there as changes in a.
  fs::rename(tmp / "a", tmp / "b");
  std::vector<std::string> lost;
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (lost.empty() && std::chrono::steady_clock::now() < deadline) {
    // The loss is noticed on the watcher's thread, so it is polled for. The loop stops at the
    // first non-empty answer and keeps it for the check below.
    lost = watcher.take_lost_folders();
    if (lost.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(lost, std::vector<std::string>{tmp / "a"});

  // Written before a is watched again, so a watch still following the moved folder would put
  // a/moved.json into the first batch.
  write_text(tmp / "b/moved.json", "{}");
  fs::create_directories(tmp / "a");
  // The name is free again after the loss, and a new folder under it can be watched like any
  // other.
  ASSERT_TRUE(watcher.watch(tmp / "a"));
  write_text(tmp / "a/new.json", "{}");
  ASSERT_TRUE(batches.wait_for(1));
  EXPECT_EQ(batches.paths[0], std::vector<std::string>{tmp / "a/new.json"});
}

// Linux lists one entry per thread of the process in this folder.
size_t thread_count() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// The handler may drop the watcher it runs in: the thread then ends without
// touching the freed watcher (a sanitizer build sees any touch).
TEST(DebouncedWatcher, DroppedByItsOwnHandlerEndsItsThread) {
  // Holds the watcher where its own handler can reach it. The mutex guards the three fields that
  // the handler and the test share.
  struct Shared {
    std::mutex mutex;
    std::condition_variable cv;
    std::unique_ptr<DebouncedWatcher> watcher;
    int calls = 0;
  } shared;
  // A sanitizer's runtime starts a thread of its own with the first thread.
  std::thread([] {}).join();
  const size_t threads_before = thread_count();
  auto created = DebouncedWatcher::create(std::chrono::milliseconds(10), std::chrono::milliseconds(5),
                                          [s = &shared](const WatchBatch&) {
                                            // The closure goes with the watcher: only locals from here.
                                            Shared* state = s;
                                            std::unique_ptr<DebouncedWatcher> own;
                                            std::lock_guard<std::mutex> held(state->mutex);
                                            ++state->calls;
                                            // Taking the pointer out under the mutex leaves
                                            // shared.watcher null, which the test checks after the
                                            // call.
                                            own = std::move(state->watcher);
                                            // Destroys the watcher and with it this closure, on
                                            // the watcher's own thread. The notify below goes
                                            // through the local state, because the captured s no
                                            // longer exists.
                                            own.reset();
                                            state->cv.notify_all();
                                          });
  ASSERT_TRUE(created);
  {
    // Held until the watcher is stored and the event queued. A handler that got in earlier would
    // find a null pointer and drop nothing. For the same reason inject must not run the handler
    // itself, or it would wait for this lock forever.
    std::lock_guard<std::mutex> held(shared.mutex);
    shared.watcher = std::move(*created);
    shared.watcher->inject({"/nowhere/a.json"});
  }
  {
    std::unique_lock<std::mutex> held(shared.mutex);
    ASSERT_TRUE(shared.cv.wait_for(held, kDeadline, [&] { return shared.calls > 0; }));
    EXPECT_EQ(shared.watcher, nullptr);
  }
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  // A thread cannot join itself, so nobody waits for this one, and its end shows only in the count
  // falling back.
  while (thread_count() > threads_before && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(thread_count(), threads_before);
  std::lock_guard<std::mutex> held(shared.mutex);
  EXPECT_EQ(shared.calls, 1);
}

TEST(SettingsFolderSet, OrderDedupeAncestorsAndTheMainCheckoutOfAWorktree) {
  App app;
  // H/main is a checkout; H/wt a linked worktree of it.
  write_text(app.home + "/main/.git/worktrees/wt/commondir", "../..\n");
  // git keeps a file, not a folder, named .git in a linked worktree. It points to
  // main/.git/worktrees/wt, where commondir leads two levels up to main/.git, so the main checkout
  // is main and wt/sub has its counterpart in main/sub.
  write_text(app.home + "/wt/.git", "gitdir: " + app.home + "/main/.git/worktrees/wt\n");
  fs::create_directories(app.home + "/wt/sub");
  {
    auto r = app.registry.lock();
    // The second project is the config folder with a slash at the end. It must count as the same
    // folder and not appear twice.
    r->added_projects = {{app.home + "/proj", app.claude}, {app.config + "/", app.claude}};
    r->setup_files[app.claude + "/pebblers.json"] = CachedFile{};
    r->setup_files["pebblers.json"] = CachedFile{};  // no parent folder: adds nothing
    // Its parent is the first added project, so it adds no new folder.
    r->project_files[app.home + "/proj/.pebblers.json"] = CachedFile{};
    r->project_lookups[{app.claude, app.home + "/wt/sub"}] = std::nullopt;
    r->project_lookups[{app.claude, app.root + "/outside"}] = std::nullopt;
  }
  // First the config folder and the added project, then the folder of the cached setup file. The
  // lookup of wt/sub adds itself and its ancestors up to home, then the same subfolder and root of
  // the main checkout. The lookup outside home adds its own chain.
  const std::vector<std::string> expected = {
      app.config,          app.home + "/proj", app.claude,         app.home + "/wt/sub", app.home + "/wt",
      app.home,            app.home + "/main/sub", app.home + "/main", app.root + "/outside", app.root,
  };
  auto set = settings_folder_set(app.registry);
  // Outside the home folder the walk goes up to the root.
  ASSERT_GE(set.size(), expected.size());
  // The folders above root depend on where the temporary folder lies, so only the known beginning
  // and the final "/" are compared.
  EXPECT_EQ(std::vector<std::string>(set.begin(), set.begin() + static_cast<long>(expected.size())), expected);
  EXPECT_EQ(set.back(), "/");
}

TEST(SettingsFolderWatcher, NothingToWatchBuildsNoWatcher) {
  App app(false);
  SettingsFolderWatcher worker(app.ctx);
  // The tests call pass themselves, so they decide when the set of folders is worked out again.
  worker.pass();
  EXPECT_FALSE(worker.folder_set());
  EXPECT_EQ(worker.watcher(), nullptr);
}

TEST(SettingsFolderWatcher, DefaultsEditReloadsOnceWithoutLoopingOnItsOwnRead) {
  App app;
  app.session("s1", app.home + "/work");
  SettingsFolderWatcher worker(app.ctx);
  worker.pass();
  ASSERT_NE(worker.watcher(), nullptr);
  EXPECT_TRUE(worker.failed_folders().empty());

  testing::internal::CaptureStderr();
  // Written by another process, as an editor would.
  const std::string defaults = app.config + "/defaults.json";
  // The single quotes keep the shell from touching the double quotes of the JSON.
  ASSERT_EQ(std::system(("printf '%s' '" + colored("#111111") + "' > '" + defaults + "'").c_str()), 0);
  ASSERT_TRUE(app.recorder.wait_for_color("#111111"));

  // The reload read defaults.json; that read must not count as a change. A
  // second, real change is the next reload there is.
  write_text(app.claude + "/pebblers.json", colored("#222222"));
  ASSERT_TRUE(app.recorder.wait_for_color("#222222"));
  worker.pass();  // same set: nothing rebuilt
  const std::string log = testing::internal::GetCapturedStderr();
  // On a loaded machine the shell's truncation and its write can fall into two
  // quiet periods, so the edit may be read twice; it is never read again after.
  auto lines = settings_lines(log);
  // One line for each of the two edits is the least, and a split first edit makes three. More
  // would mean that a reload set off another one.
  ASSERT_GE(lines.size(), 2u) << log;
  ASSERT_LE(lines.size(), 3u) << log;
  EXPECT_EQ(lines.back(), app.claude + "/pebblers.json") << log;
  // Whatever came before the last line must be about defaults.json, so the extra reload is allowed
  // for that file alone.
  for (size_t i = 0; i + 1 < lines.size(); ++i) EXPECT_EQ(lines[i], defaults) << log;
}

TEST(SettingsFolderWatcher, UncachedPebblersJsonIsOnlyMarkedAndANewProjectFileIsFound) {
  App app;
  const std::string cwd = app.home + "/src/app/sub";
  // Looking for a project file goes up from src/app/sub, so src/app, src and home are watched as
  // well.
  app.session("s1", cwd);
  SettingsFolderWatcher worker(app.ctx);
  worker.pass();

  // The home folder is watched as an ancestor; its pebblers.json is no setup file.
  write_text(app.home + "/pebblers.json", colored("#999999"));
  write_text(app.home + "/src/.pebblers.json", colored("#333333"));
  ASSERT_TRUE(app.recorder.wait_for_emits(1));
  EXPECT_EQ(app.recorder.last_color(), "#333333");
  // The change is remembered for a later read although it caused no reload; the total of emits at
  // the end shows that.
  EXPECT_TRUE(app.marked(app.home + "/pebblers.json"));

  // A nearer project file wins over the one the lookup holds.
  write_text(app.home + "/src/app/.pebblers.json", colored("#444444"));
  ASSERT_TRUE(app.recorder.wait_for_emits(2));
  EXPECT_EQ(app.recorder.last_color(), "#444444");
  {
    // Exactly two: one for each project file and none for home/pebblers.json.
    std::lock_guard<std::mutex> held(app.recorder.mutex);
    EXPECT_EQ(app.recorder.emits, 2);
  }
}

TEST(SettingsFolderWatcher, AFolderThatAppearsOrComesBackIsWatchedAgain) {
  App app;
  const std::string later = app.home + "/later";
  // The folder does not exist yet, so the first pass cannot watch it and must keep it for later.
  app.registry.lock()->added_projects = {{later, app.claude}};
  app.session("s1", app.home + "/work");
  SettingsFolderWatcher worker(app.ctx);

  testing::internal::CaptureStderr();
  worker.pass();
  worker.pass();  // retried silently
  std::string log = testing::internal::GetCapturedStderr();
  // The exact text also shows that two failed passes log one line.
  EXPECT_EQ(log, "[pebblers] cannot watch " + later + " for settings, will retry: No such file or directory (os error 2)\n");
  EXPECT_EQ(worker.failed_folders(), std::vector<std::string>{later});

  // Created with its file before the next pass: the file is not missed.
  write_text(later + "/.pebblers.json", colored("#555555"));
  testing::internal::CaptureStderr();
  // The file is older than the watch, so no event will tell of it. The pass itself has to reload
  // for a folder it has just begun to watch.
  worker.pass();
  ASSERT_TRUE(app.recorder.wait_for_emits(1));
  log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[pebblers] now watching " + later + " for settings\n"), std::string::npos) << log;
  EXPECT_TRUE(worker.failed_folders().empty());

  // The setup folder is deleted, then made again: it is watched again.
  write_text(app.claude + "/pebblers.json", colored("#666666"));
  ASSERT_TRUE(app.recorder.wait_for_emits(2));
  ASSERT_EQ(app.recorder.last_color(), "#666666");
  // Takes the file and its folder, and with the folder its watch. The colour in use came from that
  // file, so its loss must cause a reload too.
  fs::remove_all(app.claude);
  ASSERT_TRUE(app.recorder.wait_for_emits(3));  // its file went away
  // The folder is made again together with the file, before the pass that notices it.
  write_text(app.claude + "/pebblers.json", colored("#777777"));
  worker.pass();
  ASSERT_TRUE(app.recorder.wait_for_emits(4));
  EXPECT_EQ(app.recorder.last_color(), "#777777");
  // The colour before this could come from the read that the pass makes on its own. One more edit
  // without a pass proves that the new watch is live.
  write_text(app.claude + "/pebblers.json", colored("#888888"));
  ASSERT_TRUE(app.recorder.wait_for_emits(5));
  EXPECT_EQ(app.recorder.last_color(), "#888888");
}

TEST(SettingsFolderWatcher, ANewWorkingFolderReplacesTheWatcher) {
  App app;
  app.session("s1", app.home + "/one");
  SettingsFolderWatcher worker(app.ctx);
  worker.pass();
  DebouncedWatcher* first = worker.watcher();
  ASSERT_NE(first, nullptr);
  // A copy, because the next pass replaces the set.
  const auto before = *worker.folder_set();

  app.session("s2", app.home + "/two/deep");
  worker.pass();
  ASSERT_TRUE(worker.folder_set());
  EXPECT_NE(*worker.folder_set(), before);
  EXPECT_NE(std::find(worker.folder_set()->begin(), worker.folder_set()->end(), app.home + "/two/deep"),
            worker.folder_set()->end());
  // The new watcher sees the new folder.
  write_text(app.home + "/two/.pebblers.json", colored("#abcdef"));
  ASSERT_TRUE(app.recorder.wait_for_emits(1));
}

TEST(OnSettingsFilesChanged, CountsOnlySettingsFilesAndReloadsPerPath) {
  App app;
  const std::string defaults = app.config + "/defaults.json";
  WatchBatch batch;
  // Calls the handler directly, without a watcher. Names must match exactly and defaults.json
  // counts only in the config folder: the events hold 1, 0, 0 and 1 matching paths, which makes
  // two reloads. The repeated path is not merged here.
  batch.events = {{{defaults, app.config + "/Defaults.json"}},
                  {{app.config + "/defaults.json.bak", app.config + "/.defaults.json.123-0.pebblers-tmp"}},
                  {{app.home + "/defaults.json"}},
                  {{defaults}}};
  testing::internal::CaptureStderr();
  on_settings_files_changed(app.ctx, batch);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(settings_lines(log), (std::vector<std::string>{defaults, defaults}));
  EXPECT_EQ(app.recorder.emits, 2);
  EXPECT_EQ(app.recorder.snapshots, 2);
  EXPECT_TRUE(app.marked(defaults));
  EXPECT_FALSE(app.marked(app.home + "/defaults.json"));

  WatchBatch errors;
  // A batch that reports errors causes no reload, even though it also names a settings file, so
  // the count stays at 2.
  errors.errors = {"boom"};
  errors.events = {{{defaults}}};
  on_settings_files_changed(app.ctx, errors);
  EXPECT_EQ(app.recorder.emits, 2);

  app.recorder.fail_emit = true;
  testing::internal::CaptureStderr();
  // The snapshot has gone out by the time the emit fails, and the failure is logged instead of
  // being passed on.
  on_settings_files_changed(app.ctx, WatchBatch{{{{defaults}}}, {}, false});
  log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[pebblers] emit failed: no window\n"), std::string::npos) << log;

  // Lost events: every cached file is read again.
  app.registry.lock()->setup_files[app.claude + "/pebblers.json"] = CachedFile{};
  testing::internal::CaptureStderr();
  // The last flag says that events were lost. There are no paths to go by, so the cached file is
  // marked without having been named.
  on_settings_files_changed(app.ctx, WatchBatch{{}, {}, true});
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(app.marked(app.claude + "/pebblers.json"));
}

}  // namespace
}  // namespace pebbbblers
