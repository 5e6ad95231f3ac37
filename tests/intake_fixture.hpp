#pragma once
// A live hook intake on a temporary HOME: the real listener, the socket
// server thread and the line handler over shared states, reached by raw
// socket clients or by real `pebbbblers hook` processes.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/intake/answers.hpp"
#include "app/intake/start.hpp"
#include "app/setups/broadcaster.hpp"
#include "ipc/socket.hpp"

namespace pebbbblers::testing_support {

using namespace std::chrono_literals;

inline constexpr const char* kSocketId = "t.sock";

// Waits for a condition with a generous limit; a wait, never a timing check.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 30s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return pred();
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// Remembers, per session, each bubble text it showed, in broadcast order.
struct BubbleLog : Broadcaster {
  std::mutex m;
  size_t count = 0;
  std::map<std::string, std::vector<std::string>> bubbles;

  void broadcast_snapshot(std::vector<SessionView> entries) override {
    std::lock_guard<std::mutex> g(m);
    ++count;
    for (const auto& entry : entries) {
      auto& seen = bubbles[entry.session_id];
      std::string text = entry.bubble.value_or(std::string());
      if (seen.empty() || seen.back() != text) seen.push_back(std::move(text));
    }
  }
  Result<void> emit_to_all(std::string_view, const nlohmann::ordered_json&) override { return {}; }

  size_t broadcasts() {
    std::lock_guard<std::mutex> g(m);
    return count;
  }
  std::vector<std::string> shown(const std::string& session_id) {
    std::lock_guard<std::mutex> g(m);
    auto it = bubbles.find(session_id);
    return it == bubbles.end() ? std::vector<std::string>() : it->second;
  }
};

class LiveIntake {
 public:
  LiveIntake() {
    char tmpl[] = "/tmp/pebbbblers-intake-XXXXXX";
    home_ = ::mkdtemp(tmpl);
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("PEBBLERS_SOCKET", kSocketId, 1);
    // The readings receiver stays in the state, never waiting: every offer is
    // a busy worker's, as in the app.
    app_ = make_app_state(log_, make_registry(home_.string(), std::nullopt));
    auto started = start_hook_intake(app_, open_hook_listener());
    EXPECT_TRUE(started.ok() && *started) << (started.ok() ? "no listener" : started.error());
  }
  ~LiveIntake() {
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }
  LiveIntake(const LiveIntake&) = delete;
  LiveIntake& operator=(const LiveIntake&) = delete;

  std::string home() const { return home_.string(); }
  std::string config_dir() const { return home() + "/.claude"; }
  Guarded<Sessions>& sessions() { return app_->sessions; }
  WaitingHooks& waiting() { return app_->waiting; }
  BubbleLog& log() { return *log_; }
  AppState& answers() { return *app_; }

  size_t held() { return waiting().lock()->size(); }
  bool has_session(const std::string& id) { return sessions().lock()->sessions.count(id) != 0; }

  // Waits until every line accepted before this call has been handled: lines
  // are handled in accept order, and a line that changes nothing has its
  // connection closed once it is done.
  bool settle() {
    auto fd = connect_socket(kSocketId);
    if (!fd.ok()) return false;
    const std::string marker = line({{"session_id", "nobody"}, {"hook_event_name", "SessionEnd"}});
    timeval tv{30, 0};
    ::setsockopt(fd->get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string_view text = marker;
    while (!text.empty()) {
      ssize_t n = ::send(fd->get(), text.data(), text.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      text.remove_prefix(static_cast<size_t>(n));
    }
    char c;
    return ::recv(fd->get(), &c, 1, 0) == 0;
  }

  // {"v":1,...} around an event, as a raw client sends it.
  std::string line(const nlohmann::ordered_json& event, std::uint64_t at = 1000) const {
    nlohmann::ordered_json envelope = {{"v", 1}, {"configDir", config_dir()}, {"receivedAtMs", at}, {"event", event}};
    return envelope.dump() + "\n";
  }

 private:
  std::filesystem::path home_;
  std::shared_ptr<BubbleLog> log_ = std::make_shared<BubbleLog>();
  SharedAppState app_;
};

// A raw client connected the way the hook client connects.
inline UniqueFd connect_client() {
  auto fd = connect_socket(kSocketId);
  EXPECT_TRUE(fd.ok()) << (fd.ok() ? "" : fd.error());
  return fd.ok() ? std::move(*fd) : UniqueFd();
}

// False once the other end has gone.
inline bool send_text(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// True when the server has closed its end (read without waiting).
inline bool closed_by_server(int fd) {
  char c;
  return ::recv(fd, &c, 1, MSG_DONTWAIT) == 0;
}

// One `pebbbblers hook` process with the event on standard input.
class HookProcess {
 public:
  HookProcess(const std::string& home, const std::string& event_text, std::vector<std::string> extra_env = {},
              std::vector<std::string> args = {}) {
    ::signal(SIGPIPE, SIG_IGN);
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "no pipes";
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> env = {"HOME=" + home, std::string("PEBBLERS_SOCKET=") + kSocketId, "USER=tester",
                                    "PATH=/usr/bin:/bin"};
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string exe = PEBBBBLERS_EXE, mode = "hook";
    std::vector<char*> argv = {exe.data(), mode.data()};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int rc = ::posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    out_.reset(out[0]);
    if (rc != 0) {
      ::close(in[1]);
      pid_ = -1;
      ADD_FAILURE() << "cannot start " << exe;
      return;
    }
    // Events are far below a pipe's buffer, so this never waits on the child.
    std::string_view text = event_text;
    while (!text.empty()) {
      ssize_t n = ::write(in[1], text.data(), text.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      text.remove_prefix(static_cast<size_t>(n));
    }
    ::close(in[1]);
  }
  HookProcess(HookProcess&& other) noexcept : pid_(std::exchange(other.pid_, -1)), out_(std::move(other.out_)) {}
  HookProcess& operator=(HookProcess&&) = delete;
  ~HookProcess() {
    if (pid_ > 0) kill();
  }

  struct Ended {
    std::string out;
    int status = -1;  // exit status, -1 when it did not exit normally
  };

  // True once the hook has written its answer or closed its output (reads nothing).
  bool answered() const {
    pollfd p{out_.get(), POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
  }

  // Standard output to its end, then the exit status.
  Ended finish(std::chrono::seconds limit = 60s) {
    Ended ended;
    auto deadline = std::chrono::steady_clock::now() + limit;
    char buf[4096];
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        ADD_FAILURE() << "the hook did not finish";
        kill();
        return ended;
      }
      pollfd p{out_.get(), POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      ssize_t n = ::read(out_.get(), buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      ended.out.append(buf, static_cast<size_t>(n));
    }
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    ended.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return ended;
  }

  // Killed and reaped: its sockets are closed once this returns.
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }

  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  UniqueFd out_;
};

}  // namespace pebbbblers::testing_support
