/*
 * Runs the hook socket server against real Unix sockets to see which client lines reach its
 * handler and in what order, then tries the connection reader and the channel types by themselves.
 * The fixture binds a listener in a fresh folder and hands it to the server on a thread of its
 * own; handled lines land, with their connections, in a collector guarded by one mutex. Tests act
 * as clients, then wait on the collector before they look at its lines. A connection kept there
 * stays open, so a client waiting for the close goes on only once the collector's copy is reset.
 */
#include "app/intake/socket_server.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "app/intake/channels.hpp"

namespace pebbbblers {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// mkdtemp writes the final name over the X characters, so the template has to be a writable array
// and not a string literal.
fs::path temp_dir() {
  char tmpl[] = "/tmp/pebbbblers-server-XXXXXX";
  return fs::path(mkdtemp(tmpl));
}

// The socket is bound and listening before this returns, so clients can connect at once: the
// kernel queues them even if the server thread has not started to accept.
HookListener bind_at(const fs::path& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // addr starts zeroed and the copy stops one byte short of sun_path's size, so the path stays
  // null-terminated.
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(::listen(fd, SOMAXCONN), 0);
  return HookListener(UniqueFd(fd), path.string(), UniqueFd());
}

UniqueFd connect_to(const fs::path& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  return UniqueFd(fd);
}

// send may take only part of the text, so the loop drops what was taken and sends the rest.
// MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would end the test
// program. ASSERT_GT returns from the function it stands in, which is why this helper returns
// void.
void send_text(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
    ASSERT_GT(n, 0);
    s.remove_prefix(static_cast<size_t>(n));
  }
}

// Collects handled lines; the server runs on a thread of its own for the test.
struct Collector {
  // Guards both lines and kept. They grow together under one lock, so the same index in each
  // belongs to the same client.
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> lines;
  std::vector<UniqueFd> kept;

  void add(IncomingLine in) {
    std::lock_guard<std::mutex> g(m);
    lines.push_back(in.line);
    kept.push_back(std::move(in.connection));
    cv.notify_all();
  }
  // Returns false if fewer than n lines came within the limit. The condition is tested before
  // sleeping, so lines that arrived before the call count too.
  bool wait_for(size_t n, std::chrono::seconds limit = 20s) {
    std::unique_lock<std::mutex> g(m);
    return cv.wait_for(g, limit, [&] { return lines.size() >= n; });
  }
};

class SocketServer : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = temp_dir();
    path_ = dir_ / "s.sock";
    auto listener = bind_at(path_);
    // The lambda owns the listener and is mutable because it has to move the listener on into the
    // server call.
    server_ = std::thread([this, l = std::move(listener)]() mutable {
      serve_hook_socket([this](IncomingLine in) { collector_.add(std::move(in)); }, std::move(l));
    });
    server_.detach();
  }
  void TearDown() override { std::error_code ec; fs::remove_all(dir_, ec); }

  fs::path dir_, path_;
  std::thread server_;
  Collector collector_;
};

TEST_F(SocketServer, LinesArriveInAcceptOrderEvenWhenALaterOneIsWrittenFirst) {
  auto first = connect_to(path_);
  auto second = connect_to(path_);
  send_text(second.get(), "{\"n\":2}\n");
  // Gives the server time to read the second client's line while the first has sent nothing. That
  // line must be held back: the expected order is that of the connects, not of the writes.
  std::this_thread::sleep_for(50ms);
  send_text(first.get(), "{\"n\":1}\nignored after the newline");
  ASSERT_TRUE(collector_.wait_for(2));
  // The handled line keeps its newline, and the text sent after it is dropped.
  EXPECT_EQ(collector_.lines[0], "{\"n\":1}\n");
  EXPECT_EQ(collector_.lines[1], "{\"n\":2}\n");
}

TEST_F(SocketServer, LineEndingAtEndOfStreamIsHandledAndSilentOrInvalidOnesAreNot) {
  auto silent = connect_to(path_);
  auto bad = connect_to(path_);
  // The byte 0xff never occurs in UTF-8, so this line is complete but invalid.
  send_text(bad.get(), "\xff\xfe\n");
  auto eof = connect_to(path_);
  send_text(eof.get(), "{\"v\":1}");
  ::shutdown(eof.get(), SHUT_WR);
  ASSERT_TRUE(collector_.wait_for(1));
  // Shutting down the write side ends this line without a newline, and none is added. Being at
  // index 0 shows that neither earlier client produced a line before it.
  EXPECT_EQ(collector_.lines[0], "{\"v\":1}");
  // The silent and the invalid client are closed by the server.
  char c;
  // recv blocks until the server closes its end, then returns 0; an error would give -1.
  EXPECT_EQ(::recv(silent.get(), &c, 1, 0), 0);
  EXPECT_EQ(::recv(bad.get(), &c, 1, 0), 0);
}

