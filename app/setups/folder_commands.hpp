#pragma once
// Page commands that change what the app remembers about folders (added.json)
// and paranoid mode (prefs.json).
#include <string>

#include <nlohmann/json.hpp>

#include "app/setups/commands.hpp"
#include "app/setups/prefs.hpp"
#include "app/state.hpp"
#include "core/result.hpp"

namespace pebbbblers {

// Adds a setup folder ("~" and "~/..." expanded, white space trimmed) and
// takes it back from the removed ones. Replies with the canonical folder.
// Broadcasts nothing.
Result<std::string> add_folder(AppState& state, const std::string& path);

// Moves a listed setup folder from the added to the removed folders, then
// rebuilds and broadcasts the session entries.
Result<void> remove_setup(AppState& state, const std::string& config_dir);

// Adds the project that `cwd` belongs to (the folder holding its project
// file, else the folder itself or its main checkout) to a listed setup, then
// rebuilds and broadcasts.
Result<void> add_project(AppState& state, const std::string& cwd, const std::string& config_dir);

// Sets paranoid mode in the prefs and in the sessions, saving prefs.json;
// broadcasts only when the sessions' flag changed. A failed save is reported
// after the change took effect.
Result<void> set_paranoid(AppState& state, bool enabled);

// The same commands as the page invokes them, with camelCase arguments.
Result<std::string> add_folder_command(AppState& state, const nlohmann::ordered_json& args);
Result<void> remove_setup_command(AppState& state, const nlohmann::ordered_json& args);
Result<void> add_project_command(AppState& state, const nlohmann::ordered_json& args);
Result<void> set_paranoid_command(AppState& state, const nlohmann::ordered_json& args);

Result<bool> decode_bool_arg(const nlohmann::ordered_json& args, std::string_view key, std::string_view command);

}  // namespace pebbbblers
