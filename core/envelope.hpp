#pragma once
// Decoding of the hook socket's line: first the version probe, then the
// envelope. Each decoder gives its record or the reader's message, with
// " at line L column C" when the fault has a position.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/agent_kind.hpp"
#include "core/result.hpp"

namespace pebbbblers {

struct ProcInfo {
  std::uint32_t pid = 0;
  std::string name;

  bool operator==(const ProcInfo&) const = default;
};

// One hook event as the hook client forwards it. Field order is the wire
// order and the array form's order.
struct Envelope {
  std::uint32_t v = 1;
  AgentKind agent = AgentKind::ClaudeCode;
  std::string config_dir;
  std::vector<ProcInfo> pids;                  // nearest ancestor first
  std::map<std::string, std::string> term_env;  // later key wins
  std::uint64_t received_at_ms = 0;
  nlohmann::ordered_json event;

  bool operator==(const Envelope&) const = default;
};

// The `v` of the line; every other key is skipped.
Result<std::uint32_t> decode_version_probe(std::string_view text);

Result<Envelope> decode_envelope(std::string_view text);

}  // namespace pebbbblers
