#pragma once
// Page commands that save one settings layer: an agent setup's
// "pebblers.json", a project's ".pebblers.json", the app's "defaults.json".
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/setups/broadcaster.hpp"
#include "app/setups/registry.hpp"
#include "core/guarded.hpp"
#include "core/result.hpp"
#include "core/sessions.hpp"
#include "core/settings.hpp"

namespace pebbbblers {

// The managed states a settings command works on.
struct SettingsContext {
  Guarded<Sessions>& sessions;
  Guarded<Registry>& registry;
  Broadcaster& broadcaster;
};

// Each writes only the keys where `patch` differs from `base`, then rebuilds
// the session entries and broadcasts them before returning. A failed save
// writes nothing and broadcasts nothing.
Result<void> save_setup(SettingsContext& ctx, const std::string& config_dir, const SettingsPatch& patch,
                        const SettingsPatch& base);
Result<void> save_project(SettingsContext& ctx, const std::string& project_dir, const SettingsPatch& patch,
                          const SettingsPatch& base);
Result<void> save_defaults(SettingsContext& ctx, const SettingsPatch& patch, const SettingsPatch& base);

// The same commands as the page invokes them: camelCase arguments decoded in
// order ("configDir"/"projectDir", "patch", "base") before anything else runs.
Result<void> save_setup_command(SettingsContext& ctx, const nlohmann::ordered_json& args);
Result<void> save_project_command(SettingsContext& ctx, const nlohmann::ordered_json& args);
Result<void> save_defaults_command(SettingsContext& ctx, const nlohmann::ordered_json& args);

// Argument decoding as the command dispatcher reports it:
// "invalid args `{key}` for command `{command}`: {reason}".
std::string invalid_args_message(std::string_view key, std::string_view command, std::string_view reason);
Result<std::string> decode_text_arg(const nlohmann::ordered_json& args, std::string_view key,
                                    std::string_view command);
Result<SettingsPatch> decode_patch_arg(const nlohmann::ordered_json& args, std::string_view key,
                                       std::string_view command);

// Sessions lock, build the entries (which takes the registry lock), release,
// then broadcast with no lock held.
void rebuild_and_broadcast(SettingsContext& ctx);

}  // namespace pebbbblers
