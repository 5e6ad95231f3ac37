#pragma once
// The app's MCP server entry in Codex's "config.toml". The user's file is
// never written out anew: toml++ parses it and says where things are, and an
// edit cuts and inserts text at those places; the result is parsed again and
// must hold exactly the intended change before anyone writes it.
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace pebbbblers {

inline constexpr std::string_view kSpeechServerName = "pebblers-overlay";

// An entry as read from an agent file.
struct McpEntry {
  enum class State { Absent, Malformed, Found };
  State state = State::Absent;
  std::string command;
  std::vector<std::string> args;  // the text elements, in order
  bool trusted = false;
};

// Parse failures read "config.toml is not valid TOML: {}".
Result<McpEntry> read_codex_mcp_entry(std::string_view text);

// The text with "[mcp_servers.pebblers-overlay]" holding `command` and `args`
// in place of any earlier definition of that entry; every other byte stays.
// Fails when "mcp_servers" is anything but a standard table, or when the
// edited text would not read back as exactly that change.
Result<std::string> codex_text_with_entry(std::string_view text, std::string_view command,
                                          const std::vector<std::string>& args);

// The text without the entry (from a standard or an inline table); the same
// text when there is none.
Result<std::string> codex_text_without_entry(std::string_view text);

// A TOML basic string: quotes, backslashes, control characters and DEL escaped.
std::string toml_basic_string(std::string_view text);

}  // namespace pebbbblers
