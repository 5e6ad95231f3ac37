#pragma once
// The app's hook entries in a Claude Code setup's "settings.json": the events
// they cover, how an entry is recognised as the app's own, and the status of
// a setup (connected, needing repair, not connected), and the edits that
// connect and disconnect them.
#include <cstdint>
#include <functional>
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

// In each group of one event's list that holds a "hooks" list, removes the
// entries `own` accepts; a group left with an empty list (or one that had an
// empty list already) is dropped. Other groups stay as they are. Returns the
// number of entries removed.
std::size_t remove_own_entries(nlohmann::ordered_json& groups,
                               const std::function<bool(const nlohmann::ordered_json&)>& own);
std::size_t remove_own_claude_entries(nlohmann::ordered_json& groups, std::optional<std::string_view> program);

// The group connecting writes for one event: "matcher" (for the tool events)
// and "hooks" with one entry running `program hook --config-dir <folder>`.
nlohmann::ordered_json claude_hook_group(const ClaudeHookEvent& event, const std::string& program,
                                         const std::string& setup_folder);

// Edits of "settings.json" under its edit lock; the program checks come
// first and are the caller's. Connecting always writes: every own entry is
// taken out and a fresh group appended after the user's groups. Removing
// writes only when it found an own entry (recognised by `own_program`, or by
// the program's file names). Errors are the command's texts.
Result<void> connect_claude_hooks(const std::string& setup_folder, const std::string& program);
Result<void> disconnect_claude_hooks(const std::string& setup_folder, std::optional<std::string_view> own_program);

// Takes every own entry out of each list of a "hooks" object (any event key),
// dropping lists left empty. Returns the number removed; values that are not
// lists, and a "hooks" that is no object, are left alone.
std::size_t remove_own_hooks(nlohmann::ordered_json& hooks,
                             const std::function<bool(const nlohmann::ordered_json&)>& own);

// The status of a Claude Code setup for that program path: every event
// carries an exact own entry (connected), some own entries exist
// (needsRepair), or none (notConnected).
InstallResult<HookStatus> hooks_installed(const std::string& setup_folder, const std::string& program);

}  // namespace pebbbblers
