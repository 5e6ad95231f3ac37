#pragma once
// The app's broadcaster: plans the entries onto screens, brings the overlay
// windows in step, and sends each overlay its screen's entries and the
// "settings" and "main" windows all of them.
#include <memory>
#include <string>
#include <vector>

#include "app/overlay/plan.hpp"
#include "app/overlay/windows.hpp"
#include "app/setups/broadcaster.hpp"
#include "app/setups/prefs.hpp"
#include "app/setups/registry.hpp"
#include "app/shell.hpp"
#include "app/state.hpp"

namespace pebbbblers {

// Sends the snapshot of `entries` to one window; neither logs nor retries.
Result<void> emit_snapshot(Shell& shell, const std::string& label, const std::vector<SessionView>& entries);

// The snapshot text a window asks for itself: an open overlay gets the
// entries planned for its screen (none when the plan has no such screen),
// any other window every entry. Call with no lock held.
std::string snapshot_for_window(Shell& shell, const OverlayStates& states, Guarded<Prefs>* prefs,
                                Guarded<Registry>* registry, const std::string& label,
                                const std::vector<SessionView>& entries);

class OverlayBroadcaster : public Broadcaster {
 public:
  OverlayBroadcaster(Shell& shell, OverlayStates states);
  // The state whose prefs and registry the plan reads. The state owns its
  // broadcaster, so this is attached once the state exists and before any
  // thread broadcasts; without it the plan has no choices and no projects.
  void attach(std::weak_ptr<AppState> app) { app_ = std::move(app); }

  // Any thread, no app lock held; blocks while new overlays are made.
  void broadcast_snapshot(std::vector<SessionView> entries) override;
  Result<void> emit_to_all(std::string_view event, const nlohmann::ordered_json& payload) override;

 private:
  Shell& shell_;
  OverlayStates states_;
  std::weak_ptr<AppState> app_;
};

}  // namespace pebbbblers
