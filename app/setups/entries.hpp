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

// The caller holds the sessions lock; this takes the registry lock itself
// (sessions before registry). Entries come in first-sight order. Records the
// setups sessions come from in `seen_setups`, which fixes their colours.
std::vector<SessionView> build_session_entries(const Sessions& sessions, Guarded<Registry>& registry);

}  // namespace pebbbblers
