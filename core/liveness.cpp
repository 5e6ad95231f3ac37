#include "core/liveness.hpp"

namespace pebbbblers {

std::optional<std::uint64_t> PidStartTimes::lookup(std::uint32_t pid) const {
  std::lock_guard<std::mutex> held(mutex_);
  auto it = times_.find(pid);
  if (it == times_.end()) return std::nullopt;
  return it->second;
}

PidStartTimes& pid_start_times() {
  static PidStartTimes record;
  return record;
}

bool process_alive(ProcessTable& table, std::uint32_t pid) {
  // Read /proc before taking the lock: the lock guards only the map.
  bool alive = table.refresh(pid) != nullptr;
  std::optional<std::uint64_t> start = alive ? table.start_time(pid) : std::nullopt;

  PidStartTimes& record = pid_start_times();
  std::lock_guard<std::mutex> held(record.mutex_);
  if (!alive) {
    record.times_.erase(pid);
  } else if (start) {
    // try_emplace leaves an existing entry alone: the first sighting counts.
    record.times_.try_emplace(pid, *start);
  }
  // Without a start time (no boot time readable) nothing is recorded, so the
  // id is never trusted as the same process later.
  return alive;
}

}  // namespace pebbbblers
