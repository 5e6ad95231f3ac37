/*
 * Runs real children, mostly /bin/sh scripts, through run_child() and checks their output, exit,
 * deadline and surroundings. sh() builds the command, and run_ok() unwraps the result for tests in
 * which the run must not fail. Scripts that leave a process behind write its id to a file, so that
 * a test can look it up in /proc, which ties the tests to Linux. no_children() looks at the whole
 * test process, so no other child may exist when it is called.
 */
#include "core/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>

#include "tests/setups_fixture.hpp"

using namespace pebbbblers;
using namespace std::chrono_literals;
using setups_test::read_text;
using setups_test::TempFolder;

namespace {

ChildCommand sh(std::string script) {
  ChildCommand c;
  c.program = "/bin/sh";
  c.args = {"-c", std::move(script)};
  return c;
}

// A child that exits with an error code is still a result; a failed start or a timeout is what
// fails here. The empty ChildOutput lets the test go on to its other checks.
ChildOutput run_ok(const ChildCommand& c) {
  auto r = run_child(c);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message);
  return r.ok() ? *r : ChildOutput{};
}

// Running, not dead or a zombie waiting for whoever adopted it.
bool alive(pid_t pid) {
  std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  // The state letter follows the program name, which stands in brackets and may itself hold spaces
  // or brackets, so the last closing one is searched. In "12 (sh) S" the letter is two characters
  // after it.
  auto close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return false;
  char state = stat[close + 2];
  return state != 'Z' && state != 'X';
}

// True once the process has died.
bool gone_soon(pid_t pid) {
  // A kill takes effect a little later, and a grandchild cannot be waited for from here, so this
  // polls for about 5 seconds (500 times 10 ms) before giving up.
  for (int i = 0; i < 500 && alive(pid); ++i) std::this_thread::sleep_for(10ms);
  return !alive(pid);
}

// No child of ours is left, running or as a zombie (it is not reaped here).
bool no_children() {
  siginfo_t info{};
  // ECHILD means there is no child at all. With WNOHANG a child still running gives 0 instead, and
  // WNOWAIT leaves a finished one to be reaped.
  return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 && errno == ECHILD;
}

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

TEST(ChildProcess, QuietSuccessAndExitCodes) {
  auto out = run_ok(sh("exit 0"));
  EXPECT_TRUE(out.success());
  EXPECT_EQ(out.out, "");
  EXPECT_EQ(out.err, "");

  out = run_ok(sh("printf 'a b\\n'; printf oops >&2; exit 7"));
  EXPECT_TRUE(out.exited);
  EXPECT_EQ(out.code, 7);
  EXPECT_EQ(out.out, "a b\n");
  EXPECT_EQ(out.err, "oops");

  out = run_ok(sh("kill -TERM $$"));
  EXPECT_FALSE(out.exited);
  EXPECT_EQ(out.code, SIGTERM);
  EXPECT_FALSE(out.success());
  // Every run reaps its child before it returns.
  EXPECT_TRUE(no_children());
}

TEST(ChildProcess, OutputLargerThanAPipeIsReadWhileTheChildRuns) {
  // 1 MiB on each stream: a child writing into unread pipes would block forever.
  auto out = run_ok(sh("head -c 1048576 /dev/zero; head -c 1048576 /dev/zero >&2; exit 1"));
  EXPECT_EQ(out.code, 1);
  EXPECT_EQ(out.out.size(), 1048576u);
  EXPECT_EQ(out.err.size(), 1048576u);
  EXPECT_FALSE(out.out_truncated);
}

TEST(ChildProcess, CapsKeepTheFirstBytesAndStillDrainTheRest) {
  auto c = sh("head -c 200000 /dev/zero | tr '\\0' x; echo done >&2");
  c.out_cap = 1000;
  auto out = run_ok(c);
  EXPECT_TRUE(out.success());
  EXPECT_EQ(out.out, std::string(1000, 'x'));
  EXPECT_TRUE(out.out_truncated);
  // The shell writes "done" only after the pipeline has ended, so this shows the child ran on to
  // its end after the cap was reached.
  EXPECT_EQ(out.err, "done\n");
}

