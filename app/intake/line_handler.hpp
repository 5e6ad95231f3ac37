#pragma once
// What the app does with one line a hook client sent: check, decode, apply
// to the sessions, hold the connection of a new ask, read the files the model
// asked for outside the lock, merge, and broadcast at most once.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "app/intake/socket_server.hpp"
#include "app/state.hpp"
#include "core/envelope.hpp"
#include "core/sessions.hpp"

namespace pebbbblers {

inline constexpr std::uint64_t kMaxLineBytes = 1'048'576;

struct TooLong {
  std::uint64_t bytes = 0;
};
struct Malformed {
  std::string message;
};
struct UnsupportedVersion {
  std::uint32_t v = 0;
};
using LineRejection = std::variant<TooLong, Malformed, UnsupportedVersion>;

std::string describe_rejection(const LineRejection& rejection);

// Phase without any lock: the size, the version and the strict decode.
std::variant<Envelope, LineRejection> check_line(std::string_view line);

void handle_line(AppState& state, IncomingLine incoming);

// Closes the held connections whose asks are no longer open. The caller
// holds the sessions lock.
void prune_waiting(const Sessions& sessions, WaitingHooks& waiting);

}  // namespace pebbbblers
