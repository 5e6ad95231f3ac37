#include "app/setups/watcher.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "app/setups/files.hpp"
#include "core/file_read.hpp"
#include "core/paths.hpp"
#include "core/log.hpp"
#include "core/utf8.hpp"

namespace pebbbblers {
namespace {

using Clock = std::chrono::steady_clock;

// Everything that changes a folder's entries or a file's contents. No
// IN_OPEN, IN_ACCESS or IN_CLOSE_NOWRITE: a reload reads the file, and those
// would report that read and reload again, for ever.
constexpr std::uint32_t kWatchMask = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE |
                                     IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// Set on a watcher's thread when its handler drops the watcher: the thread
// must then leave without touching the freed members.
thread_local bool dropped_by_own_handler = false;

constexpr std::string_view kSettingsNames[] = {"defaults.json", "pebblers.json", ".pebblers.json"};

bool is_settings_name(std::string_view name) {
  return std::find(std::begin(kSettingsNames), std::end(kSettingsNames), name) != std::end(kSettingsNames);
}

void push_unique(std::vector<std::string>& list, const std::string& path) {
  if (std::none_of(list.begin(), list.end(), [&](const std::string& p) { return paths_equal(p, path); })) {
    list.push_back(path);
  }
}

// An ordered list without two equal folders; the set keeps the check cheap
// when many working folders share their ancestors.
struct FolderList {
  std::vector<std::string> list;
  PathSet seen;
  void add(const std::string& folder) {
    if (seen.insert(folder).second) list.push_back(folder);
  }
  // The folder and each parent in turn, up to and including `home`, or up
  // to the root when no ancestor equals it.
  void add_walk(const std::string& folder, const std::string& home) {
    std::string current = folder;
    for (;;) {
      if (!current.empty()) add(current);
      if (paths_equal(current, home)) return;
      auto parent = path_parent(current);
      if (!parent || parent->empty()) return;
      current = std::move(*parent);
    }
  }
};

void reload(AppState& state, const std::string& what) {
  log_line("settings changed: " + what);
  rebuild_and_broadcast(state);
  auto emitted = state.broadcaster().emit_to_all("settings-changed", nullptr);
  if (!emitted) log_line("emit failed: " + emitted.error());
}

void handle_path(AppState& state, const std::string& path, std::string_view name) {
  // The project file search reads folders, so it runs before the marking,
  // without the lock.
  if (name == ".pebblers.json") refresh_project_lookups(state.registry, path);
  {
    auto registry = state.registry.lock();
    ++registry->files_epoch;
    if (registry->config_dir && paths_equal(path, path_join(*registry->config_dir, "defaults.json"))) {
      registry->changed.insert(path);
    } else if (name == "pebblers.json") {
      registry->changed.insert(path);
      if (registry->setup_files.find(path) == registry->setup_files.end()) return;
    } else if (name == ".pebblers.json") {
      registry->changed.insert(path);
    } else {
      return;  // a "defaults.json" outside the config folder
    }
  }
  reload(state, path);
}

// The kernel dropped events: every cached file may be stale, and any
// project file may have appeared or gone.
void handle_rescan(AppState& state) {
  refresh_project_lookups(state.registry, std::nullopt);
  {
    auto registry = state.registry.lock();
    Registry& r = *registry;
    ++r.files_epoch;
    for (const auto* cache : {&r.setup_files, &r.project_files, &r.defaults_files}) {
      for (const auto& [path, cached] : *cache) r.changed.insert(path);
    }
  }
  reload(state, "too many changes at once, so every settings file is read again");
}

}  // namespace

// ---------------------------------------------------------------------------
// DebouncedWatcher

Result<std::unique_ptr<DebouncedWatcher>> DebouncedWatcher::create(std::chrono::milliseconds timeout,
                                                                   std::chrono::milliseconds tick,
                                                                   WatchHandler handler) {
  UniqueFd inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!inotify) return make_error(os_error_text(errno));
  UniqueFd wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!wake) return make_error(os_error_text(errno));
  std::unique_ptr<DebouncedWatcher> watcher(
      new DebouncedWatcher(std::move(inotify), std::move(wake), timeout, tick, std::move(handler)));
  try {
    watcher->thread_ = std::thread([w = watcher.get()] { w->run(); });
  } catch (const std::system_error& e) {
    return make_error(e.what());
  }
  return watcher;
}

