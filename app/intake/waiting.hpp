#pragma once
// Hook connections held open until the user answers their ask.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "core/fd.hpp"
#include "core/guarded.hpp"

namespace pebbbblers {

// One held hook connection; dropping it closes the connection, which the
// hook client reads as "no answer" and prints nothing.
struct Waiting {
  UniqueFd connection;
};

using WaitingMap = std::map<uint64_t, Waiting>;
using WaitingHooks = Guarded<WaitingMap>;

inline std::shared_ptr<WaitingHooks> make_waiting_hooks() {
  return std::make_shared<WaitingHooks>("waiting-hooks");
}

// Closes every held connection whose ask is not among `open_ids`.
void prune_waiting_ids(const std::set<uint64_t>& open_ids, WaitingHooks& waiting);

// Caller holds the waiting-hooks lock.
std::optional<Waiting> remove_waiting(WaitingMap& map, uint64_t ask_id);

// True when the hook client at the other end has gone. Consumes at most one
// byte and leaves the connection non-blocking.
bool peer_gone(int connection);

}  // namespace pebbbblers
