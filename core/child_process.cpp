#include "core/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <string_view>
#include <system_error>
#include <thread>

#include "core/fd.hpp"

extern char** environ;

namespace pebbbblers {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPoll = std::chrono::milliseconds(20);
// How long a killed child is waited for before a background thread takes over.
constexpr auto kReapGrace = std::chrono::milliseconds(200);

std::string error_text(int errnum) {
  return std::generic_category().message(errnum) + " (os error " + std::to_string(errnum) + ")";
}

ChildFailure failure(ChildFailure::Kind kind, int errnum) { return ChildFailure{kind, errnum, error_text(errnum)}; }

bool holds_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

std::string_view env_name(std::string_view entry) { return entry.substr(0, entry.find('=')); }

std::vector<std::string> child_environment(const std::vector<EnvChange>& changes) {
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    bool changed = false;
    for (const auto& c : changes) changed = changed || env_name(entry) == c.name;
    if (!changed) out.emplace_back(entry);
  }
  // The last change of a name decides.
  for (std::size_t i = 0; i < changes.size(); ++i) {
    const auto& c = changes[i];
    bool later = false;
    for (std::size_t j = i + 1; j < changes.size(); ++j) later = later || changes[j].name == c.name;
    if (!later && c.value) out.push_back(c.name + "=" + *c.value);
  }
  return out;
}

struct Streamed {
  std::string bytes;
  bool truncated = false;
  bool failed = false;
};

// One detached thread per piped stream; it owns the read end and ends when
// the last writer closes it, even long after the run has given up on it.
void pipe_reader(UniqueFd fd, std::size_t cap, std::promise<Streamed> sink) {
  Streamed got;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      got.failed = true;
      break;
    }
    std::size_t room = cap > got.bytes.size() ? cap - got.bytes.size() : 0;
    std::size_t keep = static_cast<std::size_t>(n) < room ? static_cast<std::size_t>(n) : room;
    got.bytes.append(buf, keep);
    if (keep < static_cast<std::size_t>(n)) got.truncated = true;
  }
  fd.reset();
  sink.set_value(std::move(got));
}

// Kills the child's whole group and reaps the child: at once when it goes
// within a short grace, otherwise on a detached thread. The child is still
// unreaped here, so its pid, and with it the group's id, cannot have been
// handed to another process.
void kill_and_reap(pid_t pid) {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  auto until = Clock::now() + kReapGrace;
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR)) return;
    if (Clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  try {
    std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // Without a thread the zombie stays until the app exits; nothing else is lost.
  }
}

// Reaps a child already known to have exited.
void reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// Waits up to `span` for the child to exit. With a process descriptor the
// wait ends as soon as it does, so a quick child is not held for a whole
// poll; without one (an old kernel) it is a plain sleep.
void pause_for_exit(const UniqueFd& pidfd, Clock::duration span) {
  if (pidfd) {
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(span).count();
    pollfd p{pidfd.get(), POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(ms));
    return;
  }
  std::this_thread::sleep_for(span);
}

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

Expected<Pipe, int> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

