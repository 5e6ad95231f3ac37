#pragma once
// Whether a session's agent process still lives, and the start time each
// live process id had when it was first seen, so that other code can tell a
// reused process id from the process a session started with.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

#include "core/proc.hpp"

namespace pebbbblers {

// The process-wide record of first-seen processes: process id -> start time
// in whole seconds since the epoch (as `ProcessTable::start_time` gives it).
class PidStartTimes {
 public:
  // The start time recorded for `pid`, or none.
  std::optional<std::uint64_t> lookup(std::uint32_t pid) const;

 private:
  friend bool process_alive(ProcessTable& table, std::uint32_t pid);
  // A plain mutex: nothing is left half-changed by a holder, so there is
  // nothing to poison.
  mutable std::mutex mutex_;
  std::map<std::uint32_t, std::uint64_t> times_;
};

// The one record of this program.
PidStartTimes& pid_start_times();

// Refreshes `pid` in the caller's table (only that process is read), then
// records it: a live id keeps the start time of its first sighting, a dead
// one is forgotten. A reused id counts as alive; callers that care compare
// start times. An unreadable process counts as gone.
bool process_alive(ProcessTable& table, std::uint32_t pid);

}  // namespace pebbbblers
