#pragma once
// Applying one hook event to the live sessions, and the rules that act on a
// session itself: turn ends, leaving, coming back to work. Callers hold the
// sessions lock; every time comes from the caller (for `apply_event`, the
// envelope's `receivedAtMs`).
#include <cstdint>
#include <optional>

#include "core/envelope.hpp"
#include "core/sessions.hpp"

namespace pebbbblers {

// Applies the envelope's event; gives whether anything drawn changed.
// Never fails: an event it cannot use changes nothing and gives false.
bool apply_event(Sessions& sessions, const Envelope& envelope);

// The agent process: a well-formed `CLAUDE_PID` of the terminal environment,
// else the nearest ancestor of the hook client.
std::optional<std::uint32_t> session_pid(const Envelope& envelope);

// The turn is over: done, subagents and asks gone, a spoken line kept.
void finish_turn(Session& session, std::uint64_t now_ms);

// The session begins to leave; `forget` removes it once leaving ends instead
// of marking it gone.
void leave_session(Session& session, std::uint64_t now_ms, bool forget);

// Working again, with no request of the user standing.
void resume_working(Session& session);

// State working and nothing of done or leaving left.
void set_working(Session& session);

}  // namespace pebbbblers
