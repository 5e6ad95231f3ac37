#pragma once
// Shared pieces for tests of the app's threads and commands.
#include <sys/socket.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/setups/broadcaster.hpp"
#include "core/fd.hpp"

namespace pebbbblers::testing_support {

// Records every broadcast and emitted event.
struct RecordingBroadcaster : Broadcaster {
  std::mutex m;
  std::vector<std::vector<SessionView>> snapshots;
  std::vector<std::pair<std::string, nlohmann::ordered_json>> events;

  void broadcast_snapshot(std::vector<SessionView> entries) override {
    std::lock_guard<std::mutex> g(m);
    snapshots.push_back(std::move(entries));
  }
  Result<void> emit_to_all(std::string_view event, const nlohmann::ordered_json& payload) override {
    std::lock_guard<std::mutex> g(m);
    events.emplace_back(std::string(event), payload);
    return {};
  }
  size_t broadcasts() {
    std::lock_guard<std::mutex> g(m);
    return snapshots.size();
  }
};

inline std::pair<UniqueFd, UniqueFd> socket_pair() {
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return {};
  return {UniqueFd(sv[0]), UniqueFd(sv[1])};
}

// Reads what the other end wrote until it closed (or the limit).
inline std::string read_until_closed(int fd, size_t limit = 1 << 20) {
  std::string out;
  char buf[4096];
  while (out.size() < limit) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

}  // namespace pebbbblers::testing_support
