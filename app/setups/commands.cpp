#include "app/setups/commands.hpp"

#include "app/setups/discovery.hpp"
#include "app/setups/entries.hpp"
#include "app/setups/files.hpp"
#include "app/setups/patch.hpp"
#include "core/json_reader.hpp"

namespace pebbbblers {

using nlohmann::ordered_json;

const ordered_json* find_arg(const ordered_json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

Error missing_arg(std::string_view key, std::string_view command) {
  return make_error(invalid_args_message(
      key, command, "command " + std::string(command) + " missing required key " + std::string(key)));
}

Result<PatchArgs> decode_patch_args(const ordered_json& args, std::string_view command) {
  auto patch = decode_patch_arg(args, "patch", command);
  if (!patch) return std::move(patch).take_error();
  auto base = decode_patch_arg(args, "base", command);
  if (!base) return std::move(base).take_error();
  return PatchArgs{std::move(*patch), std::move(*base)};
}

std::string invalid_args_message(std::string_view key, std::string_view command, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

Result<std::string> decode_text_arg(const ordered_json& args, std::string_view key, std::string_view command) {
  const ordered_json* v = find_arg(args, key);
  if (v == nullptr) return missing_arg(key, command);
  if (!v->is_string()) {
    return make_error(invalid_args_message(key, command, json::invalid_type_message(*v, "a string")));
  }
  return v->get<std::string>();
}

Result<SettingsPatch> decode_patch_arg(const ordered_json& args, std::string_view key, std::string_view command) {
  const ordered_json* v = find_arg(args, key);
  if (v == nullptr) return missing_arg(key, command);
  auto patch = parse_settings_patch(*v);
  if (!patch) return make_error(invalid_args_message(key, command, patch.error()));
  return std::move(patch.value());
}

void rebuild_and_broadcast(AppState& state) {
  state.broadcaster().broadcast_snapshot(session_entries(state.sessions, state.registry));
}

Result<void> save_setup(AppState& state, const std::string& config_dir, const SettingsPatch& patch,
                        const SettingsPatch& base) {
  auto folder = find_setup_by_folder(state.registry, config_dir);
  if (!folder) return make_error(folder.error());
  auto saved = save_patch_to_file(state.registry, &Registry::setup_files, path_join(*folder, "pebblers.json"), patch,
                                  base, "pebblers.json", parse_setup_file, setup_file_writer);
  if (!saved) return saved;
  rebuild_and_broadcast(state);
  return {};
}

Result<void> save_project(AppState& state, const std::string& project_dir, const SettingsPatch& patch,
                          const SettingsPatch& base) {
  std::vector<ProjectPlace> projects;
  {
    auto registry = state.registry.lock();
    projects = project_places(*registry);
  }
  const std::string wanted = canonical_or_given(project_dir);
  const ProjectPlace* match = nullptr;
  for (const ProjectPlace& p : projects) {
    if (is_listed_folder(p.dir, wanted)) {
      match = &p;
      break;
    }
  }
  if (match == nullptr) return make_error(unknown_folder_message(project_dir));
  const std::string file = path_join(match->dir, ".pebblers.json");
  // A cloned repository may carry a link here; it must not lead a save out of the project.
  auto saved = save_patch_to_file(state.registry, &Registry::project_files, file, patch, base, ".pebblers.json",
                                  parse_setup_file, setup_file_writer, match->dir);
  if (!saved) return saved;
  refresh_project_lookups(state.registry, file);
  rebuild_and_broadcast(state);
  return {};
}

Result<void> save_defaults(AppState& state, const SettingsPatch& patch, const SettingsPatch& base) {
  std::optional<std::string> config_dir = state.registry.lock()->config_dir;
  if (!config_dir) return make_error("the app has no config folder to keep defaults.json in");
  auto saved = save_patch_to_file(state.registry, &Registry::defaults_files, path_join(*config_dir, "defaults.json"),
                                  patch, base, "defaults.json", parse_defaults_file, defaults_file_writer);
  if (!saved) return saved;
  rebuild_and_broadcast(state);
  return {};
}

Result<void> save_setup_command(AppState& state, const ordered_json& args) {
  constexpr std::string_view command = "save_setup";
  auto dir = decode_text_arg(args, "configDir", command);
  if (!dir) return make_error(dir.error());
  auto patches = decode_patch_args(args, command);
  if (!patches) return make_error(patches.error());
  return save_setup(state, *dir, patches->patch, patches->base);
}

Result<void> save_project_command(AppState& state, const ordered_json& args) {
  constexpr std::string_view command = "save_project";
  auto dir = decode_text_arg(args, "projectDir", command);
  if (!dir) return make_error(dir.error());
  auto patches = decode_patch_args(args, command);
  if (!patches) return make_error(patches.error());
  return save_project(state, *dir, patches->patch, patches->base);
}

Result<void> save_defaults_command(AppState& state, const ordered_json& args) {
  constexpr std::string_view command = "save_defaults";
  auto patches = decode_patch_args(args, command);
  if (!patches) return make_error(patches.error());
  return save_defaults(state, patches->patch, patches->base);
}

}  // namespace pebbbblers
