#include "app/setups/settings_view.hpp"

#include <cstdlib>
#include <map>
#include <optional>

#include "app/overlay/screens.hpp"
#include "app/setups/app_files.hpp"
#include "app/setups/files.hpp"
#include "app/setups/patch.hpp"
#include "core/utf8.hpp"
#include "ipc/json_text.hpp"

namespace pebbbblers {
namespace {

using nlohmann::ordered_json;

constexpr std::string_view kInvalidPath = "path contains invalid UTF-8 characters";

ordered_json optional_text(const std::optional<std::string>& text) {
  return text ? ordered_json(*text) : ordered_json(nullptr);
}

ordered_json text_list(const std::vector<std::string>& texts) {
  ordered_json list = ordered_json::array();
  for (const std::string& t : texts) list.push_back(t);
  return list;
}

std::string home_env() {
  if (const char* home = std::getenv("HOME")) return home;
  if (const char* profile = std::getenv("USERPROFILE")) return profile;
  return {};
}

// The layer's warnings and problem as every layer of the view shows them.
void add_layer(ordered_json& o, const SettingsPatch& patch, const std::vector<std::string>& warnings,
               const std::optional<std::string>& error) {
  o["patch"] = settings_patch_to_json(patch);
  o["warnings"] = text_list(warnings);
  o["error"] = optional_text(error);
}

}  // namespace

ordered_json build_settings_view(Guarded<Registry>& registry, Guarded<Prefs>& prefs,
                                 const SettingsViewSources& sources) {
  std::string program = sources.program ? sources.program() : std::string();

  std::vector<Setup> setups;
  std::vector<Project> projects;
  CachedFile defaults;
  std::string defaults_file;
  SetupSources setup_places;
  {
    auto held = registry.lock();
    setup_places = setup_sources(*held);
  }
  const std::vector<std::string> folders = setup_folders(setup_places);
  {
    auto held = registry.lock_again();
    Registry& r = *held;
    setups = list_setups(r, folders);
    projects = list_projects(r);
    defaults = read_defaults(r.config_dir, r.defaults_files, r.changed);
    if (r.config_dir) defaults_file = path_join(*r.config_dir, "defaults.json");
  }

  std::string home = home_env();
  std::string app_dir = app_config_dir().value_or(std::string());

  ordered_json setup_list = ordered_json::array();
  for (const Setup& setup : setups) {
    ordered_json o = ordered_json::object();
    o["configDir"] = setup.config_dir;
    o["agent"] = std::string(agent_kind_word(setup.agent));
    o["profile"] = setup.profile;
    add_layer(o, setup.patch, setup.warnings, setup.error);
    o["index"] = setup.index;
    Result<std::string> status = sources.hook_status ? sources.hook_status(setup, program)
                                                     : Result<std::string>(make_error("no hook check"));
    o["status"] = status ? *status : std::string("notConnected");
    o["installError"] = status ? ordered_json(nullptr) : ordered_json(status.error());
    Result<std::string> speech = sources.speech_status ? sources.speech_status(setup, program, app_dir, home)
                                                       : Result<std::string>(make_error("no speech check"));
    o["speechStatus"] = speech ? *speech : std::string("notConnected");
    setup_list.push_back(std::move(o));
  }

  ordered_json project_list = ordered_json::array();
  for (const Project& p : projects) {
    ordered_json o = ordered_json::object();
    o["projectDir"] = p.project_dir;
    o["file"] = p.file;
    o["configDir"] = p.config_dir;
    add_layer(o, p.patch, p.warnings, p.error);
    project_list.push_back(std::move(o));
  }

  std::vector<MonitorInfo> monitors;
  if (sources.monitors) {
    if (auto listed = sources.monitors()) monitors = std::move(*listed);
  }
  std::optional<std::string> primary_key;
  for (const MonitorInfo& m : monitors) {
    if (m.primary) {
      primary_key = screen_key(screen_from_monitor(m));
      break;
    }
  }
  ordered_json screens = ordered_json::array();
  std::vector<Display> displays;
  for (const MonitorInfo& m : monitors) {
    Display display = screen_from_monitor(m);
    std::string key = screen_key(display);
    ordered_json o = ordered_json::object();
    o["primary"] = primary_key && *primary_key == key;
    o["width"] = m.geometry.width;
    o["height"] = m.geometry.height;
    o["x"] = m.geometry.x;
    o["y"] = m.geometry.y;
    o["display"] = display_json(display);
    o["key"] = key;
    // This platform tells nothing more about a monitor.
    o["about"] = nullptr;
    screens.push_back(std::move(o));
    displays.push_back(std::move(display));
  }

  std::map<std::string, std::string> assignments;
  std::optional<std::string> screen;
  {
    auto held = prefs.lock();
    for (const auto& [folder, saved] : held->screens) assignments[folder] = saved_screen_key(saved, displays);
    if (held->screen) screen = saved_screen_key(*held->screen, displays);
  }
  bool autostart = sources.autostart_enabled ? sources.autostart_enabled() : false;
  bool paranoid = prefs.lock()->paranoid;

  ordered_json view = ordered_json::object();
  view["setups"] = std::move(setup_list);
  view["projects"] = std::move(project_list);
  view["binary"] = utf8::lossy(program);
  view["autostart"] = autostart;
  view["paranoid"] = paranoid;
  view["hasDebugPanel"] = false;
  view["diskAccess"] = "unsupported";
  view["screens"] = std::move(screens);
  view["screen"] = optional_text(screen);
  ordered_json assigned = ordered_json::object();
  for (auto& [folder, key] : assignments) assigned[folder] = key;
  view["assignments"] = std::move(assigned);
  ordered_json defaults_entry = ordered_json::object();
  defaults_entry["file"] = defaults_file;
  add_layer(defaults_entry, defaults.layer.patch, defaults.layer.warnings, defaults.problem);
  view["defaults"] = std::move(defaults_entry);
  return view;
}

Result<std::string> list_settings(Guarded<Registry>& registry, Guarded<Prefs>& prefs,
                                  const SettingsViewSources& sources) {
  ordered_json view = build_settings_view(registry, prefs, sources);
  auto path_ok = [](const ordered_json& v) { return v.is_string() && utf8::is_valid(v.get_ref<const std::string&>()); };
  for (const ordered_json& s : view["setups"]) {
    if (!path_ok(s["configDir"])) return make_error(std::string(kInvalidPath));
  }
  for (const ordered_json& p : view["projects"]) {
    if (!path_ok(p["projectDir"]) || !path_ok(p["file"]) || !path_ok(p["configDir"])) {
      return make_error(std::string(kInvalidPath));
    }
  }
  if (!path_ok(view["defaults"]["file"])) return make_error(std::string(kInvalidPath));
  // Labels, warnings and monitor names may hold stray bytes too; those are
  // shown with replacements rather than failing the whole page.
  return compact_json(view);
}

}  // namespace pebbbblers
