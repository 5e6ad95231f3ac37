#pragma once
// Every page command in one table: its name, the windows granted it, where
// its body runs and its handler. The access grants, the list of names and
// the dispatch all come from here.
#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "app/autostart.hpp"
#include "app/overlay/windows.hpp"
#include "app/setups/settings_view.hpp"
#include "app/shell.hpp"
#include "app/state.hpp"
#include "app/tray.hpp"

namespace pebbbblers {

struct DispatcherDeps {
  SharedAppState app;
  Shell* shell = nullptr;
  OverlayStates overlays;
  std::shared_ptr<Autostart> autostart;
  // The tray's marks once it is built; until then set_autostart leaves them.
  // Read on the main thread only.
  std::function<TrayMarks*()> tray;
  SettingsViewSources settings_sources;
};

enum class RunsOn {
  // Inline, on the main thread: answers from memory or the calling window.
  Main,
  // On the one command worker, in call order: bodies that touch files,
  // locks or sockets, so no slow disk stalls the frames.
  Worker,
  // On a thread of its own: bodies that wait on other programs for seconds.
  OwnThread,
};

// What a handler leaves to run once the arguments are decoded.
using CommandBody = std::function<Result<CommandAnswer>()>;
// Decodes the call's arguments (on the main thread) into the body to run.
using CommandHandler = Result<CommandBody> (*)(const DispatcherDeps& deps, const CommandCall& call);

struct CommandSpec {
  std::string_view name;
  // Window label patterns (fnmatch) that may call it.
  std::span<const std::string_view> windows;
  RunsOn runs_on;
  CommandHandler handler;
};

std::span<const CommandSpec> command_table();
// None for a name not in the table (case-sensitive).
const CommandSpec* find_command(std::string_view name);

}  // namespace pebbbblers