// Makes 50 * 20 = 1000 connections, one per line. A client opens its next connection only after
// the last was closed, so its own lines must arrive in order, while lines of different clients may
// mix.
TEST_F(SocketServer, ManyConcurrentClientsAllArriveInOrderPerClient) {
  constexpr int kClients = 50, kEach = 20;
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      for (int i = 0; i < kEach; ++i) {
        auto fd = connect_to(path_);
        send_text(fd.get(), "{\"c\":" + std::to_string(c) + ",\"i\":" + std::to_string(i) + "}\n");
        // Wait until the server closes it, so each client's lines are accepted in order.
        char b;
        (void)::recv(fd.get(), &b, 1, 0);
      }
    });
  }
  // The collector keeps connections open; close them as they come so clients go on.
  std::thread closer([&] {
    size_t closed = 0;
    while (closed < static_cast<size_t>(kClients * kEach)) {
      std::unique_lock<std::mutex> g(collector_.m);
      // The 100ms limit covers a notification sent while this thread was not waiting; it then
      // looks at kept again anyway.
      collector_.cv.wait_for(g, 100ms);
      // Entries are reset but not erased, so kept's size still counts all connections so far and
      // closed stays a valid index into it.
      for (; closed < collector_.kept.size(); ++closed) collector_.kept[closed].reset();
    }
  });
  for (auto& t : clients) t.join();
  closer.join();
  ASSERT_EQ(collector_.lines.size(), static_cast<size_t>(kClients * kEach));
  // Holds the next i expected from each client. Client 3, for example, has to show 0, 1, 2 and so
  // on up to 19, whatever lies between.
  std::vector<int> next(kClients, 0);
  for (const auto& line : collector_.lines) {
    int c = 0, i = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "{\"c\":%d,\"i\":%d}", &c, &i), 2);
    EXPECT_EQ(i, next[c]++);
  }
}

TEST(ReadConnectionLine, CapWithoutNewlineGivesTheCappedLine) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  UniqueFd reader(sv[0]), writer(sv[1]);
  // Writing happens on a second thread because a blocking send can stall once the socket buffer is
  // full, and the reading starts only below.
  std::thread w([&] {
    std::string big(kReadCap + 100, 'a');
    std::string_view s = big;
    while (!s.empty()) {
      ssize_t n = ::send(writer.get(), s.data(), s.size(), MSG_NOSIGNAL);
      if (n <= 0) break;
      s.remove_prefix(static_cast<size_t>(n));
    }
  });
  auto line = read_connection_line(std::move(reader), std::chrono::steady_clock::now());
  writer.reset();
  w.join();
  ASSERT_TRUE(line.has_value());
  // Of the kReadCap + 100 bytes offered, exactly kReadCap come back: reaching the cap ends the
  // line as a newline would.
  EXPECT_EQ(line->line.size(), kReadCap);
}

TEST(Channels, OneShotRefusesASendAfterTheReceiverLeft) {
  auto [tx, rx] = OneShot<int>::make();
  { auto gone = std::move(rx); }
  // A refused send hands the value back to the caller, while std::nullopt stands for a value that
  // was accepted.
  EXPECT_EQ(tx.send(5), std::optional<int>(5));
}

TEST(Channels, OneShotReportsASenderThatLeftWithoutSending) {
  auto [tx, rx] = OneShot<int>::make();
  { auto gone = std::move(tx); }
  // The sender is already destroyed here, so the result must name that and not a wait that ran
  // out.
  auto [status, value] = rx.wait_until(std::chrono::steady_clock::now() + 5s);
  EXPECT_EQ(status, OneShot<int>::Status::SenderGone);
}

}  // namespace
}  // namespace pebbbblers

namespace pebbbblers {
namespace {

// Move assignment has to let go of the channel the target held before, or the peer on that channel
// would go on waiting for an end that no longer exists.
TEST(Channels, AnEndAssignedOverTellsItsOldPeerItLeft) {
  auto [tx, rx] = OneShot<int>::make();
  auto [tx2, rx2] = OneShot<int>::make();
  tx = std::move(tx2);  // the first channel's sender is gone now
  auto [status, value] = rx.wait_until(std::chrono::steady_clock::now() + 5s);
  EXPECT_EQ(status, OneShot<int>::Status::SenderGone);
  EXPECT_EQ(tx.send(7), std::nullopt);
  // The assigned-over sender now feeds the second channel, so the 7 turns up at rx2.
  EXPECT_EQ(rx2.try_take(), std::optional<int>(7));

  auto [qtx, qrx] = BoundedQueue<int>::make(1);
  auto [qtx2, qrx2] = BoundedQueue<int>::make(1);
  qrx = std::move(qrx2);
  // Nothing was pushed before this, so the value comes back because of the lost receiver and not
  // because the queue is full.
  EXPECT_EQ(qtx.push(1), std::optional<int>(1));  // refused: its receiver left
}

TEST(Channels, RendezvousPassesOnlyWhileTheReceiverWaits) {
  auto [tx, rx] = Rendezvous<int>::make();
  // The receiver exists but is not inside receive, so the offer is turned away at once as Busy and
  // the 1 is not stored for later.
  EXPECT_EQ(tx.try_offer(1), Rendezvous<int>::Offer::Busy);
  std::optional<int> got;
  // The worker's lambda owns the receiver, so the receiver is gone when the thread ends. The
  // variable got is read only after the join.
  std::thread worker([&, r = std::move(rx)]() mutable {
    got = r.receive();
  });
  // Offer until the worker is in its receive; earlier offers are dropped.
  auto result = Rendezvous<int>::Offer::Busy;
  auto give_up = std::chrono::steady_clock::now() + 20s;
  while (result == Rendezvous<int>::Offer::Busy && std::chrono::steady_clock::now() < give_up) {
    result = tx.try_offer(2);
    if (result == Rendezvous<int>::Offer::Busy) std::this_thread::yield();
  }
  worker.join();
  EXPECT_EQ(result, Rendezvous<int>::Offer::Taken);
  EXPECT_EQ(got, std::optional<int>(2));
  // With the receiver destroyed the answer changes from Busy to Closed, so a caller can tell a
  // busy worker from one that left.
  EXPECT_EQ(tx.try_offer(3), Rendezvous<int>::Offer::Closed);
}

}  // namespace
}  // namespace pebbbblers
