#pragma once
// Starting the app's hook intake: the socket server thread that takes lines
// off the hook socket and runs the line handler over the app's shared states.
#include <memory>
#include <optional>

#include "app/line_handler.hpp"
#include "app/listener.hpp"
#include "app/setups/broadcaster.hpp"
#include "app/setups/registry.hpp"
#include "app/waiting.hpp"
#include "core/guarded.hpp"
#include "core/result.hpp"
#include "core/sessions.hpp"

namespace pebbbblers {

// The shared states every line works on; the server thread keeps a share of
// each for as long as it runs.
struct IntakeHandles {
  std::shared_ptr<Guarded<Sessions>> sessions;
  std::shared_ptr<WaitingHooks> waiting;
  std::shared_ptr<Guarded<Registry>> registry;
  std::shared_ptr<Broadcaster> broadcaster;
};

// Starts the socket server on a detached, unnamed thread that owns the
// listener and the readings sender from then on. Without a listener nothing
// starts (the sender is dropped) and the result is false. The error says why
// the system refused the thread; the listener then goes down with it.
Result<bool> start_hook_intake(IntakeHandles handles, ReadingsChannel::Sender readings,
                               std::optional<HookListener> listener);

}  // namespace pebbbblers
