#pragma once
// Starting the app's hook intake: the socket server thread that takes lines
// off the hook socket and runs the line handler over the app's shared states.
#include <memory>
#include <optional>

#include "app/intake/line_handler.hpp"
#include "app/intake/listener.hpp"
#include "app/state.hpp"
#include "core/result.hpp"
#include "core/sessions.hpp"

namespace pebbbblers {

// Starts the socket server on a detached, unnamed thread that owns the
// listener from then on and keeps a share of the state for as long as it
// runs; its line handler alone offers on the state's readings channel.
// Without a listener nothing starts and the result is false. The error says
// why the system refused the thread; the listener then goes down with it.
Result<bool> start_hook_intake(SharedAppState app, std::optional<HookListener> listener);

}  // namespace pebbbblers
