#pragma once
// Helpers for tests that run the real executable in a client mode against a
// listener made by the test on a temporary HOME.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace pebbbblers::testing {

struct RunResult {
  std::string out;
  std::string err;
  int status = -1;  // exit status, or -1 when it did not exit normally
};

struct RunOptions {
  bool close_stdin = false;   // start with fd 0 closed
  bool close_stdout = false;  // start with fd 1 closed
};

// Runs `exe` with `args` and exactly `env`, feeding `input` on standard
// input while collecting both outputs; kills it after a generous limit.
inline RunResult run_program(const std::string& exe, const std::vector<std::string>& args,
                             const std::vector<std::string>& env, std::string_view input,
                             RunOptions options = {}) {
  ::signal(SIGPIPE, SIG_IGN);
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return {};
  std::vector<std::string> argv_s = {exe};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv, envp;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_s = env;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    if (options.close_stdin) ::close(0);
    if (options.close_stdout) ::close(1);
    ::execve(exe.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  ::fcntl(in[1], F_SETFL, O_NONBLOCK);
  RunResult result;
  std::size_t sent = 0;
  int in_fd = in[1];
  if (input.empty()) {
    ::close(in_fd);
    in_fd = -1;
  }
  bool out_open = true, err_open = true;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (out_open || err_open) {
    pollfd fds[3] = {{out_open ? out[0] : -1, POLLIN, 0}, {err_open ? err[0] : -1, POLLIN, 0}, {in_fd, POLLOUT, 0}};
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ADD_FAILURE() << "the program did not finish";
      break;
    }
    if (::poll(fds, 3, 1000) < 0) continue;
    char buf[65536];
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? result.out : result.err).append(buf, static_cast<std::size_t>(n));
      } else {
        (i == 0 ? out_open : err_open) = false;
      }
    }
    if (in_fd >= 0 && fds[2].revents != 0) {
      ssize_t n = ::write(in_fd, input.data() + sent, input.size() - sent);
      if (n > 0) sent += static_cast<std::size_t>(n);
      if (n < 0 || sent == input.size()) {
        ::close(in_fd);
        in_fd = -1;
      }
    }
  }
  if (in_fd >= 0) ::close(in_fd);
  ::close(out[0]);
  ::close(err[0]);
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  return result;
}

// A temporary folder used as HOME; removed at the end of the test.
class TempHome {
 public:
  TempHome() {
    char tmpl[] = "/tmp/pebbbblers-home-XXXXXX";
    path_ = ::mkdtemp(tmpl);
    std::filesystem::create_directories(path_ / ".pebblers");
  }
  ~TempHome() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::string socket(std::string_view id = "test.sock") const { return (path_ / ".pebblers" / id).string(); }

 private:
  std::filesystem::path path_;
};

// What a listener saw on one connection.
struct Seen {
  bool accepted = false;
  std::string line;    // up to and including the first newline, or all until EOF
  bool ended = false;  // the client closed its side
  std::string after;   // what the client wrote after the reply, until it closed
};

// A listening socket that serves connections one at a time on a thread.
class TestListener {
 public:
  explicit TestListener(const std::string& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
    EXPECT_EQ(::listen(fd_, 16), 0);
  }
  ~TestListener() {
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }

  // Serves the next connection: reads its first line, then writes `reply`
  // (when given) and closes; without a reply it also waits for the client
  // to close first.
  void serve(std::optional<std::string> reply = std::nullopt) {
    thread_ = std::thread([this, reply] {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 30000) != 1) return;
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      seen_.accepted = true;
      timeval limit{30, 0};
      ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      char buf[65536];
      while (seen_.line.empty() || seen_.line.back() != '\n') {
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) {
          seen_.ended = n == 0;
          break;
        }
        seen_.line.append(buf, static_cast<std::size_t>(n));
      }
      if (reply) {
        std::size_t off = 0;
        while (off < reply->size()) {
          ssize_t n = ::send(c, reply->data() + off, reply->size() - off, MSG_NOSIGNAL);
          if (n <= 0) break;
          off += static_cast<std::size_t>(n);
        }
        ::shutdown(c, SHUT_WR);  // the client may read to end of file
        while (true) {
          ssize_t n = ::recv(c, buf, sizeof buf, 0);
          if (n <= 0) break;
          seen_.after.append(buf, static_cast<std::size_t>(n));
        }
      } else if (!seen_.ended) {
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        seen_.ended = n == 0;
      }
      ::close(c);
    });
  }

  Seen seen() {
    if (thread_.joinable()) thread_.join();
    return seen_;
  }

  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  std::thread thread_;
  Seen seen_;
};

}  // namespace pebbbblers::testing
