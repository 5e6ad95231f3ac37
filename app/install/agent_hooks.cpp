#include "app/install/agent_hooks.hpp"

#include <array>

#include "app/install/file_access.hpp"
#include "app/install/program_path.hpp"
#include "core/paths.hpp"
#include "core/json_members.hpp"
#include "core/utf8.hpp"

namespace pebbbblers {
namespace {

using nlohmann::ordered_json;

constexpr std::array<AgentHookEvent, 11> kCodexEvents{{
    {"SessionStart", 5, false},
    {"UserPromptSubmit", 5, false},
    {"PreToolUse", 5, true},
    {"PermissionRequest", 5, true},
    {"PostToolUse", 5, true},
    {"SubagentStart", 5, false},
    {"SubagentStop", 5, false},
    {"PreCompact", 5, false},
    {"Stop", 5, false},
    {"SessionEnd", 3, false},  // Codex cuts the end hook's time to 3 s anyway
    // Ctrl-C in Codex sends this and never Stop; the hook client reads it as
    // Stop so an interrupted session does not keep working on screen.
    {"Interrupt", 3, false},
}};

constexpr std::array<AgentHookEvent, 8> kGeminiEvents{{
    {"SessionStart", 5000, false},
    {"BeforeAgent", 5000, false},
    {"BeforeTool", 5000, true},
    {"AfterTool", 5000, true},
    {"Notification", 5000, false},
    {"PreCompress", 5000, false},
    {"AfterAgent", 5000, false},
    {"SessionEnd", 5000, false},
}};

std::string hooks_not_object(std::string_view file) {
  return std::string(file) + " has a \"hooks\" value that is not an object";
}

bool is_space_at(std::string_view text, std::size_t pos, std::size_t& next) {
  next = pos;
  const char32_t c = utf8::decode_at(text, next);
  return utf8::is_white_space(c);
}

// The first word as a shell would read it, and the rest after it.
void split_first_word(std::string_view text, std::string& word, std::string_view& rest) {
  std::size_t pos = 0;
  char quote = 0;
  while (pos < text.size()) {
    const char c = text[pos];
    if (quote != 0) {
      ++pos;
      if (c == quote) {
        quote = 0;
      } else {
        word.push_back(c);
      }
      continue;
    }
    std::size_t next = pos;
    if (is_space_at(text, pos, next)) break;
    if (c == '\'' || c == '"') {
      quote = c;
      ++pos;
    } else if (c == '\\') {
      ++pos;
      if (pos >= text.size()) break;
      std::size_t after = pos;
      utf8::decode_at(text, after);
      word.append(text.substr(pos, after - pos));
      pos = after;
    } else {
      word.append(text.substr(pos, next - pos));
      pos = next;
    }
  }
  rest = text.substr(pos);
}

}  // namespace

const AgentHookSpec CODEX_HOOK_SPEC{"hooks.json", kCodexEvents, "*", "codex", true};
const AgentHookSpec GEMINI_HOOK_SPEC{"settings.json", kGeminiEvents, ".*", "gemini", false};

std::string posix_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  out.push_back('\'');
  return out;
}

std::string windows_quote(std::string_view text) {
  // The rule Windows programs split their command line by: backslashes count
  // only before a quotation mark, so those (and the ones before the closing
  // mark) are doubled and each inner mark is escaped.
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : text) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') backslashes = backslashes * 2 + 1;
    out.append(backslashes, '\\');
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, '\\');
  out.push_back('"');
  return out;
}

std::string hook_command_line(std::string_view agent_name, std::string_view program, std::string_view setup_folder,
                              Quoting quoting) {
  auto quote = [&](std::string_view raw) {
    const std::string text = utf8::lossy(raw);
    return quoting == Quoting::Posix ? posix_quote(text) : windows_quote(text);
  };
  return quote(program) + " hook --agent " + std::string(agent_name) + " --config-dir " + quote(setup_folder);
}

ordered_json hook_group(const AgentHookSpec& spec, const AgentHookEvent& event, std::string_view program,
                        std::string_view setup_folder) {
  ordered_json entry = ordered_json::object();
  entry["type"] = "command";
  entry["command"] = hook_command_line(spec.agent_name, program, setup_folder, Quoting::Posix);
  if (spec.command_windows) {
    entry["commandWindows"] = hook_command_line(spec.agent_name, program, setup_folder, Quoting::Windows);
  }
  entry["timeout"] = event.timeout;
  ordered_json group = ordered_json::object();
  if (event.matcher) group["matcher"] = std::string(spec.matcher_text);
  group["hooks"] = ordered_json::array({std::move(entry)});
  return group;
}

