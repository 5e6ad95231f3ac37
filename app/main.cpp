// Entry of the one executable: `hook` and `mcp` are the short-lived client
// modes the agents run; anything else starts the desktop app, whose GUI code
// lives in a private library loaded only here, so the client modes never pay
// for loading GTK and WebKit.
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/fd.hpp"
#include "core/log.hpp"
#include "ipc/entry.hpp"
#include "ipc/hook.hpp"
#include "ipc/mcp.hpp"
#include "ipc/socket.hpp"

extern char** environ;

namespace pebbbblers {
namespace {

constexpr const char* kDesktopLibrary = "libpebbbblers-desktop.so";
constexpr const char* kDesktopEntry = "pebbbblers_desktop_run";
using DesktopEntry = int (*)(int argc, char** argv);

int run_hook_mode(std::span<const std::string_view> options) {
  HookOptions hook = hook_options(options);
  make_faults_silent();
  try {
    std::optional<std::string> text = read_event_text(0);
    if (!text) return 0;
    std::map<std::string, std::string> env = utf8_environment(environ);
    std::string id = socket_id();
    std::uint64_t received_at = wall_clock_ms();
    std::optional<std::string> output = run_hook_client(*text, hook, env, id, received_at);
    if (output) {
      output->push_back('\n');
      (void)write_all(1, *output);
    }
  } catch (...) {
  }
  return 0;
}

int run_mcp_mode(std::span<const std::string_view> options) {
  // Read as the command line allows; the server takes no options.
  (void)flag_value(options, "--config-dir");
  (void)flag_value(options, "--app-dir");
  make_faults_silent();
  try {
    run_mcp_server(0, 1);
  } catch (...) {
  }
  return 0;
}

std::string executable_folder() {
  std::string path(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= path.size()) return {};
  path.resize(static_cast<std::size_t>(n));
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

int run_app_mode(int argc, char** argv) {
  std::string folder = executable_folder();
  std::vector<std::string> places = {folder + "/" + kDesktopLibrary,
                                     folder + "/../lib/pebbbblers/" + kDesktopLibrary};
  std::string failure;
  for (const std::string& place : places) {
    if (::access(place.c_str(), F_OK) != 0) continue;
    void* library = ::dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      const char* why = ::dlerror();
      failure = why ? why : place;
      break;
    }
    auto entry = reinterpret_cast<DesktopEntry>(::dlsym(library, kDesktopEntry));
    if (entry == nullptr) {
      failure = place + " has no " + kDesktopEntry;
      break;
    }
    return entry(argc, argv);
  }
  if (failure.empty()) failure = std::string(kDesktopLibrary) + " was not found beside the executable or in ../lib/pebbbblers";
  log_line("cannot start the desktop app: " + failure);
  return 1;
}

}  // namespace
}  // namespace pebbbblers

int main(int argc, char** argv) {
  pebbbblers::reopen_closed_std_fds();
  ::signal(SIGPIPE, SIG_IGN);

  std::vector<std::string_view> args;
  args.reserve(argc > 1 ? static_cast<std::size_t>(argc - 1) : 0);
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  std::span<const std::string_view> all(args);

  switch (pebbbblers::select_mode(all)) {
    case pebbbblers::Mode::Hook:
      return pebbbblers::run_hook_mode(all.subspan(1));
    case pebbbblers::Mode::Mcp:
      return pebbbblers::run_mcp_mode(all.subspan(1));
    case pebbbblers::Mode::App:
      break;
  }
  return pebbbblers::run_app_mode(argc, argv);
}
