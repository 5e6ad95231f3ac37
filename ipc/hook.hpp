#pragma once
// The hook client behind `pebbbblers hook`: forwards one agent hook event to
// the running app as one envelope line and, for a Claude Code permission
// request, returns the hook output for the user's answer.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/agent_kind.hpp"
#include "core/envelope.hpp"
#include "ipc/entry.hpp"

namespace pebbbblers {

inline constexpr std::size_t kMaxAncestors = 32;
inline constexpr std::size_t kReplyReadLimit = 65'536;
inline constexpr long kReplyWaitSeconds = 86'340;

// Never fails: every failure gives none, so the agent sees no output.
std::optional<std::string> run_hook_client(std::string_view event_text, const HookOptions& options,
                                           const std::map<std::string, std::string>& env,
                                           const std::string& socket_id, std::uint64_t received_at_ms);

// The ancestors of `self`, nearest first, read one process at a time.
std::vector<ProcInfo> ancestry(std::uint32_t self, std::string_view proc_root = "/proc");

// False for the agents' events that would show something untrue: Gemini's
// automatic PreCompress, a Codex sub-agent's own UserPromptSubmit.
bool event_is_forwarded(const nlohmann::ordered_json& event, AgentKind agent);

// Codex and Gemini names made Claude Code's, in place.
void normalise_event(nlohmann::ordered_json& event, AgentKind agent);

// The configuration folder the event belongs to.
std::string config_folder(const HookOptions& options, const std::map<std::string, std::string>& env);

// The terminal variables that are set, by name.
std::map<std::string, std::string> terminal_variables(const std::map<std::string, std::string>& env);

// Readies a normalised event for the envelope: drops any check the agent
// sent and gives a permission request our own, judged on the uncut input;
// then drops the bulky keys and cuts long strings.
void prepare_event(nlohmann::ordered_json& event);

// Long strings cut in characters; the top-level key picks the limit.
void cut_event_strings(nlohmann::ordered_json& event);

// The envelope line, newline included.
std::string envelope_line(AgentKind agent, std::string_view config_dir, const std::vector<ProcInfo>& pids,
                          const std::map<std::string, std::string>& term_env, std::uint64_t received_at_ms,
                          const nlohmann::ordered_json& event);

// Whether `text` names a version ("2.1.14", "1.0-beta.2").
bool parse_version(std::string_view text);

}  // namespace pebbbblers
