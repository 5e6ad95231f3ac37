#pragma once
// The desktop app's start: its shared state, the command dispatcher, and the
// one-time setup step (configuration folder, app files, hook socket, worker
// threads, tray). Toolkit-free; the desktop library hands in its shell and
// the way to build the tray.
#include <atomic>
#include <functional>
#include <memory>
#include <string_view>

#include "app/autostart.hpp"
#include "app/dispatcher.hpp"
#include "app/overlay/windows.hpp"
#include "app/shell.hpp"
#include "app/state.hpp"
#include "app/tray.hpp"

namespace pebbbblers {

struct TrayRequest {
  bool launch_checked = false;
  std::function<void(std::string_view id)> on_item;
  std::function<void()> on_quit;
};
using TrayBuilder = std::function<Result<std::unique_ptr<TrayMarks>>(TrayRequest request)>;

class DesktopApp {
 public:
  // The state as start-up makes it from the environment; nothing is read or
  // started yet.
  explicit DesktopApp(Shell& shell);

  // The setup step, on the main thread. An error ends the start: a thread the
  // system refused, or a tray that could not be built.
  Result<void> setup(const TrayBuilder& build_tray);

  SharedAppState state() const { return state_; }
  const OverlayStates& overlays() const { return overlays_; }
  std::shared_ptr<AppDispatcher> dispatcher() const { return dispatcher_; }
  TrayMarks* tray() const { return tray_.get(); }

 private:
  void load_app_files();

  Shell& shell_;
  OverlayStates overlays_;
  SharedAppState state_;
  std::shared_ptr<Autostart> autostart_;
  std::shared_ptr<AppDispatcher> dispatcher_;
  std::unique_ptr<TrayMarks> tray_;
  std::unique_ptr<TrayContext> tray_context_;
};

}  // namespace pebbbblers
