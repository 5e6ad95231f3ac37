#pragma once
// The hook entries connecting writes, for tests that need a connected setup.
#include <string>

#include <nlohmann/json.hpp>

#include "app/install/hook_entries.hpp"

namespace pebbbblers::testing_support {

// The "hooks" object connecting would write for `folder`.
inline nlohmann::ordered_json written_hooks(const std::string& folder, const std::string& program) {
  using nlohmann::ordered_json;
  ordered_json hooks = ordered_json::object();
  for (const ClaudeHookEvent& e : claude_hook_events()) {
    ordered_json entry = {{"type", "command"},
                          {"command", program},
                          {"args", {"hook", "--config-dir", folder}},
                          {"timeout", e.timeout_seconds}};
    ordered_json group = ordered_json::object();
    if (e.matcher) group["matcher"] = "*";
    group["hooks"] = ordered_json::array({entry});
    hooks[std::string(e.name)] = ordered_json::array({group});
  }
  return hooks;
}

}  // namespace pebbbblers::testing_support
