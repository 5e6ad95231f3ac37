#include "app/intake/waiting.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>

namespace pebbbblers {

void prune_waiting_ids(const std::set<uint64_t>& open_ids, WaitingHooks& waiting) {
  auto map = waiting.lock();
  for (auto it = map->begin(); it != map->end();) {
    if (open_ids.count(it->first) == 0) {
      it = map->erase(it);
    } else {
      ++it;
    }
  }
}

std::optional<Waiting> remove_waiting(WaitingMap& map, uint64_t ask_id) {
  auto it = map.find(ask_id);
  if (it == map.end()) return std::nullopt;
  std::optional<Waiting> out(std::move(it->second));
  map.erase(it);
  return out;
}

bool peer_gone(int connection) {
  int flags = ::fcntl(connection, F_GETFL);
  if (flags < 0 || ::fcntl(connection, F_SETFL, flags | O_NONBLOCK) < 0) return true;
  char byte;
  ssize_t n = ::recv(connection, &byte, 1, 0);
  if (n == 0) return true;
  if (n == 1) return false;
  return !(errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
}

}  // namespace pebbbblers