class SpawnSetup {
 public:
  SpawnSetup() {
    ::posix_spawn_file_actions_init(&actions_);
    ::posix_spawnattr_init(&attr_);
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  posix_spawn_file_actions_t* actions() { return &actions_; }
  posix_spawnattr_t* attr() { return &attr_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

// Wires one output stream: onto the pipe's write end or onto /dev/null.
int wire_stream(SpawnSetup& setup, ChildStream mode, const Pipe* pipe, int target) {
  if (mode == ChildStream::Pipe) return ::posix_spawn_file_actions_adddup2(setup.actions(), pipe->write.get(), target);
  return ::posix_spawn_file_actions_addopen(setup.actions(), target, "/dev/null", O_WRONLY, 0);
}

}  // namespace

Expected<ChildOutput, ChildFailure> run_child(const ChildCommand& command) {
  bool bad = command.program.empty() || holds_nul(command.program) ||
             (command.working_dir && holds_nul(*command.working_dir));
  for (const auto& a : command.args) bad = bad || holds_nul(a);
  for (const auto& e : command.env) {
    bad = bad || e.name.empty() || holds_nul(e.name) || e.name.find('=') != std::string::npos ||
          (e.value && holds_nul(*e.value));
  }
  if (bad) return failure(ChildFailure::Kind::Start, command.program.empty() ? ENOENT : EINVAL);

  std::optional<Pipe> out_pipe, err_pipe;
  if (command.out == ChildStream::Pipe) {
    auto p = make_pipe();
    if (!p) return failure(ChildFailure::Kind::Start, p.error());
    out_pipe = std::move(*p);
  }
  if (command.err == ChildStream::Pipe) {
    auto p = make_pipe();
    if (!p) return failure(ChildFailure::Kind::Start, p.error());
    err_pipe = std::move(*p);
  }

  SpawnSetup setup;
  int rc = ::posix_spawn_file_actions_addopen(setup.actions(), 0, "/dev/null", O_RDONLY, 0);
  if (rc == 0) rc = wire_stream(setup, command.out, out_pipe ? &*out_pipe : nullptr, 1);
  if (rc == 0) rc = wire_stream(setup, command.err, err_pipe ? &*err_pipe : nullptr, 2);
  if (rc == 0) rc = ::posix_spawn_file_actions_addclosefrom_np(setup.actions(), 3);
  if (rc == 0 && command.working_dir) {
    rc = ::posix_spawn_file_actions_addchdir_np(setup.actions(), command.working_dir->c_str());
  }
  sigset_t defaults, empty;
  sigfillset(&defaults);
  sigdelset(&defaults, SIGKILL);
  sigdelset(&defaults, SIGSTOP);
  sigemptyset(&empty);
  if (rc == 0) rc = ::posix_spawnattr_setsigdefault(setup.attr(), &defaults);
  if (rc == 0) rc = ::posix_spawnattr_setsigmask(setup.attr(), &empty);
  if (rc == 0) rc = ::posix_spawnattr_setpgroup(setup.attr(), 0);
  if (rc == 0) {
    rc = ::posix_spawnattr_setflags(setup.attr(),
                                    POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  }
  if (rc != 0) return failure(ChildFailure::Kind::Start, rc);

  std::vector<std::string> env = child_environment(command.env);
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_store;
  argv_store.reserve(command.args.size() + 1);
  argv_store.push_back(command.program);
  for (const auto& a : command.args) argv_store.push_back(a);
  std::vector<char*> argv;
  for (auto& a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  // posix_spawnp searches the app's PATH, never the child's changed one.
  rc = ::posix_spawnp(&pid, command.program.c_str(), setup.actions(), setup.attr(), argv.data(), envp.data());
  if (rc != 0) return failure(ChildFailure::Kind::Start, rc);
  const auto start = Clock::now();
  const auto deadline = start + command.deadline;
  UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));

  // The child holds the write ends now; ours must go so the readers see the end.
  if (out_pipe) out_pipe->write.reset();
  if (err_pipe) err_pipe->write.reset();

  std::optional<std::future<Streamed>> out_future, err_future;
  try {
    if (out_pipe) {
      std::promise<Streamed> p;
      out_future = p.get_future();
      std::thread(pipe_reader, std::move(out_pipe->read), command.out_cap, std::move(p)).detach();
    }
    if (err_pipe) {
      std::promise<Streamed> p;
      err_future = p.get_future();
      std::thread(pipe_reader, std::move(err_pipe->read), command.err_cap, std::move(p)).detach();
    }
  } catch (...) {
    kill_and_reap(pid);
    throw;
  }

  // Exit is seen without reaping (WNOWAIT): the zombie keeps the group's id
  // reserved until whatever the child left behind in it has been killed.
  siginfo_t info{};
  for (;;) {
    info = siginfo_t{};
    int r = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    if (r == 0 && info.si_pid == pid) break;
    if (r < 0 && errno != EINTR) {
      int e = errno;
      kill_and_reap(pid);
      return failure(ChildFailure::Kind::Poll, e);
    }
    auto now = Clock::now();
    if (now >= deadline) {
      kill_and_reap(pid);
      return ChildFailure{ChildFailure::Kind::TimedOut, 0, {}};
    }
    auto left = deadline - now;
    pause_for_exit(pidfd, left < kPoll ? left : Clock::duration(kPoll));
  }

  ChildOutput result;
  result.exited = info.si_code == CLD_EXITED;
  result.code = info.si_status;
  bool want = command.output_wait == OutputWait::Always || result.success();
  bool left_behind = false;
  auto collect = [&](std::optional<std::future<Streamed>>& f, std::string& bytes, bool& truncated,
                     bool& incomplete) {
    if (!f || !want) return;
    if (f->wait_until(deadline) != std::future_status::ready) {
      incomplete = true;
      left_behind = true;
      return;
    }
    Streamed got = f->get();
    bytes = std::move(got.bytes);
    truncated = got.truncated;
    result.read_failed = result.read_failed || got.failed;
  };
  collect(out_future, result.out, result.out_truncated, result.out_incomplete);
  collect(err_future, result.err, result.err_truncated, result.err_incomplete);
  // What the child left behind in its group still holds a pipe: it goes now.
  if (left_behind) ::kill(-pid, SIGKILL);
  reap(pid);
  return result;
}

}  // namespace pebbbblers
