#include "app/install/hook_entries.hpp"

#include <array>

#include "app/install/program_path.hpp"
#include "core/paths.hpp"
#include "core/json_members.hpp"
#include "core/utf8.hpp"

namespace pebbbblers {
namespace {

using nlohmann::ordered_json;

constexpr std::array<ClaudeHookEvent, 11> kEvents{{
    {"SessionStart", 5, false},
    {"UserPromptSubmit", 5, false},
    {"PreToolUse", 5, true},
    {"PermissionRequest", 86400, true},  // waits for the user's answer
    {"PostToolUse", 5, true},
    {"Notification", 5, false},
    {"SubagentStart", 5, false},
    {"SubagentStop", 5, false},
    {"PreCompact", 5, false},
    {"Stop", 5, false},
    {"SessionEnd", 5, false},
}};

using json::member;

bool whole_number_equals(const ordered_json& value, std::uint64_t wanted) {
  const std::optional<std::uint64_t> n = json::u64_value(value);
  return n && *n == wanted;
}

// Exactly as connecting would write it for this setup and program; the
// group's "matcher" and the entry's "type" do not matter.
bool is_exact_entry(const ordered_json& entry, const ClaudeHookEvent& event, const std::string& program_text,
                    const std::string& canonical_setup) {
  const ordered_json* command = member(entry, "command");
  if (command == nullptr || !command->is_string() || program_text.empty() ||
      command->get_ref<const std::string&>() != program_text) {
    return false;
  }
  const ordered_json* timeout = member(entry, "timeout");
  if (timeout == nullptr || !whole_number_equals(*timeout, event.timeout_seconds)) return false;
  const ordered_json* args = member(entry, "args");
  if (args == nullptr || !args->is_array()) return false;
  std::vector<const std::string*> texts;
  for (const ordered_json& arg : *args) {
    if (arg.is_string()) texts.push_back(&arg.get_ref<const std::string&>());
  }
  return texts.size() == 3 && *texts[0] == "hook" && *texts[1] == "--config-dir" &&
         paths_equal(canonical_or_given(*texts[2]), canonical_setup);
}

}  // namespace

std::string_view hook_status_word(HookStatus status) {
  switch (status) {
    case HookStatus::NotConnected:
      return "notConnected";
    case HookStatus::Connected:
      return "connected";
    case HookStatus::NeedsRepair:
      return "needsRepair";
  }
  return "notConnected";
}

std::span<const ClaudeHookEvent> claude_hook_events() { return kEvents; }

bool is_own_claude_entry(const ordered_json& entry, std::optional<std::string_view> program) {
  if (!entry.is_object()) return false;
  std::string_view command;
  if (const ordered_json* c = member(entry, "command"); c != nullptr && c->is_string()) {
    command = c->get_ref<const std::string&>();
  }
  if (!is_own_command(command, program)) return false;
  const ordered_json* args = member(entry, "args");
  return args != nullptr && args->is_array() && !args->empty() && args->front().is_string() &&
         args->front().get_ref<const std::string&>() == "hook";
}

std::vector<const ordered_json*> find_own_hook_entry(const ordered_json& groups,
                                                     std::optional<std::string_view> program) {
  std::vector<const ordered_json*> out;
  if (!groups.is_array()) return out;
  for (const ordered_json& group : groups) {
    const ordered_json* hooks = member(group, "hooks");
    if (hooks == nullptr || !hooks->is_array()) continue;
    for (const ordered_json& entry : *hooks) {
      if (is_own_claude_entry(entry, program)) out.push_back(&entry);
    }
  }
  return out;
}

std::size_t remove_own_entries(ordered_json& groups, const std::function<bool(const ordered_json&)>& own) {
  if (!groups.is_array()) return 0;
  std::size_t removed = 0;
  ordered_json kept = ordered_json::array();
  for (ordered_json& group : groups) {
    auto hooks = group.is_object() ? group.find("hooks") : group.end();
    if (!group.is_object() || hooks == group.end() || !hooks->is_array()) {
      kept.push_back(std::move(group));
      continue;
    }
    ordered_json left = ordered_json::array();
    for (ordered_json& entry : *hooks) {
      if (own(entry)) {
        ++removed;
      } else {
        left.push_back(std::move(entry));
      }
    }
    if (left.empty()) continue;
    *hooks = std::move(left);
    kept.push_back(std::move(group));
  }
  groups = std::move(kept);
  return removed;
}

std::size_t remove_own_claude_entries(ordered_json& groups, std::optional<std::string_view> program) {
  return remove_own_entries(groups, [&](const ordered_json& entry) { return is_own_claude_entry(entry, program); });
}

std::size_t remove_own_hooks(ordered_json& hooks, const std::function<bool(const ordered_json&)>& own) {
  if (!hooks.is_object()) return 0;
  std::vector<std::string> keys;
  for (auto it = hooks.begin(); it != hooks.end(); ++it) keys.push_back(it.key());
  std::size_t removed = 0;
  for (const std::string& key : keys) {
    auto it = hooks.find(key);
    if (it == hooks.end() || !it->is_array()) continue;
    removed += remove_own_entries(*it, own);
    if (it->empty()) json_object_shift_remove(hooks, key);
  }
  return removed;
}

ordered_json claude_hook_group(const ClaudeHookEvent& event, const std::string& program,
                               const std::string& setup_folder) {
  ordered_json entry = ordered_json::object();
  entry["type"] = "command";
  entry["command"] = utf8::lossy(program);
  entry["args"] = ordered_json::array({"hook", "--config-dir", utf8::lossy(setup_folder)});
  entry["timeout"] = event.timeout_seconds;
  ordered_json group = ordered_json::object();
  if (event.matcher) group["matcher"] = "*";
  group["hooks"] = ordered_json::array({std::move(entry)});
  return group;
}

namespace {

constexpr std::string_view kSettingsFile = "settings.json";

InstallError invalid(std::string text) { return InstallError{InstallError::Kind::Invalid, std::move(text)}; }

InstallFailure connect_locked(const std::string& setup_folder, const std::string& program) {
  auto root = load_json_object(path_join(setup_folder, kSettingsFile));
  if (!root) return root.error();
  ordered_json& hooks = json_object_insert_vacant(*root, "hooks", ordered_json::object());
  if (!hooks.is_object()) return invalid("has a \"hooks\" value that is not an object");
  for (const ClaudeHookEvent& event : kEvents) {
    ordered_json& groups = json_object_insert_vacant(hooks, event.name, ordered_json::array());
    if (!groups.is_array()) {
      return invalid("has a \"hooks." + std::string(event.name) + "\" value that is not an array");
    }
    remove_own_claude_entries(groups, program);
    groups.push_back(claude_hook_group(event, program, setup_folder));
  }
  return write_settings_json(setup_folder, *root);
}

}  // namespace

Result<void> connect_claude_hooks(const std::string& setup_folder, const std::string& program) {
  InstallFailure failed;
  {
    ConfigFileLock lock = lock_config_file(path_join(setup_folder, kSettingsFile));
    failed = connect_locked(setup_folder, program);
  }
  if (failed) return make_error(install_error_message(kSettingsFile, *failed));
  return {};
}

Result<void> disconnect_claude_hooks(const std::string& setup_folder, std::optional<std::string_view> program) {
  ConfigFileLock lock = lock_config_file(path_join(setup_folder, kSettingsFile));
  auto root = load_json_object(path_join(setup_folder, kSettingsFile));
  if (!root) return make_error(install_error_message(kSettingsFile, root.error()));
  auto hooks = root->find("hooks");
  if (hooks == root->end()) return {};
  const std::size_t removed =
      remove_own_hooks(*hooks, [&](const ordered_json& entry) { return is_own_claude_entry(entry, program); });
  if (removed == 0) return {};
  if (hooks->is_object() && hooks->empty()) json_object_shift_remove(*root, "hooks");
  if (auto failed = write_settings_json(setup_folder, *root)) {
    return make_error(install_error_message(kSettingsFile, *failed));
  }
  return {};
}

InstallResult<HookStatus> hooks_installed(const std::string& setup_folder, const std::string& program) {
  auto root = load_json_object(path_join(setup_folder, "settings.json"));
  if (!root) return root.error();
  const ordered_json* hooks = member(*root, "hooks");
  if (hooks != nullptr && !hooks->is_object()) {
    return InstallError{InstallError::Kind::Invalid, "has a \"hooks\" value that is not an object"};
  }
  // A program path that is not valid UTF-8 cannot have been written as it is.
  const std::string program_text = utf8::is_valid(program) ? program : std::string();
  const std::string canonical_setup = canonical_or_given(setup_folder);
  bool any_own = false;
  bool all_complete = true;
  for (const ClaudeHookEvent& event : kEvents) {
    const ordered_json* groups = hooks == nullptr ? nullptr : member(*hooks, event.name);
    if (groups == nullptr || !groups->is_array()) {
      all_complete = false;
      continue;
    }
    auto own = find_own_hook_entry(*groups, program);
    if (own.empty()) {
      all_complete = false;
      continue;
    }
    any_own = true;
    bool exact = false;
    for (const ordered_json* entry : own) {
      if (is_exact_entry(*entry, event, program_text, canonical_setup)) {
        exact = true;
        break;
      }
    }
    if (!exact) all_complete = false;
  }
  if (!any_own) return HookStatus::NotConnected;
  return all_complete ? HookStatus::Connected : HookStatus::NeedsRepair;
}

}  // namespace pebbbblers
