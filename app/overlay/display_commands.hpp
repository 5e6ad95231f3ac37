#pragma once
// The settings page's display choices: one general choice and one per setup
// or project folder. Each command changes Prefs, saves prefs.json, then
// rebuilds and broadcasts so the pebblers move at once.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/setups/prefs.hpp"
#include "app/state.hpp"
#include "core/result.hpp"

namespace pebbbblers {

struct DisplayContext {
  AppState& app;
  // prefs.json in the app's configuration folder; none writes nothing.
  std::optional<std::string> prefs_path;
};

// The "display" argument: absent or null gives none. Name and token may be
// absent or null, the sizes and place are required, other keys are ignored.
// The error is the reader's message.
Result<std::optional<Display>> parse_display_arg(const nlohmann::ordered_json& args);

// The choice to make: a display to set, or none to clear.
Result<std::optional<Display>> check_display_args(bool cleared, std::optional<Display> display);

// Both fail with the texts of check_display_args before anything changes,
// and with "cannot remember the screen: {}" when the choice took effect but
// prefs.json could not be written.
Result<void> set_screen(DisplayContext& ctx, bool cleared, std::optional<Display> display);
// Setting needs a folder the app knows; clearing does not. The choice is
// kept under the folder's canonical form.
Result<void> set_screen_for(DisplayContext& ctx, const std::string& path, bool cleared,
                            std::optional<Display> display);

}  // namespace pebbbblers
