/*
 * Changes the remembered folders and the paranoid flag at the page's request. Functions ending in
 * _command decode the JSON arguments and pass plain values on to the functions that do the work.
 * The folder functions check their input, bring paths to canonical form, edit the registry lists
 * in a short locked scope, and save once that scope has ended, because save_added locks the
 * registry again to copy the lists. Rebuilding and broadcasting come last, after a successful
 * save.
 */
#include "app/setups/folder_commands.hpp"

#include <algorithm>

#include "app/setups/app_files.hpp"
#include "app/setups/discovery.hpp"
#include "app/setups/entries.hpp"
#include "app/setups/files.hpp"
#include "core/file_read.hpp"
#include "core/json_reader.hpp"
#include "core/utf8.hpp"

namespace pebbbblers {
namespace {

using nlohmann::ordered_json;

std::string not_a_folder(const std::string& path) { return path + " is not a folder"; }

// Erases every spelling of the folder, since paths_equal compares components: "/a/b/" goes when
// "/a/b" is given.
void remove_equal(std::vector<std::string>& paths, const std::string& folder) {
  std::erase_if(paths, [&](const std::string& p) { return paths_equal(p, folder); });
}

void push_once(std::vector<std::string>& paths, const std::string& folder) {
  if (std::none_of(paths.begin(), paths.end(), [&](const std::string& p) { return paths_equal(p, folder); })) {
    paths.push_back(folder);
  }
}

}  // namespace

Result<std::string> add_folder(AppState& state, const std::string& path) {
  std::string expanded(utf8::trim(path));
  // Copies the text, so the registry lock ends with this statement and is not held during the disk
  // checks below.
  const std::string home = state.registry.lock()->home;
  if (expanded == "~") {
    expanded = home;
  } else if (expanded.starts_with("~/")) {
    // With home "/home/u", "~/work" loses its first two characters and becomes "/home/u/work".
    // Other forms such as "~bob" are taken literally.
    expanded = path_join(home, std::string_view(expanded).substr(2));
  }
  if (!names_folder(expanded)) return make_error(not_a_folder(expanded));
  const std::string folder = canonical_or_given(expanded);
  {
    auto registry = state.registry.lock();
    // Both lists change under one lock, so no other holder of it sees the folder half moved.
    remove_equal(registry->removed, folder);
    push_once(registry->added_setups, folder);
  }
  auto saved = save_added(state.registry);
  if (!saved) return make_error(saved.error());
  return folder;
}

Result<void> remove_setup(AppState& state, const std::string& config_dir) {
  auto found = find_setup_by_folder(state.registry, config_dir);
  if (!found) return make_error(found.error());
  const std::string folder = canonical_or_given(*found);
  {
    auto registry = state.registry.lock();
    remove_equal(registry->added_setups, folder);
    push_once(registry->removed, folder);
  }
  auto saved = save_added(state.registry);
  if (!saved) return saved;
  rebuild_and_broadcast(state);
  return {};
}

Result<void> add_project(AppState& state, const std::string& cwd, const std::string& config_dir) {
  if (!names_folder(cwd)) return make_error(not_a_folder(cwd));
  auto found = find_setup_by_folder(state.registry, config_dir);
  if (!found) return make_error(found.error());
  const std::string home = state.registry.lock()->home;
  const std::string folder = canonical_or_given(cwd);
  const std::string setup = canonical_or_given(*found);
  // The project file decides the folder when there is one: a file found at "/w/app/x.json" gives
  // "/w/app". Without a file, project_folder_key picks the folder.
  auto file = find_project_file(folder, home);
  auto holder = file ? path_parent(*file) : std::nullopt;
  const std::string dir = holder ? *holder : project_folder_key(folder, home);
  {
    auto registry = state.registry.lock();
    auto& projects = registry->added_projects;
    // An entry is known only when folder and setup both match, so one project can be added to
    // several setups.
    const bool known = std::any_of(projects.begin(), projects.end(), [&](const AddedProject& p) {
      return paths_equal(p.dir, dir) && paths_equal(p.setup, setup);
    });
    if (!known) projects.push_back(AddedProject{dir, setup});
  }
  auto saved = save_added(state.registry);
  if (!saved) return saved;
  rebuild_and_broadcast(state);
  return {};
}

Result<void> set_paranoid(AppState& state, bool enabled) {
  state.prefs.lock()->paranoid = enabled;
  Result<void> saved;
  // Without a config path nothing is written and `saved` keeps its initial success, so the flag
  // then lasts only for this run.
  if (auto path = app_config_file("prefs.json")) saved = save_prefs_from(*path, state.prefs);
  EntriesInput input;
  bool changed = false;
  {
    auto sessions = state.sessions.lock();
    changed = sessions->paranoid != enabled;
    sessions->paranoid = enabled;
    // The input is gathered under the sessions lock, but the entries are built and broadcast after
    // its release.
    if (changed) input = entries_input(*sessions);
  }
  if (changed) state.broadcaster().broadcast_snapshot(build_session_entries(std::move(input), state.registry));
  if (!saved) return make_error("cannot remember paranoid mode: " + saved.error());
  return {};
}

// Tells a missing argument from one of the wrong type. Nothing is converted: 1 and "true" are both
// refused.
Result<bool> decode_bool_arg(const ordered_json& args, std::string_view key, std::string_view command) {
  const ordered_json* v = find_arg(args, key);
  if (v == nullptr) return missing_arg(key, command);
  if (!v->is_boolean()) {
    return make_error(invalid_args_message(key, command, json::invalid_type_message(*v, "a boolean")));
  }
  return v->get<bool>();
}

Result<std::string> add_folder_command(AppState& state, const ordered_json& args) {
  auto path = decode_text_arg(args, "path", "add_folder");
  if (!path) return std::move(path).take_error();
  return add_folder(state, *path);
}

Result<void> remove_setup_command(AppState& state, const ordered_json& args) {
  auto dir = decode_text_arg(args, "configDir", "remove_setup");
  if (!dir) return std::move(dir).take_error();
  return remove_setup(state, *dir);
}

// Arguments are decoded in turn, so when both are bad the error names cwd.
Result<void> add_project_command(AppState& state, const ordered_json& args) {
  constexpr std::string_view command = "add_project";
  auto cwd = decode_text_arg(args, "cwd", command);
  if (!cwd) return std::move(cwd).take_error();
  auto dir = decode_text_arg(args, "configDir", command);
  if (!dir) return std::move(dir).take_error();
  return add_project(state, *cwd, *dir);
}

Result<void> set_paranoid_command(AppState& state, const ordered_json& args) {
  auto enabled = decode_bool_arg(args, "enabled", "set_paranoid");
  if (!enabled) return std::move(enabled).take_error();
  return set_paranoid(state, *enabled);
}

}  // namespace pebbbblers