DebouncedWatcher::DebouncedWatcher(UniqueFd inotify, UniqueFd wake, std::chrono::milliseconds timeout,
                                   std::chrono::milliseconds tick, WatchHandler handler)
    : inotify_(std::move(inotify)),
      wake_(std::move(wake)),
      timeout_(timeout),
      tick_(tick),
      handler_(std::move(handler)) {}

DebouncedWatcher::~DebouncedWatcher() {
  {
    std::lock_guard<std::mutex> held(mutex_);
    stop_ = true;
  }
  wake();
  if (!thread_.joinable()) return;
  // Dropped from inside its own handler: the thread ends by itself.
  if (thread_.get_id() == std::this_thread::get_id()) {
    dropped_by_own_handler = true;
    thread_.detach();
  } else {
    thread_.join();
  }
}

void DebouncedWatcher::wake() {
  const std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wake_.get(), &one, sizeof one);
}

Result<void> DebouncedWatcher::watch(const std::string& folder) {
  std::lock_guard<std::mutex> held(mutex_);
  const int wd = ::inotify_add_watch(inotify_.get(), folder.c_str(), kWatchMask);
  if (wd < 0) return make_error(os_error_text(errno));
  auto it = std::find_if(watches_.begin(), watches_.end(), [&](const auto& w) { return w.first == wd; });
  if (it == watches_.end()) {
    watches_.emplace_back(wd, std::vector<std::string>{folder});
  } else {
    push_unique(it->second, folder);
  }
  std::erase_if(lost_, [&](const std::string& p) { return paths_equal(p, folder); });
  return {};
}

std::vector<std::string> DebouncedWatcher::take_lost_folders() {
  std::lock_guard<std::mutex> held(mutex_);
  return std::exchange(lost_, {});
}

void DebouncedWatcher::inject(const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  {
    std::lock_guard<std::mutex> held(mutex_);
    const auto now = Clock::now();
    for (const std::string& p : paths) note_path(p, now);
  }
  wake();
}

void DebouncedWatcher::note_path(std::string path, Clock::time_point now) {
  auto it = std::find_if(pending_.begin(), pending_.end(), [&](const Pending& p) { return p.path == path; });
  if (it != pending_.end()) {
    it->last = now;
  } else {
    pending_.push_back(Pending{std::move(path), now, now});
  }
}

void DebouncedWatcher::lose(int wd) {
  auto it = std::find_if(watches_.begin(), watches_.end(), [&](const auto& w) { return w.first == wd; });
  if (it == watches_.end()) return;
  for (const std::string& folder : it->second) push_unique(lost_, folder);
  watches_.erase(it);
}

void DebouncedWatcher::read_events(Clock::time_point now) {
  alignas(struct inotify_event) char buffer[16 * 1024];
  for (;;) {
    const ssize_t n = ::read(inotify_.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN) {
        std::lock_guard<std::mutex> held(mutex_);
        errors_.push_back(os_error_text(errno));
      }
      return;
    }
    if (n == 0) return;
    std::lock_guard<std::mutex> held(mutex_);
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
      if ((event->mask & IN_Q_OVERFLOW) != 0) {
        rescan_ = true;
        continue;
      }
      if ((event->mask & IN_MOVE_SELF) != 0) {
        // The watch would follow the folder to its new place; a folder
        // coming back under the old name must get a watch of its own.
        ::inotify_rm_watch(inotify_.get(), event->wd);
        lose(event->wd);
        continue;
      }
      if ((event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_UNMOUNT)) != 0) {
        lose(event->wd);
        continue;
      }
      if (event->len == 0) continue;
      const std::string name(event->name, ::strnlen(event->name, event->len));
      auto it = std::find_if(watches_.begin(), watches_.end(), [&](const auto& w) { return w.first == event->wd; });
      if (it == watches_.end()) continue;
      for (const std::string& folder : it->second) note_path(path_join(folder, name), now);
    }
  }
}

