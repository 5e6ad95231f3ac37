#pragma once
// Which screen each session's pebbler walks on: the entries grouped by
// screen key, made afresh on every call.
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/overlay/screens.hpp"
#include "app/setups/prefs.hpp"
#include "app/setups/registry.hpp"
#include "core/guarded.hpp"
#include "core/views.hpp"

namespace pebbbblers {

// Keys in ascending byte order; each list keeps the input order.
using ScreenPlan = std::map<std::string, std::vector<SessionView>>;

// Choice order per entry: its project folder, its setup folder, the general
// choice, the primary monitor, the empty key; a choice that matches no
// connected screen (or several) falls through. Takes the prefs lock and then
// the registry lock, never both, and each only to copy what it reads; the
// folders are looked at with no lock held, as plan_project_folders tells.
// The caller holds neither. A missing state counts as holding no choice
// (prefs) or no project files (registry).
ScreenPlan plan_screens(const std::vector<MonitorInfo>& monitors, Guarded<Prefs>* prefs, Guarded<Registry>* registry,
                        const std::vector<SessionView>& entries);

// The same over the shell's monitor list (kept by the shell, read without
// waiting for its main thread), read before any lock is taken; a failed
// read counts as no monitors.
ScreenPlan plan_screens(Shell& shell, Guarded<Prefs>* prefs, Guarded<Registry>* registry,
                        const std::vector<SessionView>& entries);

std::set<std::string> plan_keys(const ScreenPlan& plan);

// Each entry's project folder: the folder of its nearest project file, else
// its project's folder. The folders are looked at with the registry lock let
// go and kept when the registry counted no change of the settings files
// meanwhile; otherwise looked at again, the second time over under the
// lock. `looked` runs between each look and its check (tests change the
// folders there).
std::vector<std::string> plan_project_folders(Guarded<Registry>& registry, const std::vector<SessionView>& entries,
                                              const std::function<void()>& looked = nullptr);

}  // namespace pebbbblers
