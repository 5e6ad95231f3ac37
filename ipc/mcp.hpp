#pragma once
// The stdio MCP server behind `pebbbblers mcp`: one tool, `say`, which it
// only acknowledges; the line reaches the app through the agent's own hook
// event for that tool call.
#include <cstddef>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace pebbbblers {

extern const std::string_view kMcpInstructions;  // 932 bytes
extern const std::string_view kSayDescription;   // 302 bytes

// One read takes at most this much; a line that fills it without a newline
// is too long and skipped whole.
inline constexpr std::size_t kMcpReadLimit = 1'048'577;

// The response to one request; none for notifications, batches and non-objects.
std::optional<nlohmann::ordered_json> handle_mcp_request(const nlohmann::ordered_json& request);

// Answers requests from `in_fd`, one line each on `out_fd`, until end of
// input or a read error.
void run_mcp_server(int in_fd = 0, int out_fd = 1);

}  // namespace pebbbblers
