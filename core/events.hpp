#pragma once
// A hook event as the model reads it out of an envelope's `event` value.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace pebbbblers {

enum class HookKind : std::uint8_t {
  SessionStart,
  UserPromptSubmit,
  PreToolUse,
  PostToolUse,
  Notification,
  PermissionRequest,
  SubagentStart,
  SubagentStop,
  PreCompact,
  Stop,
  SessionEnd,
  Other,
};

// The hook client's verdict on a permission request ("pebblers_check").
struct AskCheck {
  bool danger = false;
  bool allowable = false;

  bool operator==(const AskCheck&) const = default;
};

// One entry of a Stop event's `background_tasks`.
struct BackgroundTask {
  std::string id;
  std::string type;
  std::string status;

  bool operator==(const BackgroundTask&) const = default;
};

// The common keys and the keys of every kind in one record; a key that the
// event's kind does not have keeps its default. Texts that were absent or not
// strings are empty; values that were absent are null.
struct HookEvent {
  HookKind kind = HookKind::Other;
  std::string hook_event_name;  // as given; the only key of `Other`
  std::string session_id;
  std::optional<std::string> cwd;              // none when absent or empty
  std::optional<std::string> transcript_path;  // none when absent or empty
  std::optional<std::string> agent_id;         // present for any string, "" too
  // Read only when `agent_id` is given; always present (maybe "") for
  // SubagentStart.
  std::optional<std::string> agent_type;

  // SessionStart
  std::string source;
  std::optional<std::string> model;
  // UserPromptSubmit
  std::string prompt;
  // PreToolUse, PostToolUse, PermissionRequest
  std::string tool_name;
  std::string tool_use_id;                // PreToolUse, PostToolUse
  nlohmann::ordered_json tool_input;      // PreToolUse, PermissionRequest
  nlohmann::ordered_json tool_response;   // PostToolUse
  // Notification
  std::string notification_type;
  std::string message;
  // PermissionRequest
  AskCheck check;
  // Stop: absent differs from empty
  std::optional<std::vector<BackgroundTask>> background_tasks;
  // SessionEnd (read, not acted on)
  std::string reason;

  bool operator==(const HookEvent&) const = default;
};

// The hook event in `event`, or none when it cannot be read (not an object,
// a required key missing or not a string). Never throws.
std::optional<HookEvent> read_hook_event(const nlohmann::ordered_json& event);

// "pebblers_check" as given (null pointer: absent); none when it does not
// decode.
std::optional<AskCheck> read_ask_check(const nlohmann::ordered_json* value);

// `background_tasks` as given; none when it does not decode.
std::optional<std::vector<BackgroundTask>> read_background_tasks(
    const nlohmann::ordered_json& value);

std::string_view hook_kind_name(HookKind kind);  // "SessionStart" ... "Other"

}  // namespace pebbbblers
