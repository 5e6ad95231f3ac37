#pragma once
// The app's hook entries in a Claude Code setup's "settings.json": the events
// they cover, how an entry is recognised as the app's own, and the status of
// a setup (connected, needing repair, not connected). Reading only; nothing
// here takes the edit lock or writes.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/install/file_access.hpp"

namespace pebbbblers {

enum class HookStatus : std::uint8_t { NotConnected, Connected, NeedsRepair };

// "notConnected", "connected", "needsRepair".
std::string_view hook_status_word(HookStatus status);

// One Claude Code hook event the app connects, in the order they are written.
struct ClaudeHookEvent {
  std::string_view name;
  std::uint64_t timeout_seconds;
  bool matcher;  // the group carries "matcher": "*"
};
std::span<const ClaudeHookEvent> claude_hook_events();  // 11 events

// An object whose "command" names this program and whose "args" begins
// with "hook".
bool is_own_claude_entry(const nlohmann::ordered_json& entry, std::optional<std::string_view> program);

// The own entries of one event's list of groups, in file order; groups that
// are not objects or hold no "hooks" list are passed over.
std::vector<const nlohmann::ordered_json*> find_own_hook_entry(const nlohmann::ordered_json& groups,
                                                               std::optional<std::string_view> program);

// The status of a Claude Code setup for that program path: every event
// carries an exact own entry (connected), some own entries exist
// (needsRepair), or none (notConnected).
InstallResult<HookStatus> hooks_installed(const std::string& setup_folder, const std::string& program);

}  // namespace pebbbblers
