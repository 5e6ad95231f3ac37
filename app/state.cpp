/*
 * Builds the shared state with its readings channel, keeping the sending end and giving the
 * receiving end away once.
 */
#include "app/state.hpp"

namespace pebbbblers {
namespace {

// Emitting reports success, so callers need no case for missing windows.
struct NoWindows : Broadcaster {
  void broadcast_snapshot(std::vector<SessionView>) override {}
  Result<void> emit_to_all(std::string_view, const nlohmann::ordered_json&) override { return {}; }
};

}  // namespace

// A null broadcaster is replaced here because broadcaster() dereferences without checking.
AppState::AppState(std::shared_ptr<Broadcaster> broadcaster, Registry registry, Prefs prefs)
    : registry("registry", std::move(registry)),
      prefs("prefs", std::move(prefs)),
      broadcaster_(broadcaster ? std::move(broadcaster) : std::make_shared<NoWindows>()),
      readings_(ReadingsChannel::make()) {}

// Later calls get nullopt; the plain bool means calls must not overlap.
std::optional<ReadingsChannel::Receiver> AppState::take_readings_receiver() {
  std::optional<ReadingsChannel::Receiver> out;
  if (receiver_taken_) return out;
  receiver_taken_ = true;
  out.emplace(std::move(readings_.second));
  return out;
}

}  // namespace pebbbblers