TEST(ChildProcess, DiscardedStreamsGoToTheNullDevice) {
  // Descriptor 3 keeps the original output, because >&2 points readlink's own output at the stream
  // that is read.
  auto c = sh("exec 3>&1; readlink /proc/self/fd/3 >&2");
  c.out = ChildStream::Discard;
  auto out = run_ok(c);
  EXPECT_EQ(out.out, "");
  EXPECT_EQ(out.err, "/dev/null\n");

  c = sh("readlink /proc/self/fd/2");
  c.err = ChildStream::Discard;
  out = run_ok(c);
  EXPECT_EQ(out.out, "/dev/null\n");
  EXPECT_EQ(out.err, "");
}

TEST(ChildProcess, StartFailuresCarryTheSystemText) {
  ChildCommand missing;
  missing.program = "/nonexistent/program";
  auto r = run_child(missing);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, ChildFailure::Kind::Start);
  EXPECT_EQ(r.error().message, "No such file or directory (os error 2)");

  ChildCommand not_on_path;
  not_on_path.program = "pebbbblers-no-such-program";
  EXPECT_FALSE(run_child(not_on_path).ok());

  // A NUL would silently shorten the argument; it is refused instead.
  auto nul = sh(std::string("echo a\0b", 8));
  r = run_child(nul);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().errnum, EINVAL);

  auto bad_dir = sh("pwd");
  bad_dir.working_dir = "/nonexistent/folder";
  r = run_child(bad_dir);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().errnum, ENOENT);
  EXPECT_TRUE(no_children());
}

TEST(ChildProcess, ChildSharesNothingWithTheApp) {
  // A descriptor the app left inheritable, an ignored and a blocked signal.
  int leaked = ::open("/dev/null", O_RDONLY);
  // Numbers 0 to 2 are the child's own standard streams, so a leaked descriptor there could not be
  // told from them.
  ASSERT_GE(leaked, 3);
  struct sigaction old_pipe{};
  struct sigaction ignore{};
  // An ignored signal stays ignored across exec, and the blocked mask is inherited too, so the
  // child starts with defaults only if both are reset for it.
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &old_pipe);
  sigset_t block, old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  ::pthread_sigmask(SIG_BLOCK, &block, &old_mask);

  auto out = run_ok(sh("readlink /proc/$$/fd/0; test -e /proc/$$/fd/" + std::to_string(leaked) +
                       " && echo leaked; grep -E '^Sig(Ign|Blk)' /proc/self/status; "
                       "echo $$; cut -d' ' -f5 /proc/$$/stat"));

  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::sigaction(SIGPIPE, &old_pipe, nullptr);
  ::close(leaked);

  // glibc's spawn leaves its own two internal signals (32, 33) ignored and
  // glibc programs take them back at start; every standard signal is default.
  std::istringstream lines(out.out);
  std::string fd0, blocked, ignored, pid, group, extra;
  std::getline(lines, fd0);
  std::getline(lines, blocked);
  std::getline(lines, ignored);
  std::getline(lines, pid);
  std::getline(lines, group);
  EXPECT_FALSE(std::getline(lines, extra)) << out.out;
  EXPECT_EQ(fd0, "/dev/null");
  EXPECT_EQ(blocked, "SigBlk:\t0000000000000000");
  ASSERT_EQ(ignored.rfind("SigIgn:\t", 0), 0u) << out.out;
  // The mask keeps bits 0 to 30, which stand for signals 1 to 31; SIGPIPE, signal 13, is bit 12.
  EXPECT_EQ(std::stoull(ignored.substr(8), nullptr, 16) & 0x7FFFFFFFull, 0u) << ignored;
  // The shell leads its own process group.
  EXPECT_FALSE(pid.empty());
  EXPECT_EQ(group, pid);
}

