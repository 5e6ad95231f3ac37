#pragma once
// Receiving side of the hook socket: one accept thread, one reader thread per
// connection, and the calling thread handling lines strictly in accept order.
#include <chrono>
#include <functional>
#include <string>

#include "app/intake/listener.hpp"
#include "core/fd.hpp"

namespace pebbbblers {

struct IncomingLine {
  std::string line;       // valid UTF-8, up to and including the first newline
  UniqueFd connection;    // still open; the handler keeps or drops it
};

using LineHandlerFn = std::function<void(IncomingLine)>;

// Limits of the intake.
inline constexpr size_t kPendingCapacity = 256;
inline constexpr size_t kReadCap = 1'048'578;
inline constexpr std::chrono::milliseconds kReadTimeout{1000};
inline constexpr std::chrono::milliseconds kLineDeadline{2000};
inline constexpr std::chrono::milliseconds kServeDeadline{3000};

// Body of the socket server thread; returns only when the accept thread ended.
void serve_hook_socket(const LineHandlerFn& handle_line, HookListener listener);

// Reads the first line of one connection (exposed for tests).
std::optional<IncomingLine> read_connection_line(UniqueFd connection,
                                                 std::chrono::steady_clock::time_point accepted_at);

}  // namespace pebbbblers
