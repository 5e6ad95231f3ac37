#include "core/events.hpp"

#include <array>
#include <utility>

#include "core/json_members.hpp"

namespace pebbbblers {

namespace {

using Json = nlohmann::ordered_json;

using json::member;

std::optional<std::string> string_member(const Json& object, std::string_view key) {
  const std::string* value = json::string_member(object, key);
  if (value == nullptr) return std::nullopt;
  return *value;
}

// A text key: absent or not a string reads as "".
std::string text_member(const Json& object, std::string_view key) {
  return string_member(object, key).value_or(std::string());
}

// A value key: absent reads as null.
Json value_member(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  return value == nullptr ? Json() : *value;
}

std::optional<std::string> non_empty_member(const Json& object, std::string_view key) {
  auto value = string_member(object, key);
  if (value && value->empty()) return std::nullopt;
  return value;
}

constexpr std::array<std::pair<std::string_view, HookKind>, 11> kKinds{{
    {"SessionStart", HookKind::SessionStart},
    {"UserPromptSubmit", HookKind::UserPromptSubmit},
    {"PreToolUse", HookKind::PreToolUse},
    {"PostToolUse", HookKind::PostToolUse},
    {"Notification", HookKind::Notification},
    {"PermissionRequest", HookKind::PermissionRequest},
    {"SubagentStart", HookKind::SubagentStart},
    {"SubagentStop", HookKind::SubagentStop},
    {"PreCompact", HookKind::PreCompact},
    {"Stop", HookKind::Stop},
    {"SessionEnd", HookKind::SessionEnd},
}};

HookKind kind_of(std::string_view name) {
  for (const auto& [word, kind] : kKinds)
    if (word == name) return kind;
  return HookKind::Other;
}

std::optional<BackgroundTask> read_background_task(const Json& value) {
  BackgroundTask task;
  std::string* fields[3] = {&task.id, &task.type, &task.status};
  if (value.is_object()) {
    static constexpr std::string_view kKeys[3] = {"id", "type", "status"};
    for (int i = 0; i < 3; ++i) {
      const Json* field = member(value, kKeys[i]);
      if (field == nullptr) continue;
      if (!field->is_string()) return std::nullopt;
      *fields[i] = field->get_ref<const std::string&>();
    }
    return task;
  }
  if (value.is_array()) {
    if (value.size() > 3) return std::nullopt;
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (!value[i].is_string()) return std::nullopt;
      *fields[i] = value[i].get_ref<const std::string&>();
    }
    return task;
  }
  return std::nullopt;
}

}  // namespace

std::string_view hook_kind_name(HookKind kind) {
  for (const auto& [word, k] : kKinds)
    if (k == kind) return word;
  return "Other";
}

std::optional<AskCheck> read_ask_check(const Json* value) {
  if (value == nullptr) return AskCheck{};
  AskCheck check;
  if (value->is_object()) {
    const Json* danger = member(*value, "danger");
    const Json* allowable = member(*value, "allowable");
    if (danger != nullptr) {
      if (!danger->is_boolean()) return std::nullopt;
      check.danger = danger->get<bool>();
    }
    if (allowable != nullptr) {
      if (!allowable->is_boolean()) return std::nullopt;
      check.allowable = allowable->get<bool>();
    }
    return check;
  }
  if (value->is_array()) {
    if (value->size() > 2) return std::nullopt;
    bool* flags[2] = {&check.danger, &check.allowable};
    for (std::size_t i = 0; i < value->size(); ++i) {
      if (!(*value)[i].is_boolean()) return std::nullopt;
      *flags[i] = (*value)[i].get<bool>();
    }
    return check;
  }
  return std::nullopt;
}

std::optional<std::vector<BackgroundTask>> read_background_tasks(const Json& value) {
  if (!value.is_array()) return std::nullopt;
  std::vector<BackgroundTask> tasks;
  tasks.reserve(value.size());
  for (const Json& element : value) {
    auto task = read_background_task(element);
    if (!task) return std::nullopt;
    tasks.push_back(std::move(*task));
  }
  return tasks;
}

std::optional<HookEvent> read_hook_event(const Json& event) {
  if (!event.is_object()) return std::nullopt;
  auto session_id = string_member(event, "session_id");
  auto name = string_member(event, "hook_event_name");
  if (!session_id || !name) return std::nullopt;

  HookEvent out;
  out.session_id = std::move(*session_id);
  out.hook_event_name = std::move(*name);
  out.kind = kind_of(out.hook_event_name);
  out.cwd = non_empty_member(event, "cwd");
  out.transcript_path = non_empty_member(event, "transcript_path");

  switch (out.kind) {
    case HookKind::PreToolUse:
    case HookKind::PostToolUse:
    case HookKind::PermissionRequest: {
      auto tool = string_member(event, "tool_name");
      if (!tool) return std::nullopt;
      out.tool_name = std::move(*tool);
      break;
    }
    case HookKind::SubagentStart:
    case HookKind::SubagentStop: {
      auto agent = string_member(event, "agent_id");
      if (!agent) return std::nullopt;
      out.agent_id = std::move(*agent);
      break;
    }
    default:
      break;
  }

  if (out.kind == HookKind::SubagentStart) {
    out.agent_type = text_member(event, "agent_type");
  } else if (out.kind != HookKind::SubagentStop) {
    out.agent_id = string_member(event, "agent_id");
    if (out.agent_id) out.agent_type = string_member(event, "agent_type");
  }

  switch (out.kind) {
    case HookKind::SessionStart:
      out.source = text_member(event, "source");
      out.model = string_member(event, "model");
      break;
    case HookKind::UserPromptSubmit:
      out.prompt = text_member(event, "prompt");
      break;
    case HookKind::PreToolUse:
      out.tool_use_id = text_member(event, "tool_use_id");
      out.tool_input = value_member(event, "tool_input");
      break;
    case HookKind::PostToolUse:
      out.tool_use_id = text_member(event, "tool_use_id");
      out.tool_response = value_member(event, "tool_response");
      break;
    case HookKind::Notification:
      out.notification_type = text_member(event, "notification_type");
      out.message = text_member(event, "message");
      break;
    case HookKind::PermissionRequest:
      out.tool_input = value_member(event, "tool_input");
      out.check = read_ask_check(member(event, "pebblers_check")).value_or(AskCheck{});
      break;
    case HookKind::Stop:
      if (const Json* tasks = member(event, "background_tasks"))
        out.background_tasks = read_background_tasks(*tasks);
      break;
    case HookKind::SessionEnd:
      out.reason = text_member(event, "reason");
      break;
    default:
      break;
  }
  return out;
}

}  // namespace pebbbblers