TEST(ChildProcess, EnvironmentChangesAndWorkingFolder) {
  TempFolder dir;
  ::setenv("PEBBBBLERS_CHILD_KEEP", "kept", 1);
  ::setenv("PEBBBBLERS_CHILD_DROP", "dropped", 1);
  auto c = sh("pwd; env | grep '^PEBBBBLERS_CHILD_' | sort");
  c.working_dir = dir.path;
  // std::nullopt removes a variable, one that is not listed is inherited, and of two entries with
  // the same name the last wins.
  c.env = {{"PEBBBBLERS_CHILD_DROP", std::nullopt},
           {"PEBBBBLERS_CHILD_NEW", "first"},
           {"PEBBBBLERS_CHILD_NEW", "a=b c"}};
  auto out = run_ok(c);
  ::unsetenv("PEBBBBLERS_CHILD_KEEP");
  ::unsetenv("PEBBBBLERS_CHILD_DROP");
  EXPECT_EQ(out.out, dir.path + "\nPEBBBBLERS_CHILD_KEEP=kept\nPEBBBBLERS_CHILD_NEW=a=b c\n");
}

TEST(ChildProcess, AHangingChildIsKilledWithItsGroupAtTheDeadline) {
  TempFolder dir;
  std::string pidfile = dir / "grandchild";
  // The wait keeps the shell itself running, so at the deadline both it and the sleep in its group
  // have to be killed.
  auto c = sh("sleep 60 & echo $! > '" + pidfile + "'; wait");
  c.deadline = 400ms;
  auto t0 = std::chrono::steady_clock::now();
  auto r = run_child(c);
  double took = seconds_since(t0);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, ChildFailure::Kind::TimedOut);
  EXPECT_GE(took, 0.4);
  EXPECT_LT(took, 5.0);
  pid_t grandchild = std::atoi(read_text(pidfile).c_str());
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(gone_soon(grandchild));
  EXPECT_TRUE(no_children());
}

TEST(ChildProcess, OutputHeldOpenByAGrandchildEndsAtTheDeadline) {
  TempFolder dir;
  std::string pidfile = dir / "grandchild";
  // The child exits at once; what it leaves behind keeps both pipes open.
  auto c = sh("echo partial; sleep 60 & echo $! > '" + pidfile + "'; exit 3");
  c.deadline = 500ms;
  auto t0 = std::chrono::steady_clock::now();
  // The child ended in time, so this is a result with exit code 3, not a timeout. Streams still
  // open at the deadline are marked incomplete, and "partial", although written, is not handed
  // over.
  auto out = run_ok(c);
  double took = seconds_since(t0);
  EXPECT_GE(took, 0.5);
  EXPECT_LT(took, 5.0);
  EXPECT_TRUE(out.exited);
  EXPECT_EQ(out.code, 3);
  EXPECT_TRUE(out.out_incomplete);
  EXPECT_TRUE(out.err_incomplete);
  EXPECT_EQ(out.out, "");
  EXPECT_TRUE(no_children());
  pid_t grandchild = std::atoi(read_text(pidfile).c_str());
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(gone_soon(grandchild));
}

TEST(ChildProcess, OutputOnlyOnSuccessDoesNotWaitAfterAFailure) {
  TempFolder dir;
  std::string pidfile = dir / "grandchild";
  auto c = sh("sleep 60 & echo $! > '" + pidfile + "'; exit 1");
  c.output_wait = OutputWait::OnSuccess;
  c.deadline = 3s;
  auto t0 = std::chrono::steady_clock::now();
  auto out = run_ok(c);
  // The sleep still holds the pipes, so waiting for them would last until the 3 s deadline;
  // staying under 2 s shows that exit code 1 ended the wait.
  EXPECT_LT(seconds_since(t0), 2.0);
  EXPECT_EQ(out.code, 1);
  EXPECT_EQ(out.out, "");
  ::kill(std::atoi(read_text(pidfile).c_str()), SIGKILL);
}
