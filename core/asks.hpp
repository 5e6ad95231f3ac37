#pragma once
// The three steps of the hook client around a Claude Code permission request:
// the verdict on the call before it is forwarded (`ask_check`), the user's
// answer read back from the app (`decode_reply`), and the hook output that
// Claude Code reads (`hook_output`). Pure functions.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/events.hpp"
#include "core/result.hpp"

namespace pebbbblers {

// The longest string, in characters, that the ask panel shows whole.
inline constexpr size_t kAllowableStringChars = 512;

inline constexpr std::string_view kDenyMessage = "The user denied this from Pebbbblers.";

// The verdict: a dangerous Bash command, and whether the panel can show the
// whole call so that a plain Allow may be answered.
AskCheck ask_check(std::string_view tool_name, const nlohmann::ordered_json& input);

// {"danger": bool, "allowable": bool}, in this order.
nlohmann::ordered_json ask_check_json(const AskCheck& check);

enum class Decision : std::uint8_t {
  Allow,        // allow, but only a call the panel showed whole
  AllowUnseen,  // allow without condition
  Deny,
  Answer,       // the chosen options of an AskUserQuestion call
};

// "allow", "allowUnseen", "deny", "answer".
std::string_view decision_word(Decision decision);

struct Reply {
  Decision decision = Decision::Deny;
  // With Answer: one list of option indices per question, in question order.
  std::vector<std::vector<std::uint64_t>> answers;

  bool operator==(const Reply&) const = default;
};

// The reply line the app writes to a held hook connection: compact JSON and
// a line feed, {"decision":"answer","answers":[[0,2]]}.
std::string reply_line(const Reply& reply);

// Reads the reply line (line feed included). Accepts the tagged object and
// the array form ["answer", [[0]]]. The error text is never shown to anyone.
Result<Reply> decode_reply(std::string_view line);
// The same, from the command argument the page sent (no positions in errors).
Result<Reply> decode_reply_value(const nlohmann::ordered_json& value);

// Claude Code's hook output for the event as the agent sent it, or none when
// the hook must print nothing (Claude Code then asks in its own terminal).
std::optional<nlohmann::ordered_json> hook_output(const nlohmann::ordered_json& event, const Reply& reply);

}  // namespace pebbbblers
