// The app's worker threads when the system refuses a new thread: each start
// reports "failed to spawn thread …" for the start-up to log, instead of
// ending the process with no word. The refusal is a seccomp filter in a
// child process, so it holds for root too.
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <functional>
#include <string>

#include "app/recovery.hpp"
#include "app/setups/watcher.hpp"
#include "app/state.hpp"
#include "app/tick.hpp"

namespace pebbbblers {
namespace {

// From here on this process gets EAGAIN for every new thread or process.
bool refuse_new_threads() {
  struct sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone3, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EAGAIN & SECCOMP_RET_DATA)),
  };
  struct sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

constexpr int kNoFilter = 3;
constexpr const char* kNoFilterText = "this system takes no seccomp filter";

// What `start` answered in a child that may start no thread: its error
// text, "" for success, or how the child ended when it did not answer.
std::string start_refused(const std::function<Result<void>()>& start) {
  int out[2];
  if (::pipe(out) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(out[0]);
    if (!refuse_new_threads()) ::_exit(kNoFilter);
    Result<void> started = start();
    const std::string text = started.ok() ? "" : started.error();
    [[maybe_unused]] ssize_t n = ::write(out[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(out[1]);
  std::string text;
  char buf[256];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (WIFSIGNALED(status)) return "ended by signal " + std::to_string(WTERMSIG(status));
  if (WEXITSTATUS(status) == kNoFilter) return kNoFilterText;
  if (WEXITSTATUS(status) != 0) return "exit status " + std::to_string(WEXITSTATUS(status));
  return text;
}

TEST(ThreadStarts, ARefusedThreadIsReportedNotFatal) {
  struct Case {
    const char* name;
    std::function<Result<void>(SharedAppState)> start;
  };
  const Case cases[] = {
      {"settings watcher", start_settings_watcher},
      {"tick", start_tick},
      {"recovery", start_recovery},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string answer = start_refused([&] { return c.start(make_app_state()); });
    if (answer == kNoFilterText) GTEST_SKIP() << answer;
    EXPECT_EQ(answer.rfind("failed to spawn thread: ", 0), 0u) << answer;
  }
}

}  // namespace
}  // namespace pebbbblers
