/*
 * Follows the client's way to the socket: an id is picked from environment values, placed in a
 * folder under HOME, connected to, and written to. The path tests set HOME for the whole process,
 * and the connect tests first point it at a temporary home. Failures come back as Result values,
 * and their exact texts are compared, Linux error numbers included. Several tests also measure
 * time, because a connect that cannot succeed has to fail at once instead of using up its time
 * limit.
 */
#include "ipc/socket.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>

#include "client_support.hpp"

namespace pebbbblers {
namespace {

using testing::TempHome;
using testing::TestListener;

// A non-empty, valid UTF-8 pebblers_socket is taken as it is. Otherwise the name comes from user,
// and from username only when user is null or not UTF-8: an empty user still wins over "dev_1" and
// gives "pebblers-user.sock". Unsuitable characters are dropped, so "Jo Smith!" becomes "JoSmith",
// and a name with nothing left becomes "user".
TEST(SocketId, FromEnvironmentValues) {
  struct Case {
    const char* pebblers_socket;
    const char* user;
    const char* username;
    const char* id;
  };
  const Case cases[] = {
      {"/tmp/other/my.sock", "jo", nullptr, "/tmp/other/my.sock"},
      {"", "Jo Smith!", nullptr, "pebblers-JoSmith.sock"},
      {nullptr, "", "dev_1", "pebblers-user.sock"},
      {nullptr, nullptr, "dev_1", "pebblers-dev_1.sock"},
      {nullptr, "\xc3\xa9\xc3\xa8", nullptr, "pebblers-user.sock"},
      {nullptr, "\xff", "dev_1", "pebblers-dev_1.sock"},  // USER not UTF-8
      {"\xff.sock", "a-b", nullptr, "pebblers-a-b.sock"},  // PEBBLERS_SOCKET not UTF-8
      {nullptr, nullptr, nullptr, "pebblers-user.sock"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(socket_id_from(c.pebblers_socket, c.user, c.username), c.id) << c.id;
  }
}

TEST(SocketFolder, NeedsAnAbsoluteHome) {
  const char* message = "HOME is not set to an absolute path, so there is no folder for the socket";
  // The cast gives the braced list a single element type, which a bare nullptr among string
  // literals would not.
  for (const char* home : {static_cast<const char*>(nullptr), "", "home/u", "./u"}) {
    auto folder = socket_folder_from(home);
    ASSERT_FALSE(folder.ok());
    EXPECT_EQ(folder.error(), message);
  }
  EXPECT_EQ(*socket_folder_from("/home/u"), "/home/u/.pebblers");
  // A trailing slash on HOME must not produce a doubled one in the result.
  EXPECT_EQ(*socket_folder_from("/home/u/"), "/home/u/.pebblers");
}

TEST(SocketPath, UsesTheIdsLastComponent) {
  ::setenv("HOME", "/home/u", 1);
  // The id's own folder is ignored: only "my.sock" is kept and placed under HOME.
  EXPECT_EQ(*socket_path("/tmp/other/my.sock"), "/home/u/.pebblers/my.sock");
  EXPECT_EQ(*socket_path("pebblers-jo.sock"), "/home/u/.pebblers/pebblers-jo.sock");
  EXPECT_EQ(*socket_path("a/."), "/home/u/.pebblers/a");
  EXPECT_EQ(*socket_path("a//"), "/home/u/.pebblers/a");
  // None of these ends in a usable file name. "a/.." is refused, while "a/." above still resolves
  // to "a".
  for (const char* id : {"", "/", ".", "..", "a/..", "/x/.."}) {
    auto path = socket_path(id);
    ASSERT_FALSE(path.ok()) << id;
    EXPECT_EQ(path.error(), "socket id names no file") << id;
  }
  ::setenv("HOME", "relative", 1);
  EXPECT_EQ(socket_path("x.sock").error(),
            "HOME is not set to an absolute path, so there is no folder for the socket");
}

// On Linux sun_path has 108 bytes including the final null, so 107 characters is the longest path
// that fits. With a folder of 40 characters, a name of 67 fits and one of 68 does not.
TEST(ConnectSocket, PathLengthLimit) {
  TempHome home;
  ::setenv("HOME", home.path().c_str(), 1);
  std::string folder = (home.path() / ".pebblers").string() + "/";
  // The subtractions below are unsigned and would wrap to a huge length if the folder were longer
  // than the limit.
  ASSERT_LT(folder.size(), 100u);
  std::string fits(107 - folder.size(), 's');
  std::string too_long(108 - folder.size(), 's');
  auto a = connect_socket(fits);
  ASSERT_FALSE(a.ok());
  // The longest path gets as far as the connect and fails only because no such file exists; the
  // longer one is refused for its length.
  EXPECT_EQ(a.error(), "No such file or directory (os error 2)");
  auto b = connect_socket(too_long);
  ASSERT_FALSE(b.ok());
  EXPECT_EQ(b.error(), "the socket path is too long for a unix socket address");
}

TEST(ConnectSocket, FailsAtOnceWithoutAListener) {
  TempHome home;
  ::setenv("HOME", home.path().c_str(), 1);
  auto start = std::chrono::steady_clock::now();
  auto missing = connect_socket("nobody.sock");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");

  // A socket file nobody listens on any more is refused, not waited for.
  { TestListener gone(home.socket("stale.sock")); }
  // The listener is gone but its file is still there, so the error is a refusal (111) and not a
  // missing file (2).
  auto refused = connect_socket("stale.sock");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Connection refused (os error 111)");
  // Both would have taken the full time limit had they waited.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2 * kSocketTimeLimitMs));
}

TEST(ConnectSocket, FullBacklogFailsAtOnce) {
  TempHome home;
  ::setenv("HOME", home.path().c_str(), 1);
  TestListener listener(home.socket());
  // A second listen call on the same socket changes its backlog. With 0 the queue fills after very
  // few clients, as serve is not called in this test.
  ASSERT_EQ(::listen(listener.fd(), 0), 0);
  std::vector<UniqueFd> queued;
  Result<UniqueFd> last = make_error("");
  // The bound of 64 turns a backlog that never fills into a failed assertion instead of an endless
  // loop.
  for (int i = 0; i < 64; ++i) {
    last = connect_socket("test.sock");
    if (!last) break;
    queued.push_back(std::move(*last));
  }
  ASSERT_FALSE(last.ok()) << "the backlog never filled";
  auto start = std::chrono::steady_clock::now();
  auto again = connect_socket("test.sock");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kSocketTimeLimitMs));
  ASSERT_FALSE(again.ok());
  // On Linux a non-blocking connect to a Unix socket with a full queue gives EAGAIN (11), where a
  // blocking one would wait for room.
  EXPECT_EQ(again.error(), "Resource temporarily unavailable (os error 11)");
}

TEST(ConnectSocket, ConnectsBlockingAndSendsAWholeLine) {
  TempHome home;
  ::setenv("HOME", home.path().c_str(), 1);
  TestListener listener(home.socket());
  listener.serve();
  std::string line(300'000, 'x');  // more than a socket buffer holds
  line.push_back('\n');
  {
    auto fd = connect_socket("test.sock");
    ASSERT_TRUE(fd.ok()) << fd.error();
    // The descriptor is handed over in blocking mode, and close-on-exec keeps it from leaking into
    // programs started later.
    EXPECT_EQ(::fcntl(fd->get(), F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(::fcntl(fd->get(), F_GETFD) & FD_CLOEXEC, 0);
    // The listener runs in this same process, so the peer's user id has to equal our own.
    EXPECT_EQ(peer_uid(fd->get()), ::geteuid());
    auto sent = send_all(fd->get(), line);
    EXPECT_TRUE(sent.ok()) << sent.error();
  }
  // The scope above closed the client's descriptor, so the listener has an end of stream to reach
  // by now.
  auto seen = listener.seen();
  EXPECT_EQ(seen.line, line);
}

// Nobody reads from pair[1], so the 8 MiB send stalls once the buffers are full. The pair comes
// straight from socketpair with no timeout set on it, which means the limit has to come from
// send_all itself.
TEST(SendAll, ReportsAPeerThatWillNotRead) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  std::string big(8 << 20, 'x');  // never fits: the send time limit ends it
  auto start = std::chrono::steady_clock::now();
  auto sent = send_all(pair[0], big);
  EXPECT_FALSE(sent.ok());
  EXPECT_EQ(sent.error(), "Resource temporarily unavailable (os error 11)");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  ::close(pair[1]);
  auto broken = send_all(pair[0], "x\n");  // no SIGPIPE: an ordinary error
  EXPECT_FALSE(broken.ok());
  EXPECT_EQ(broken.error(), "Broken pipe (os error 32)");
  ::close(pair[0]);
}

}  // namespace
}  // namespace pebbbblers
