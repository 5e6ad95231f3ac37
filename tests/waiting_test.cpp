/*
 * Checks on real socket pairs that connections held for an ask are closed once the ask is gone,
 * and that a client that hung up is noticed.
 */
#include "app/intake/waiting.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>

namespace pebbbblers {
namespace {

std::pair<UniqueFd, UniqueFd> socket_pair() {
  int sv[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  return {UniqueFd(sv[0]), UniqueFd(sv[1])};
}

// recv returns 0 once the other end is closed. While it is open and silent the call blocks, so use
// this only where a close is expected.
bool closed_by_peer(int fd) {
  char c;
  return ::recv(fd, &c, 1, 0) == 0;
}

TEST(Waiting, PruneClosesOnlyConnectionsWhoseAskIsGone) {
  auto waiting = make_waiting_hooks();
  auto [held3, client3] = socket_pair();
  auto [held5, client5] = socket_pair();
  {
    // The scope gives the lock back before prune_waiting_ids is handed the same map.
    auto map = waiting->lock();
    (*map)[3] = Waiting{std::move(held3)};
    (*map)[5] = Waiting{std::move(held5)};
  }
  prune_waiting_ids({5}, *waiting);
  EXPECT_TRUE(closed_by_peer(client3.get()));
  auto map = waiting->lock();
  ASSERT_EQ(map->size(), 1u);
  EXPECT_EQ(map->begin()->first, 5u);
  EXPECT_FALSE(remove_waiting(*map, 3).has_value());
  EXPECT_TRUE(remove_waiting(*map, 5).has_value());
  EXPECT_TRUE(map->empty());
}

TEST(Waiting, PeerGoneTellsAWaitingClientFromOneThatLeft) {
  auto [held, client] = socket_pair();
  EXPECT_FALSE(peer_gone(held.get()));
  client.reset();
  EXPECT_TRUE(peer_gone(held.get()));
}

}  // namespace
}  // namespace pebbbblers
