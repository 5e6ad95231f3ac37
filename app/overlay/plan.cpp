#include "app/overlay/plan.hpp"

#include <optional>

#include "app/setups/files.hpp"
#include "core/paths.hpp"

namespace pebbbblers {

namespace {

// The key of the screen a saved choice resolves to, if it resolves.
std::optional<std::string> resolve(const std::vector<Display>& screens, const Stored* choice) {
  if (choice == nullptr) return std::nullopt;
  auto index = match_saved_screen(screens, *choice);
  if (!index) return std::nullopt;
  return screen_key(screens[*index]);
}

const Stored* find_choice(const PathMap<Stored>& choices, const std::string& folder) {
  auto it = choices.find(folder);
  return it == choices.end() ? nullptr : &it->second;
}

// Sessions of one folder share its lookup within this plan; nothing is kept
// from one plan to the next.
std::vector<std::string> look_up_project_folders(const std::vector<SessionView>& entries, const std::string& home) {
  std::vector<std::string> folders;
  folders.reserve(entries.size());
  std::map<std::string, std::string> by_cwd;
  for (const SessionView& entry : entries) {
    auto [it, fresh] = by_cwd.try_emplace(entry.cwd);
    if (fresh) {
      const std::string working = canonical_or_given(entry.cwd);
      if (auto file = find_project_file(working, home)) {
        it->second = path_parent(*file).value_or(working);
      } else {
        it->second = project_folder_key(working, home);
      }
    }
    folders.push_back(it->second);
  }
  return folders;
}

}  // namespace

std::vector<std::string> plan_project_folders(Guarded<Registry>& registry, const std::vector<SessionView>& entries,
                                              const std::function<void()>& looked) {
  std::optional<Guarded<Registry>::Lock> held(registry.lock());
  // A project file may come, change or go while the folders are looked at,
  // and the broadcast for that change may be out already: what was looked at
  // then is kept only when the registry counted no change meanwhile. A save
  // loop moves the count all the time, so the last try keeps the lock.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const std::string home = (*held)->home;
    const std::uint64_t epoch = (*held)->files_epoch;
    held.reset();
    std::vector<std::string> folders = look_up_project_folders(entries, home);
    if (looked) looked();
    held.emplace(registry.lock_again());
    if ((*held)->files_epoch == epoch) return folders;
  }
  return look_up_project_folders(entries, (*held)->home);
}

ScreenPlan plan_screens(const std::vector<MonitorInfo>& monitors, Guarded<Prefs>* prefs, Guarded<Registry>* registry,
                        const std::vector<SessionView>& entries) {
  ScreenPlan plan;
  if (entries.empty()) return plan;

  const std::vector<Display> screens = screens_from_monitors(monitors);
  std::optional<std::string> primary_key;
  for (const MonitorInfo& m : monitors) {
    if (m.primary) {
      primary_key = screen_key(screen_from_monitor(m));
      break;
    }
  }

  std::optional<Stored> general;
  PathMap<Stored> choices;
  if (prefs != nullptr) {
    auto held = prefs->lock();
    general = held->screen;
    choices = held->screens;
  }

  std::vector<std::string> project_folders;
  if (registry != nullptr) {
    project_folders = plan_project_folders(*registry, entries);
  } else {
    project_folders.reserve(entries.size());
    for (const SessionView& entry : entries) project_folders.push_back(canonical_or_given(entry.cwd));
  }

  const std::optional<std::string> general_key = resolve(screens, general ? &*general : nullptr);
  std::map<std::string, std::string> setup_folders;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const SessionView& entry = entries[i];
    auto [setup, fresh] = setup_folders.try_emplace(entry.config_dir);
    if (fresh) setup->second = canonical_or_given(entry.config_dir);
    const std::string& setup_folder = setup->second;
    std::optional<std::string> key = resolve(screens, find_choice(choices, project_folders[i]));
    if (!key) key = resolve(screens, find_choice(choices, setup_folder));
    if (!key) key = general_key;
    if (!key) key = primary_key;
    plan[key.value_or("")].push_back(entry);
  }
  return plan;
}

ScreenPlan plan_screens(Shell& shell, Guarded<Prefs>* prefs, Guarded<Registry>* registry,
                        const std::vector<SessionView>& entries) {
  if (entries.empty()) return {};
  auto monitors = shell.monitors();
  return plan_screens(monitors ? *monitors : std::vector<MonitorInfo>{}, prefs, registry, entries);
}

std::set<std::string> plan_keys(const ScreenPlan& plan) {
  std::set<std::string> keys;
  for (const auto& [key, _] : plan) keys.insert(key);
  return keys;
}

}  // namespace pebbbblers
