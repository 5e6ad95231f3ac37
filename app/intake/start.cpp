#include "app/intake/start.hpp"

#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "app/intake/socket_server.hpp"

namespace pebbbblers {

namespace {

void run_intake(SharedAppState app, HookListener listener) {
  serve_hook_socket([&app](IncomingLine incoming) { handle_line(*app, std::move(incoming)); }, std::move(listener));
}

}  // namespace

Result<bool> start_hook_intake(SharedAppState app, std::optional<HookListener> listener) {
  if (!listener) return false;
  try {
    std::thread(run_intake, std::move(app), std::move(*listener)).detach();
  } catch (const std::system_error& e) {
    return make_error(std::string("failed to spawn thread: ") + e.what());
  }
  return true;
}

}  // namespace pebbbblers
