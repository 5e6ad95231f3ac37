/*
 * Opens the hook listener against a throwaway home folder and checks its log line, its files and
 * its refusals. `SetUp` points HOME and PEBBLERS_SOCKET at that folder, and `open_logged` returns
 * what was written to stderr while opening. Each refusal leaves the optional empty and gives its
 * reason in the log. Some tests first put a socket, a symlink or a foreign folder in the way.
 */
#include "app/intake/listener.hpp"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace pebbbblers {
namespace {

namespace fs = std::filesystem;

// A socket bound at `path`, or -1.
int bound_socket(const fs::path& path) {
  // The path must be shorter than `sun_path`, 108 bytes on Linux; the one used here takes 46. The
  // zeroed address supplies the terminator.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string p = path.string();
  std::memcpy(addr.sun_path, p.data(), p.size());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

class Listener : public ::testing::Test {
 protected:
  void SetUp() override {
    // `mkdtemp` writes the chosen name over the X's, so this must be a writable array.
    char tmpl[] = "/tmp/pebbbblers-listen-XXXXXX";
    home_ = mkdtemp(tmpl);
    setenv("HOME", home_.c_str(), 1);
    setenv("PEBBLERS_SOCKET", "t.sock", 1);
    folder_ = home_ / ".pebblers";
  }
  void TearDown() override {
    // With an error code, a failed cleanup does not throw out of the teardown.
    std::error_code ec;
    fs::remove_all(home_, ec);
  }
  std::string open_logged(std::optional<HookListener>& out) {
    testing::internal::CaptureStderr();
    out = open_hook_listener();
    return testing::internal::GetCapturedStderr();
  }

  fs::path home_, folder_;
};

TEST_F(Listener, BindsInAPrivateFolderAndRemovesItsSocketWhenClosed) {
  fs::create_directories(folder_);
  // Starts wider than 0700 to show that an existing folder is tightened, not just a new one.
  fs::permissions(folder_, fs::perms(0755));
  std::optional<HookListener> l;
  EXPECT_EQ(open_logged(l), "[pebblers] listening on t.sock\n");
  ASSERT_TRUE(l.has_value());
  EXPECT_EQ(fs::status(folder_).permissions() & fs::perms::all, fs::perms(0700));
  EXPECT_TRUE(fs::is_socket(folder_ / "t.sock"));
  EXPECT_TRUE(fs::exists(folder_ / "t.sock.lock"));
  l.reset();
  EXPECT_FALSE(fs::exists(folder_ / "t.sock"));
  // Closing removes the socket but leaves the lock file in place.
  EXPECT_TRUE(fs::exists(folder_ / "t.sock.lock"));
}

TEST_F(Listener, SecondInstanceIsRefusedAndLeavesTheFirstSocketAlone) {
  std::optional<HookListener> first, second;
  open_logged(first);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(open_logged(second), "[pebblers] cannot listen on t.sock: another Pebblers instance is listening\n");
  EXPECT_FALSE(second.has_value());
  EXPECT_TRUE(fs::is_socket(folder_ / "t.sock"));
}

TEST_F(Listener, StaleSocketFileIsReplaced) {
  // Closing a Unix socket does not delete its file, so the path is still taken when the listener
  // opens.
  fs::create_directories(folder_);
  {
    // A socket bound and closed without removing its file.
    int fd = bound_socket(folder_ / "t.sock");
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  std::optional<HookListener> l;
  EXPECT_EQ(open_logged(l), "[pebblers] listening on t.sock\n");
  EXPECT_TRUE(l.has_value());
}

// This socket has no lock file beside it, so only connecting to it can reveal the other listener.
// The backlog lets that connection succeed though nobody calls `accept`.
TEST_F(Listener, UnlockedListenerAtThePathIsFoundByTheProbe) {
  fs::create_directories(folder_);
  int fd = bound_socket(folder_ / "t.sock");
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  std::optional<HookListener> l;
  EXPECT_EQ(open_logged(l), "[pebblers] cannot listen on t.sock: another Pebblers instance is listening\n");
  ::close(fd);
}

TEST_F(Listener, UnsafeFoldersAndBadIdsAreRefusedWithTheirReasons) {
  fs::path real = home_ / "real";
  fs::create_directories(real);
  fs::create_directory_symlink(real, folder_);
  std::optional<HookListener> l;
  EXPECT_EQ(open_logged(l), "[pebblers] cannot listen on t.sock: " + folder_.string() + " is not a plain folder\n");
  // Removes the link and not its target, so the successful open below has to create the folder
  // itself.
  fs::remove(folder_);

  setenv("PEBBLERS_SOCKET", "/elsewhere/..", 1);
  EXPECT_EQ(open_logged(l), "[pebblers] cannot listen on /elsewhere/..: socket id names no file\n");

  setenv("PEBBLERS_SOCKET", "/tmp/other/custom.sock", 1);
  EXPECT_EQ(open_logged(l), "[pebblers] listening on /tmp/other/custom.sock\n");
  // An id with a full path still gets its lock in the home folder, under its last component.
  EXPECT_TRUE(fs::exists(folder_ / "custom.sock.lock"));
  l.reset();

  // PEBBLERS_SOCKET keeps its last value, which is why the message names custom.sock.
  setenv("HOME", "relative/home", 1);
  EXPECT_EQ(open_logged(l),
            "[pebblers] cannot listen on /tmp/other/custom.sock: HOME is not set to an absolute path, so there is no "
            "folder for the socket\n");
}

TEST_F(Listener, FolderOfAnotherUserIsRefused) {
  // Only root can hand a folder to another user id.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the folder away";
  fs::create_directories(folder_);
  ASSERT_EQ(::chown(folder_.c_str(), 12345, 12345), 0);
  std::optional<HookListener> l;
  EXPECT_EQ(open_logged(l), "[pebblers] cannot listen on t.sock: " + folder_.string() + " belongs to another user\n");
}

}  // namespace
}  // namespace pebbbblers
