#include "app/setups/entries.hpp"

#include <algorithm>
#include <map>
#include <optional>

#include "app/setups/files.hpp"

namespace pebbbblers {
namespace {

template <class T>
void take(T& field, const std::optional<T>& value) {
  if (value) field = *value;
}

}  // namespace

void apply_layer(Appearance& a, const SettingsPatch& p) {
  take(a.color, p.color);
  take(a.size, p.size);
  take(a.character, p.character);
  take(a.on_done, p.on_done);
  take(a.sound, p.sound);
  take(a.nudge_after_sec, p.nudge_after_sec);
  take(a.knock_after_sec, p.knock_after_sec);
  take(a.max_visible_subagents, p.max_visible_subagents);
  take(a.size_by_model, p.size_by_model);
  take(a.subagent_bubbles, p.subagent_bubbles);
  take(a.subagent_commands, p.subagent_commands);
  take(a.typewriter_bubbles, p.typewriter_bubbles);
  take(a.bubbles_on_hover, p.bubbles_on_hover);
  take(a.bubble_text_size, p.bubble_text_size);
}

std::vector<SessionView> build_session_entries(const Sessions& sessions, Guarded<Registry>& shared) {
  auto registry = shared.lock();
  Registry& r = *registry;

  std::vector<const Session*> ordered;
  ordered.reserve(sessions.sessions.size());
  for (const auto& [id, session] : sessions.sessions) ordered.push_back(&session);
  sort_sessions_by_order(ordered);

  // Sessions mostly share a few setup folders: each is resolved once per build.
  std::map<std::string, std::string, std::less<>> canonical_setups;
  // The same for every session; read once, and only when there is one.
  std::optional<CachedFile> defaults;

  std::vector<SessionView> entries;
  entries.reserve(ordered.size());
  for (const Session* session : ordered) {
    const auto& dirs = sessions.config_dirs;
    std::size_t color_index =
        static_cast<std::size_t>(std::find(dirs.begin(), dirs.end(), session->config_dir) - dirs.begin());

    auto known = canonical_setups.find(session->config_dir);
    if (known == canonical_setups.end()) {
      known = canonical_setups.emplace(session->config_dir, canonical_or_given(session->config_dir)).first;
    }
    const std::string& setup = known->second;
    const std::string working = canonical_or_given(session->cwd);

    // An empty setup folder names no setup: reading "pebblers.json" relative
    // to the app's own working folder, or colouring by it, would be wrong.
    // Entries in the caches, not copies: nothing else reads those maps
    // until this session's look is made.
    const CachedFile* setup_layer = nullptr;
    if (!setup.empty()) {
      auto seen = std::find_if(r.seen_setups.begin(), r.seen_setups.end(),
                               [&](const std::string& s) { return paths_equal(s, setup); });
      if (seen == r.seen_setups.end()) {
        r.seen_setups.push_back(setup);
        seen = r.seen_setups.end() - 1;
      }
      color_index = static_cast<std::size_t>(seen - r.seen_setups.begin());
      setup_layer = &cached_file(r.setup_files, r.changed, path_join(setup, "pebblers.json"), parse_setup_file);
    }

    const CachedFile* project_layer = nullptr;
    if (!working.empty()) {
      ProjectLookupKey key{setup, working};
      auto found = r.project_lookups.find(key);
      if (found == r.project_lookups.end()) {
        found = r.project_lookups.emplace(std::move(key), find_project_file(working, r.home)).first;
      }
      if (found->second) {
        project_layer = &cached_file(r.project_files, r.changed, *found->second, parse_setup_file);
      }
    }

    if (!defaults) defaults = read_defaults(r.config_dir, r.defaults_files, r.changed);

    Appearance appearance = start_appearance(color_index);
    apply_layer(appearance, defaults->layer.patch);
    bool projects_allowed = true;
    if (setup_layer) {
      apply_layer(appearance, setup_layer->layer.patch);
      projects_allowed = setup_layer->layer.patch.project_overrides.value_or(true);
    }
    if (project_layer && projects_allowed) apply_layer(appearance, project_layer->layer.patch);
    if (appearance.knock_after_sec < appearance.nudge_after_sec) {
      std::swap(appearance.knock_after_sec, appearance.nudge_after_sec);
    }
    entries.push_back(session_view(*session, appearance, sessions.paranoid));
  }
  return entries;
}

}  // namespace pebbbblers
