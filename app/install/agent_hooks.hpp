#pragma once
// The app's hook entries for agents that run hooks as shell command lines
// (Codex's "hooks.json", Gemini's "settings.json"): the entries written, how
// an entry is recognised as the app's by its command line, the status of a
// setup, and the connect and disconnect edits.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/install/hook_entries.hpp"
#include "core/result.hpp"

namespace pebbbblers {

struct AgentHookEvent {
  std::string_view name;
  std::uint64_t timeout;  // in the agent's own unit
  bool matcher;
};

struct AgentHookSpec {
  std::string_view file;  // in the setup folder
  std::span<const AgentHookEvent> events;
  std::string_view matcher_text;
  std::string_view agent_name;  // written after --agent
  bool command_windows;         // the entry also carries "commandWindows"
};

extern const AgentHookSpec CODEX_HOOK_SPEC;
extern const AgentHookSpec GEMINI_HOOK_SPEC;

// Single quotes around the text, each inner ' written as '\''.
std::string posix_quote(std::string_view text);
// Double quotes around the text, as Windows programs read their arguments:
// an inner " as \", and backslashes before a quotation mark doubled.
std::string windows_quote(std::string_view text);

enum class Quoting : std::uint8_t { Posix, Windows };

// "<program> hook --agent <name> --config-dir <folder>", program and folder
// quoted (invalid UTF-8 replaced first).
std::string hook_command_line(std::string_view agent_name, std::string_view program, std::string_view setup_folder,
                              Quoting quoting);

// The group connecting writes for one event.
nlohmann::ordered_json hook_group(const AgentHookSpec& spec, const AgentHookEvent& event, std::string_view program,
                                  std::string_view setup_folder);

// The entry's "command" starts with a word naming this program (read as a
// shell reads it: quotes, backslash escapes) followed by "hook ".
bool own_command_line(const nlohmann::ordered_json& entry, std::optional<std::string_view> program);

std::size_t remove_own_command_entries(nlohmann::ordered_json& groups, std::optional<std::string_view> program);

// The setup's status from its agent file; errors name the file.
Result<HookStatus> spec_hooks_status(const AgentHookSpec& spec, const std::string& setup_folder,
                                     const std::string& program);

// Edits under the file's edit lock; the program checks are the caller's.
// Connecting writes nothing when the setup is already connected; otherwise
// every own entry goes and fresh groups are appended. Removing writes only
// when it found an own entry.
Result<void> connect_agent_hooks(const AgentHookSpec& spec, const std::string& setup_folder,
                                 const std::string& program);
Result<void> disconnect_agent_hooks(const AgentHookSpec& spec, const std::string& setup_folder,
                                    std::optional<std::string_view> own_program);

}  // namespace pebbbblers