void DebouncedWatcher::run() {
  // Ticks run only while something is pending; idle, poll waits for ever.
  bool ticking = false;
  Clock::time_point next_tick{};
  for (;;) {
    int timeout_ms = -1;
    {
      std::lock_guard<std::mutex> held(mutex_);
      if (stop_) return;
      const bool busy = !pending_.empty() || !errors_.empty() || rescan_;
      if (!busy) {
        ticking = false;
      } else {
        const auto now = Clock::now();
        if (!ticking) next_tick = now + tick_;
        ticking = true;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(next_tick - now).count();
        timeout_ms = static_cast<int>(std::max<std::int64_t>(0, left));
      }
    }
    struct pollfd fds[2] = {{inotify_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    const int ready = ::poll(fds, 2, timeout_ms);
    wakeups_.fetch_add(1, std::memory_order_relaxed);
    if (ready < 0 && errno != EINTR) {
      std::lock_guard<std::mutex> held(mutex_);
      errors_.push_back(os_error_text(errno));
    }
    if (ready > 0 && (fds[1].revents & POLLIN) != 0) {
      std::uint64_t count = 0;
      [[maybe_unused]] ssize_t n = ::read(wake_.get(), &count, sizeof count);
    }
    if (ready > 0 && (fds[0].revents & POLLIN) != 0) read_events(Clock::now());

    WatchBatch batch;
    bool deliver = false;
    {
      std::lock_guard<std::mutex> held(mutex_);
      if (stop_) return;
      const auto now = Clock::now();
      if (ticking && now >= next_tick) {
        next_tick += tick_;
        if (next_tick <= now) next_tick = now + tick_;
        if (!errors_.empty()) {
          batch.errors = std::exchange(errors_, {});
          deliver = true;
        }
        batch.rescan = std::exchange(rescan_, false);
        deliver = deliver || batch.rescan;
        // Quiet for the timeout: handed over. Still busy after the timeout
        // (a file written without pause): handed over too, and kept, so a
        // steady writer cannot hold back its reloads for ever.
        for (Pending& p : pending_) {
          if (now - p.last >= timeout_) {
            batch.events.push_back(WatchEvent{{std::move(p.path)}});
          } else if (now - p.first >= timeout_) {
            batch.events.push_back(WatchEvent{{p.path}});
            p.first = now;
          }
        }
        std::erase_if(pending_, [&](const Pending& p) { return p.path.empty(); });
        deliver = deliver || !batch.events.empty();
      }
    }
    if (!deliver) continue;
    // Errors and events go out as separate batches, as the handler expects.
    try {
      if (!batch.errors.empty()) {
        WatchBatch errors;
        errors.errors = std::move(batch.errors);
        handler_(errors);
        if (dropped_by_own_handler) return;
        batch.errors.clear();
      }
      if (batch.rescan || !batch.events.empty()) handler_(batch);
    } catch (...) {
      log_line("a settings reload panicked; carrying on without it");
    }
    if (dropped_by_own_handler) return;
  }
}

// ---------------------------------------------------------------------------
// The settings folders

std::vector<std::string> settings_folder_set(Guarded<Registry>& registry) {
  FolderList set;
  std::vector<std::string> working_folders;
  std::string home;
  {
    auto held = registry.lock();
    const Registry& r = *held;
    home = r.home;
    if (r.config_dir) set.add(*r.config_dir);
    for (const AddedProject& p : r.added_projects) set.add(p.dir);
    for (const auto* cache : {&r.setup_files, &r.project_files}) {
      for (const auto& [path, cached] : *cache) {
        auto parent = path_parent(path);
        if (parent && !parent->empty()) set.add(*parent);
      }
    }
    for (const auto& [key, found] : r.project_lookups) working_folders.push_back(key.second);
  }
  // Reading git files needs no lock.
  for (const std::string& working : working_folders) {
    set.add_walk(working, home);
    if (auto main = worktree_main_folder(working, home)) set.add_walk(*main, home);
  }
  return std::move(set.list);
}

void on_settings_files_changed(AppState& state, const WatchBatch& batch) {
  if (!batch.errors.empty()) return;
  if (batch.rescan) {
    try {
      handle_rescan(state);
    } catch (...) {
      log_line("a settings reload panicked; carrying on without it");
    }
  }
  for (const WatchEvent& event : batch.events) {
    for (const std::string& path : event.paths) {
      auto name = path_file_name(path);
      if (!name || !utf8::is_valid(*name) || !is_settings_name(*name)) continue;
      try {
        handle_path(state, path, *name);
      } catch (...) {
        log_line("a settings reload panicked; carrying on without it");
      }
    }
  }
}

void SettingsFolderWatcher::pass() {
  try {
    pass_unguarded();
  } catch (...) {
    log_line("a look at the settings folders panicked; carrying on without it");
  }
}

void SettingsFolderWatcher::retry_failed() {
  for (auto it = failed_.begin(); it != failed_.end();) {
    if (!watcher_->watch(*it)) {
      ++it;
      continue;
    }
    log_line("now watching " + *it + " for settings");
    // Whatever the folder gained while it was not watched went unseen.
    std::vector<std::string> present;
    for (std::string_view name : kSettingsNames) {
      std::string path = path_join(*it, name);
      struct stat st{};
      if (::lstat(path.c_str(), &st) == 0) present.push_back(std::move(path));
    }
    watcher_->inject(present);
    it = failed_.erase(it);
  }
}

void SettingsFolderWatcher::pass_unguarded() {
  std::vector<std::string> set = settings_folder_set(state_.registry);
  if (!folders_ && set.empty()) return;
  const bool same = folders_ && folders_->size() == set.size() &&
                    std::equal(set.begin(), set.end(), folders_->begin(),
                               [](const std::string& a, const std::string& b) { return paths_equal(a, b); });
  if (same) {
    for (const std::string& lost : watcher_->take_lost_folders()) push_unique(failed_, lost);
    retry_failed();
    return;
  }
  AppState* state = &state_;
  auto created = DebouncedWatcher::create(kSettingsDebounce, kSettingsTick, [state](const WatchBatch& batch) {
    on_settings_files_changed(*state, batch);
  });
  if (!created) {
    log_line("cannot watch settings: " + created.error());
    return;
  }
  std::unique_ptr<DebouncedWatcher> watcher = std::move(*created);
  std::vector<std::string> failed;
  for (const std::string& folder : set) {
    auto watched = watcher->watch(folder);
    if (!watched) {
      log_line("cannot watch " + folder + " for settings, will retry: " + watched.error());
      failed.push_back(folder);
    }
  }
  watcher_ = std::move(watcher);  // stops the old one
  folders_ = std::move(set);
  failed_ = std::move(failed);
}

void watch_settings_folders(SharedAppState state) {
  SettingsFolderWatcher worker(*state);
  for (;;) {
    worker.pass();
    std::this_thread::sleep_for(kSettingsPassPause);
  }
}

Result<void> start_settings_watcher(SharedAppState state) {
  try {
    std::thread(watch_settings_folders, std::move(state)).detach();
  } catch (const std::system_error& e) {
    return make_error(std::string("failed to spawn thread: ") + e.what());
  }
  return {};
}

}  // namespace pebbbblers
