#include "app/intake.hpp"

#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "app/socket_server.hpp"

namespace pebbbblers {

namespace {

void run_intake(IntakeHandles handles, ReadingsChannel::Sender readings, HookListener listener) {
  ServerContext ctx{*handles.sessions, *handles.waiting, readings, *handles.registry, *handles.broadcaster};
  serve_hook_socket([&ctx](IncomingLine incoming) { handle_line(ctx, std::move(incoming)); },
                    std::move(listener));
}

}  // namespace

Result<bool> start_hook_intake(IntakeHandles handles, ReadingsChannel::Sender readings,
                               std::optional<HookListener> listener) {
  if (!listener) return false;
  try {
    std::thread(run_intake, std::move(handles), std::move(readings), std::move(*listener)).detach();
  } catch (const std::system_error& e) {
    return make_error(std::string("failed to spawn thread: ") + e.what());
  }
  return true;
}

}  // namespace pebbbblers