bool own_command_line(const ordered_json& entry, std::optional<std::string_view> program) {
  const std::string* command = json::string_member(entry, "command");
  if (command == nullptr) return false;
  std::string word;
  std::string_view rest;
  split_first_word(utf8::trim_start(*command), word, rest);
  rest = utf8::trim_start(rest);
  return is_own_command(word, program) && rest.size() > 4 && rest.starts_with("hook ");
}

std::size_t remove_own_command_entries(ordered_json& groups, std::optional<std::string_view> program) {
  return remove_own_entries(groups, [&](const ordered_json& entry) { return own_command_line(entry, program); });
}

Result<HookStatus> spec_hooks_status(const AgentHookSpec& spec, const std::string& setup_folder,
                                     const std::string& program) {
  auto root = load_json_object(path_join(setup_folder, spec.file));
  if (!root) return make_error(install_error_message(spec.file, root.error()));
  const ordered_json* hooks = json::member(*root, "hooks");
  if (hooks == nullptr) return HookStatus::NotConnected;
  if (!hooks->is_object()) return make_error(hooks_not_object(spec.file));
  bool any_own = false;
  bool all_complete = true;
  for (const AgentHookEvent& event : spec.events) {
    const ordered_json expected = hook_group(spec, event, program, setup_folder)["hooks"][0];
    bool complete = false;
    const ordered_json* groups = json::member(*hooks, event.name);
    if (groups != nullptr && groups->is_array()) {
      for (const ordered_json& group : *groups) {
        const ordered_json* entries = json::member(group, "hooks");
        if (entries == nullptr || !entries->is_array()) continue;
        for (const ordered_json& entry : *entries) {
          if (!own_command_line(entry, program)) continue;
          any_own = true;
          // An unknown program path can have been written by nobody.
          if (!program.empty() && json_values_equal(entry, expected)) complete = true;
        }
      }
    }
    if (!complete) all_complete = false;
  }
  if (!any_own) return HookStatus::NotConnected;
  return all_complete ? HookStatus::Connected : HookStatus::NeedsRepair;
}

Result<void> connect_agent_hooks(const AgentHookSpec& spec, const std::string& setup_folder,
                                 const std::string& program) {
  const std::string path = path_join(setup_folder, spec.file);
  ConfigFileLock lock = lock_config_file(path);
  auto status = spec_hooks_status(spec, setup_folder, program);
  if (!status) return make_error(status.error());
  if (*status == HookStatus::Connected) return {};
  auto root = load_json_object(path);
  if (!root) return make_error(install_error_message(spec.file, root.error()));
  ordered_json& hooks = json_object_insert_vacant(*root, "hooks", ordered_json::object());
  if (!hooks.is_object()) return make_error(hooks_not_object(spec.file));
  for (const AgentHookEvent& event : spec.events) {
    ordered_json& groups = json_object_insert_vacant(hooks, event.name, ordered_json::array());
    if (!groups.is_array()) {
      return make_error(std::string(spec.file) + " has a \"hooks." + std::string(event.name) +
                        "\" value that is not an array");
    }
    remove_own_command_entries(groups, program);
    groups.push_back(hook_group(spec, event, program, setup_folder));
  }
  return write_agent_json(path, spec.file, *root);
}

Result<void> disconnect_agent_hooks(const AgentHookSpec& spec, const std::string& setup_folder,
                                    std::optional<std::string_view> own_program) {
  const std::string path = path_join(setup_folder, spec.file);
  ConfigFileLock lock = lock_config_file(path);
  auto root = load_json_object(path);
  if (!root) return make_error(install_error_message(spec.file, root.error()));
  auto hooks = root->find("hooks");
  if (hooks == root->end()) return {};
  const std::size_t removed =
      remove_own_hooks(*hooks, [&](const ordered_json& entry) { return own_command_line(entry, own_program); });
  if (removed == 0) return {};
  if (hooks->is_object() && hooks->empty()) json_object_shift_remove(*root, "hooks");
  return write_agent_json(path, spec.file, *root);
}

}  // namespace pebbbblers
