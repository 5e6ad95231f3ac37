#pragma once
// The app's speech server ("pebblers-overlay", the `say` tool) registered
// with a Codex or Gemini setup: its status, and the edits that connect and
// remove it. Claude Code registers it through its own command-line tool.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/install/codex_toml.hpp"
#include "core/agent_kind.hpp"
#include "core/result.hpp"

namespace pebbbblers {

enum class SpeechStatus : std::uint8_t { NotConnected, Connected, NeedsRepair, Foreign };

// "notConnected", "connected", "needsRepair", "foreign".
std::string_view speech_status_word(SpeechStatus status);

// "mcp", "--config-dir", <setup>, "--app-dir", <app folder>; invalid UTF-8
// replaced.
std::vector<std::string> mcp_server_args(std::string_view setup_folder, std::string_view app_dir);

// The app's configuration folder as speech writes it (not resolved); empty
// when there is no base folder.
std::string speech_app_dir();

// "config.toml" as text; a missing file is "". Other failures, and content
// that is not UTF-8: "config.toml could not be read: {}".
Result<std::string> read_config_toml(const std::string& setup_folder);

Result<McpEntry> read_mcp_entry(AgentKind kind, const std::string& setup_folder);

Result<SpeechStatus> speech_status(AgentKind kind, const std::string& setup_folder, const std::string& program,
                                   const std::string& app_dir);

// Connects (`wanted`) or removes the entry under the agent file's edit lock;
// answers the status read afterwards. Removal takes out only an entry that
// runs this program (`own_program`, or one of its file names).
Result<SpeechStatus> install_mcp_entry(const std::string& setup_folder, const std::string& program,
                                       const std::string& app_dir, bool wanted, AgentKind kind,
                                       std::optional<std::string_view> own_program);

}  // namespace pebbbblers
