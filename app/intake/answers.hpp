#pragma once
// The two page commands that end a held hook or a session: the user's answer
// to an ask, and sending a session off the overlay.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "app/state.hpp"
#include "core/asks.hpp"
#include "core/result.hpp"

namespace pebbbblers {

// True only when the reply line was written in full to the held hook.
bool answer_ask(AppState& state, std::uint64_t ask_id, const Reply& reply);

// True when the session was sent off.
bool dismiss(AppState& state, const std::string& session_id);

// The command as the page invokes it, arguments "askId" and "reply"; a bad
// argument fails before anything happens.
Result<bool> answer_ask_command(AppState& state, const nlohmann::ordered_json& args);

}  // namespace pebbbblers
