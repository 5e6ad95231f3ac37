#pragma once
// Page commands that save one settings layer: an agent setup's
// "pebblers.json", a project's ".pebblers.json", the app's "defaults.json".
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/state.hpp"
#include "core/result.hpp"
#include "core/sessions.hpp"
#include "core/settings.hpp"

namespace pebbbblers {

// Each writes only the keys where `patch` differs from `base`, then rebuilds
// the session entries and broadcasts them before returning. A failed save
// writes nothing and broadcasts nothing.
Result<void> save_setup(AppState& state, const std::string& config_dir, const SettingsPatch& patch,
                        const SettingsPatch& base);
Result<void> save_project(AppState& state, const std::string& project_dir, const SettingsPatch& patch,
                          const SettingsPatch& base);
Result<void> save_defaults(AppState& state, const SettingsPatch& patch, const SettingsPatch& base);

// The same commands as the page invokes them: camelCase arguments decoded in
// order ("configDir"/"projectDir", "patch", "base") before anything else runs.
Result<void> save_setup_command(AppState& state, const nlohmann::ordered_json& args);
Result<void> save_project_command(AppState& state, const nlohmann::ordered_json& args);
Result<void> save_defaults_command(AppState& state, const nlohmann::ordered_json& args);

// Argument decoding as the command dispatcher reports it:
// "invalid args `{key}` for command `{command}`: {reason}".
std::string invalid_args_message(std::string_view key, std::string_view command, std::string_view reason);
Result<std::string> decode_text_arg(const nlohmann::ordered_json& args, std::string_view key,
                                    std::string_view command);
Result<SettingsPatch> decode_patch_arg(const nlohmann::ordered_json& args, std::string_view key,
                                       std::string_view command);
// The argument named `key`, or null when `args` is no object or lacks it.
const nlohmann::ordered_json* find_arg(const nlohmann::ordered_json& args, std::string_view key);
Error missing_arg(std::string_view key, std::string_view command);

// The "patch" and "base" arguments every save command takes, in that order.
struct PatchArgs {
  SettingsPatch patch, base;
};
Result<PatchArgs> decode_patch_args(const nlohmann::ordered_json& args, std::string_view command);

// Copies the sessions under their lock, builds the entries without it (the
// registry lock only for in-memory work), then broadcasts with no lock held.
void rebuild_and_broadcast(AppState& state);

}  // namespace pebbbblers
