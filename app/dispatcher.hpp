#pragma once
// Every page command by name: its arguments decoded and checked, its body run,
// its answer sent. Which window may call which command was decided by the
// shell before a call gets here.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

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
  std::function<TrayMarks*()> tray;
  SettingsViewSources settings_sources;
};

class AppDispatcher : public CommandDispatcher {
 public:
  explicit AppDispatcher(DispatcherDeps deps);

  void dispatch(const CommandCall& call, CommandReply reply) override;

  // The 28 command names, for the access table's tests.
  static const std::vector<std::string_view>& command_names();

 private:
  DispatcherDeps d_;
};

// "Command {} not found".
std::string unknown_command_message(std::string_view name);

}  // namespace pebbbblers
