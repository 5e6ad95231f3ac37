#include "app/intake/socket_server.hpp"

#include <errno.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>

#include <cstring>
#include <optional>
#include <thread>

#include "app/intake/channels.hpp"
#include "core/log.hpp"
#include "core/utf8.hpp"

namespace pebbbblers {
namespace {

using Clock = std::chrono::steady_clock;
using ReaderMessage = std::optional<IncomingLine>;
using LineShot = OneShot<ReaderMessage>;

struct PendingConnection {
  LineShot::Receiver line_receiver;
  Clock::time_point accepted_at;
};
using PendingQueue = BoundedQueue<PendingConnection>;

Clock::duration since(Clock::time_point t) {
  auto d = Clock::now() - t;
  return d < Clock::duration::zero() ? Clock::duration::zero() : d;
}

void sleep_50ms() { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }

void name_thread(const char* name) { pthread_setname_np(pthread_self(), name); }

void accept_loop(HookListener listener, PendingQueue::Sender queue) {
  name_thread("pebblers-accept");
  for (;;) {
    sockaddr_un peer{};
    socklen_t len = sizeof peer;
    int fd = ::accept4(listener.fd(), reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      sleep_50ms();
      continue;
    }
    UniqueFd conn(fd);
    if (peer.sun_family != AF_UNIX) {
      conn.reset();
      sleep_50ms();
      continue;
    }
    // A peer that is neither this user nor root has no business here.
    ucred cred{};
    socklen_t clen = sizeof cred;
    if (::getsockopt(conn.get(), SOL_SOCKET, SO_PEERCRED, &cred, &clen) != 0 ||
        (cred.uid != ::geteuid() && cred.uid != 0)) {
      continue;
    }
    auto accepted_at = Clock::now();
    auto [sender, receiver] = LineShot::make();
    try {
      std::thread([conn = std::move(conn), accepted_at, sender = std::move(sender)]() mutable {
        name_thread("pebblers-read");
        auto line = read_connection_line(std::move(conn), accepted_at);
        // A refused send hands the line back; dropping it closes the connection.
        (void)sender.send(std::move(line));
      }).detach();
    } catch (const std::system_error&) {
      continue;
    }
    if (queue.push(PendingConnection{std::move(receiver), accepted_at})) {
      return;  // server gone: the listener goes down with this thread
    }
  }
}

}  // namespace

std::optional<IncomingLine> read_connection_line(UniqueFd conn, Clock::time_point accepted_at) {
  timeval tv{};
  tv.tv_sec = std::chrono::duration_cast<std::chrono::seconds>(kReadTimeout).count();
  (void)::setsockopt(conn.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string line;
  char buf[8192];
  for (;;) {
    if (since(accepted_at) >= kLineDeadline) return std::nullopt;
    size_t room = kReadCap - line.size();
    ssize_t n = ::recv(conn.get(), buf, sizeof buf, 0);
    if (n < 0) return std::nullopt;
    if (n == 0) {
      if (line.empty()) return std::nullopt;
      break;
    }
    size_t got = static_cast<size_t>(n);
    size_t take = got < room ? got : room;
    const void* nl = std::memchr(buf, '\n', take);
    if (nl != nullptr) {
      line.append(buf, static_cast<const char*>(nl) - buf + 1);
      break;
    }
    line.append(buf, take);
    if (line.size() >= kReadCap) break;
  }
  if (!utf8::is_valid(line)) return std::nullopt;
  return IncomingLine{std::move(line), std::move(conn)};
}

void serve_hook_socket(const LineHandlerFn& handle_line, HookListener listener) {
  auto [sender, receiver] = PendingQueue::make(kPendingCapacity);
  try {
    std::thread(accept_loop, std::move(listener), std::move(sender)).detach();
  } catch (const std::system_error& e) {
    log_line(std::string("cannot start accepting connections: ") + e.code().message());
    return;
  }
  while (auto pending = receiver.pop()) {
    ReaderMessage message;
    if (auto ready = pending->line_receiver.try_take()) {
      message = std::move(*ready);
    } else {
      auto elapsed = since(pending->accepted_at);
      if (elapsed >= kServeDeadline) continue;
      auto [status, value] = pending->line_receiver.wait_until(Clock::now() + (kServeDeadline - elapsed));
      if (status != LineShot::Status::Value) continue;
      message = std::move(*value);
    }
    if (!message) continue;
    try {
      handle_line(std::move(*message));
    } catch (...) {
      log_line("a line's handler panicked; the line was dropped");
    }
  }
}

}  // namespace pebbbblers
