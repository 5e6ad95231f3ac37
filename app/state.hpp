#pragma once
// The app's shared state, made once at start-up and handed whole to every
// thread and command: the live sessions, the registry of setups and their
// settings caches, the prefs, the held hook connections, the way to the
// windows and the channel to the project-readings worker.
//
// Lock order (take them only in this order; never the other way round):
//   app file save lock (one per prefs.json / added.json)
//     -> sessions -> waiting hooks
//     -> sessions -> registry
//   per-file edit lock (settings files) -> registry
//   prefs and registry are each taken alone, never one inside the other.
//   The readings worker's own repos lock (its cache of roots and tallies) is
//   taken alone too.
// Every lock covers in-memory work only: files are read and written, sockets
// written and broadcasts sent with no lock of these held. Where a step needs
// the state as it is after the disk work, it checks again under the lock.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/intake/channels.hpp"
#include "app/setups/broadcaster.hpp"
#include "app/setups/prefs.hpp"
#include "app/setups/registry.hpp"
#include "app/intake/waiting.hpp"
#include "core/guarded.hpp"
#include "core/sessions.hpp"

namespace pebbbblers {

// One folder the project-readings worker is asked to read.
struct ReadingTarget {
  std::string folder;
  bool working = false;

  bool operator==(const ReadingTarget&) const = default;
};
using ReadingsRequest = std::vector<ReadingTarget>;
using ReadingsChannel = Rendezvous<ReadingsRequest>;

class AppState {
 public:
  // Without a broadcaster, broadcasts and events go nowhere.
  explicit AppState(std::shared_ptr<Broadcaster> broadcaster = nullptr, Registry registry = {},
                    Prefs prefs = {});
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  Guarded<Sessions> sessions{"sessions"};
  Guarded<Registry> registry;
  Guarded<Prefs> prefs;
  WaitingHooks waiting{"waiting-hooks"};

  Broadcaster& broadcaster() { return *broadcaster_; }

  // The line handler's end of the readings channel; only the socket server
  // thread offers on it.
  ReadingsChannel::Sender& readings() { return readings_.first; }
  // The worker's end, taken once by whoever starts the readings worker. Until
  // then (and in tests that start none) nobody waits on it, so every offer is
  // a busy worker's.
  std::optional<ReadingsChannel::Receiver> take_readings_receiver();

 private:
  std::shared_ptr<Broadcaster> broadcaster_;
  std::pair<ReadingsChannel::Sender, ReadingsChannel::Receiver> readings_;
  bool receiver_taken_ = false;
};

using SharedAppState = std::shared_ptr<AppState>;

inline SharedAppState make_app_state(std::shared_ptr<Broadcaster> broadcaster = nullptr, Registry registry = {},
                                     Prefs prefs = {}) {
  return std::make_shared<AppState>(std::move(broadcaster), std::move(registry), std::move(prefs));
}

// A broadcaster the caller keeps alive for as long as the state is used.
inline std::shared_ptr<Broadcaster> borrowed_broadcaster(Broadcaster& broadcaster) {
  return std::shared_ptr<Broadcaster>(std::shared_ptr<void>(), &broadcaster);
}

}  // namespace pebbbblers
