#pragma once
// The speech server in a Claude Code setup: registered by running `claude
// mcp add/remove` under a deadline (Claude Code keeps its servers in its own
// ".claude.json", which the app only reads), plus the permission rule in the
// setup's "settings.json" that lets the agent call `say` without asking.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/install/speech.hpp"
#include "core/child_process.hpp"
#include "core/result.hpp"

namespace pebbbblers {

inline constexpr std::chrono::milliseconds kClaudeDeadline{20'000};
inline constexpr std::string_view kSayRule = "mcp__pebblers-overlay__say";
inline constexpr std::string_view kLegacySayRule = "mcp__pebblers__say";
inline constexpr std::string_view kLegacyServerName = "pebblers";

// Runs a helper (claude, the login shell) in its own process group with
// /dev/null as input; killed with its group at the deadline. Errors:
// "Couldn't run claude: {}", "claude did not finish in time".
Result<ChildOutput> run_with_deadline(const std::string& program, const std::vector<std::string>& args,
                                      std::vector<EnvChange> env, bool pipe_stdout,
                                      std::chrono::milliseconds deadline = kClaudeDeadline);

// The setup is the home folder's ".claude" (both resolved). Never true for
// a home folder that is not absolute.
bool is_default_claude_dir(const std::string& setup_folder, const std::string& home);

// `claude <args>` pointed at the setup; a failure is "claude mcp failed: {}"
// with its trimmed standard error.
Result<void> run_claude_mcp(const std::string& claude, const std::string& setup_folder, const std::string& home,
                            const std::vector<std::string>& args,
                            std::chrono::milliseconds deadline = kClaudeDeadline);

// The `claude` program: a live session's own executable, a fixed place under
// the home folder or the system, or what the login shell's `command -v`
// prints last. None when nothing is found.
std::optional<std::string> find_claude_program(const std::vector<std::uint32_t>& pids, const std::string& home,
                                               std::chrono::milliseconds deadline = kClaudeDeadline);

// "mcpServers" of the setup's ".claude.json"; an empty object whenever that
// cannot be read exactly (a duplicated key included).
nlohmann::ordered_json read_claude_json(const std::string& setup_folder, const std::string& home);

bool mcp_entry_matches(const nlohmann::ordered_json& entry, const std::string& program,
                       const std::string& setup_folder, const std::string& app_dir);
bool has_say_rule(const nlohmann::ordered_json& settings);

Result<SpeechStatus> claude_speech_status(const nlohmann::ordered_json& servers, const std::string& setup_folder,
                                          const std::string& program, const std::string& app_dir);

// Adds (or removes) the say rule in "settings.json" under its edit lock,
// dropping the legacy rule when asked; writes only when something changed.
Result<void> allow_say_tool(const std::string& setup_folder, bool add, bool drop_legacy);

std::vector<std::string> mcp_add_args(const std::string& program, const std::string& setup_folder,
                                      const std::string& app_dir);
std::vector<std::string> mcp_remove_args(std::string_view name);

struct ClaudeSpeechRequest {
  std::vector<std::uint32_t> pids;  // the sessions' agent processes
  std::string home;
  std::string setup_folder;
  std::string program;
  std::string app_dir;
  bool wanted = true;
  std::optional<std::string> own_program;  // recognises entries to remove
  std::chrono::milliseconds deadline = kClaudeDeadline;
};

Result<SpeechStatus> install_claude_speech(const ClaudeSpeechRequest& request);

}  // namespace pebbbblers
