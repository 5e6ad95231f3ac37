#include "app/overlay/broadcaster.hpp"

#include "app/overlay/snapshot.hpp"
#include "core/log.hpp"

namespace pebbbblers {

Result<void> emit_snapshot(Shell& shell, const std::string& label, const std::vector<SessionView>& entries) {
  return shell.emit_json_to(label, kSnapshotEvent, write_snapshot_json(entries));
}

std::string snapshot_for_window(Shell& shell, const OverlayStates& states, Guarded<Prefs>* prefs,
                                Guarded<Registry>* registry, const std::string& label,
                                const std::vector<SessionView>& entries) {
  auto key = monitor_of_window(states, label);
  if (!key) return write_snapshot_json(entries);
  ScreenPlan plan = plan_screens(shell, prefs, registry, entries);
  auto planned = plan.find(*key);
  return write_snapshot_json(planned == plan.end() ? std::vector<SessionView>{} : planned->second);
}

OverlayBroadcaster::OverlayBroadcaster(Shell& shell, OverlayStates states)
    : shell_(shell), states_(std::move(states)) {}

void OverlayBroadcaster::broadcast_snapshot(std::vector<SessionView> entries) {
  const SharedAppState app = app_.lock();
  const ScreenPlan plan =
      plan_screens(shell_, app ? &app->prefs : nullptr, app ? &app->registry : nullptr, entries);
  sync_overlays(shell_, states_, plan_keys(plan));
  static const std::vector<SessionView> kNone;
  for (const auto& [key, label] : list_overlay_windows(states_)) {
    auto planned = plan.find(key);
    auto sent = emit_snapshot(shell_, label, planned == plan.end() ? kNone : planned->second);
    if (!sent) log_line("emit to " + label + " failed: " + sent.error());
  }
  // The settings and debug windows see everything; their failures are not news.
  for (const char* label : {"settings", "main"}) {
    if (shell_.has_window(label)) (void)emit_snapshot(shell_, label, entries);
  }
}

Result<void> OverlayBroadcaster::emit_to_all(std::string_view event, const nlohmann::ordered_json& payload) {
  return shell_.emit_to_all(event, payload);
}

}  // namespace pebbbblers
