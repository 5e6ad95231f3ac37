#pragma once
// The session entries the pages draw: every live session with its look merged
// from the start values, the app defaults, its setup and its project.
#include <vector>

#include "app/setups/registry.hpp"
#include "core/appearance.hpp"
#include "core/sessions.hpp"
#include "core/settings.hpp"
#include "core/views.hpp"

namespace pebbbblers {

// Copies every field the patch sets; `profile` and `projectOverrides` are not
// part of a look and are never copied.
void apply_layer(Appearance& appearance, const SettingsPatch& patch);

// What the entries are made from, copied under the sessions lock.
struct EntriesInput {
  std::vector<SessionView> views;        // first-sight order, every subagent kept
  std::vector<std::string> config_dirs;  // the sessions' setup folders in order of first sight
};
EntriesInput entries_input(const Sessions& sessions);

// Each view with its look. Called with no sessions lock held; takes the
// registry lock for in-memory work only: folders are resolved, project files
// searched and settings files read with it let go. Records the setups
// sessions come from in `seen_setups`, which fixes their colours.
std::vector<SessionView> build_session_entries(EntriesInput input, Guarded<Registry>& registry);

// The same for a caller that holds the sessions lock (sessions before
// registry); the disk work then happens under that lock.
std::vector<SessionView> build_session_entries(const Sessions& sessions, Guarded<Registry>& registry);

// Sessions lock for the copy only, then build.
std::vector<SessionView> session_entries(Guarded<Sessions>& sessions, Guarded<Registry>& registry);

}  // namespace pebbbblers
