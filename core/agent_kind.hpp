#pragma once
// Which coding agent a setup folder or a hook event belongs to.
#include <cstdint>
#include <optional>
#include <string_view>

namespace pebbbblers {

enum class AgentKind : std::uint8_t { ClaudeCode = 0, Codex = 1, Gemini = 2 };

// "claude-code", "codex", "gemini".
constexpr std::string_view agent_kind_word(AgentKind kind) {
  switch (kind) {
    case AgentKind::Codex: return "codex";
    case AgentKind::Gemini: return "gemini";
    case AgentKind::ClaudeCode: break;
  }
  return "claude-code";
}

constexpr std::optional<AgentKind> agent_kind_from_word(std::string_view word) {
  if (word == "claude-code") return AgentKind::ClaudeCode;
  if (word == "codex") return AgentKind::Codex;
  if (word == "gemini") return AgentKind::Gemini;
  return std::nullopt;
}

}  // namespace pebbbblers
