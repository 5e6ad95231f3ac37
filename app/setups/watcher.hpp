#pragma once
// Noticing edits of settings files made outside the app: an inotify watcher
// with a debouncer, and the worker that keeps it on every folder a settings
// file the app cares about lives in, or may come to live in.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/setups/commands.hpp"
#include "app/setups/registry.hpp"
#include "core/fd.hpp"
#include "core/result.hpp"

namespace pebbbblers {

struct WatchEvent {
  std::vector<std::string> paths;
};

// What the debouncer hands over: the paths that have been quiet for the
// timeout, or errors. `rescan` says the kernel dropped events (its queue
// overflowed), so any watched file may have changed unseen.
struct WatchBatch {
  std::vector<WatchEvent> events;
  std::vector<std::string> errors;
  bool rescan = false;
};

using WatchHandler = std::function<void(const WatchBatch&)>;

// One inotify instance, one watch per folder (non-recursive), one thread that
// reads events and debounces them: a path is handed over once no event for it
// came for `timeout` (or, while events keep coming, once per `timeout`),
// checked every `tick` while anything is pending. With
// nothing pending the thread sleeps in poll without a timeout. Opens, reads
// and closes without writing are never subscribed to: a handler that reads a
// file must not see its own read. Dropping the watcher stops its thread.
class DebouncedWatcher {
 public:
  static Result<std::unique_ptr<DebouncedWatcher>> create(std::chrono::milliseconds timeout,
                                                          std::chrono::milliseconds tick, WatchHandler handler);
  ~DebouncedWatcher();
  DebouncedWatcher(const DebouncedWatcher&) = delete;
  DebouncedWatcher& operator=(const DebouncedWatcher&) = delete;

  // The error carries the system's text ("No such file or directory (os error 2)").
  Result<void> watch(const std::string& folder);
  // Folders the kernel stopped watching since the last call (deleted, moved
  // away, or their file system unmounted); watching them again needs watch().
  std::vector<std::string> take_lost_folders();
  // Hands paths to the handler as if the kernel had reported them (debounced).
  void inject(const std::vector<std::string>& paths);
  // Times the thread came back from poll: the cost of watching.
  std::uint64_t wakeups() const { return wakeups_.load(std::memory_order_relaxed); }

 private:
  struct Pending {
    std::string path;
    std::chrono::steady_clock::time_point first;  // since the last hand-over
    std::chrono::steady_clock::time_point last;
  };
  DebouncedWatcher(UniqueFd inotify, UniqueFd wake, std::chrono::milliseconds timeout,
                   std::chrono::milliseconds tick, WatchHandler handler);
  void run();
  void read_events(std::chrono::steady_clock::time_point now);
  void note_path(std::string path, std::chrono::steady_clock::time_point now);  // mutex_ held
  void lose(int wd);                                                             // mutex_ held
  void wake();

  UniqueFd inotify_;
  UniqueFd wake_;
  std::chrono::milliseconds timeout_;
  std::chrono::milliseconds tick_;
  WatchHandler handler_;

  std::mutex mutex_;
  std::vector<std::pair<int, std::vector<std::string>>> watches_;  // wd -> folders (one inode, several paths)
  std::vector<std::string> lost_;
  std::vector<Pending> pending_;  // first-seen order
  std::vector<std::string> errors_;
  bool rescan_ = false;
  bool stop_ = false;

  std::atomic<std::uint64_t> wakeups_{0};
  std::thread thread_;
};

// The folders to watch, in order, without two equal ones: the app's config
// folder; the added projects' folders; the folders of the cached setup files,
// then of the cached project files; every project lookup's working folder
// and its parents up to the home folder (or the root outside it), and the
// same walk from a linked worktree's main checkout, whose files the search
// reads in its place. Takes the registry lock only to copy what it needs.
std::vector<std::string> settings_folder_set(Guarded<Registry>& registry);

// The handler of the debouncer's batches: marks the settings files that
// changed so the next read reads them again, and for each that matters
// rebuilds and broadcasts the session entries and emits "settings-changed".
void on_settings_files_changed(AppState& state, const WatchBatch& batch);

// The worker's state across passes.
class SettingsFolderWatcher {
 public:
  explicit SettingsFolderWatcher(AppState& state) : state_(state) {}
  // One look at the folder set: rebuilds the watcher when the set changed,
  // else retries the folders that could not be watched. Never throws.
  void pass();

  const std::optional<std::vector<std::string>>& folder_set() const { return folders_; }
  const std::vector<std::string>& failed_folders() const { return failed_; }
  DebouncedWatcher* watcher() const { return watcher_.get(); }

 private:
  void pass_unguarded();
  void retry_failed();

  AppState& state_;
  std::optional<std::vector<std::string>> folders_;
  std::unique_ptr<DebouncedWatcher> watcher_;
  std::vector<std::string> failed_;
};

inline constexpr std::chrono::milliseconds kSettingsDebounce{300};
inline constexpr std::chrono::milliseconds kSettingsTick{75};
inline constexpr std::chrono::seconds kSettingsPassPause{2};

// A pass, a pause of 2 s, for ever.
[[noreturn]] void watch_settings_folders(SharedAppState state);

// Starts the watcher thread once; it lives until the process exits, keeping
// its share of the state.
Result<void> start_settings_watcher(SharedAppState state);

}  // namespace pebbbblers
