/*
 * Runs run_git against real repositories and against small shell scripts named git, and compares
 * the kind, text or exit code it gives. The tests with a fake git first write the script into a
 * temporary folder and then make that folder the whole PATH of the test process. Because PATH is
 * shared by the process, PathOverride puts it back when the test's scope ends.
 */
#include "app/repo/git_runner.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/git_fixture.hpp"
#include "tests/setups_fixture.hpp"

namespace pebbbblers {
namespace {

using namespace testing_support;
using namespace std::chrono_literals;
using setups_test::read_text;
using setups_test::TempFolder;

// PATH for the test's own process, put back afterwards.
class PathOverride {
 public:
  explicit PathOverride(const std::string& path) {
    const char* old = std::getenv("PATH");
    // Copied before setenv below, which may invalidate the pointer getenv returned.
    if (old != nullptr) old_ = old;
    ::setenv("PATH", path.c_str(), 1);
  }
  ~PathOverride() { ::setenv("PATH", old_.c_str(), 1); }

 private:
  // Used when PATH was not set at all: the destructor then sets this value and does not unset the
  // variable.
  std::string old_ = "/usr/bin:/bin";
};

// Scripts run while PATH holds only the temporary folder, so the shell is named by its full path
// and bodies keep to shell built-ins or full paths such as /bin/sleep.
void write_script(const std::string& path, const std::string& body) {
  setups_test::write_text(path, "#!/bin/sh\n" + body);
  ::chmod(path.c_str(), 0755);
}

bool process_running(pid_t pid) {
  std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  // The name in parentheses may itself hold spaces or parentheses, so the last one is looked for.
  // In "12 (sleep) S 1" the state letter stands two places after it. An empty text or a zombie (Z)
  // counts as not running.
  auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

TEST(GitRunner, ResultsOfOrdinaryRuns) {
  TempFolder tmp;
  GitRepo repo(tmp / "has space");
  // Nothing printed: Ok with empty text.
  EXPECT_EQ(run_git(repo.path(), {"status", "--porcelain"}), GitOutput::ok(""));
  // The trailing newline goes; the space inside stays.
  EXPECT_EQ(run_git(repo.path(), {"rev-parse", "--show-toplevel"}), GitOutput::ok(repo.path()));
  // No key matching: exit status 1.
  EXPECT_EQ(run_git(repo.path(), {"config", "--get-regexp", "^nothing\\."}), GitOutput::exit_code(1));
  // Not a repository: git's own failure status, and its message stays out of our streams.
  testing::internal::CaptureStderr();
  auto outside = run_git(tmp.path, {"rev-parse", "--show-toplevel"});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(outside, GitOutput::exit_code(128));
}

TEST(GitRunner, OutputThatIsNotUtf8Fails) {
  TempFolder tmp;
  GitRepo repo(tmp / "r");
  // The bytes 0xff and 0xfe occur in no UTF-8 text, so the whole output fails even though the rest
  // is readable. The second file shows that valid text outside ASCII passes.
  repo.write("bytes", std::string("ok \xff\xfe end\n"));
  repo.commit();
  EXPECT_EQ(run_git(repo.path(), {"show", "HEAD:bytes"}).kind, GitOutput::Kind::Failed);
  repo.write("text", "caf\xc3\xa9\n");
  repo.commit();
  EXPECT_EQ(run_git(repo.path(), {"show", "HEAD:text"}), GitOutput::ok("caf\xc3\xa9"));
}

TEST(GitRunner, OutsideGitVariablesDoNotPointItElsewhere) {
  TempFolder tmp;
  GitRepo here(tmp / "here");
  GitRepo other(tmp / "other");
  ::setenv("GIT_DIR", (other / ".git").c_str(), 1);
  ::setenv("GIT_WORK_TREE", other.path().c_str(), 1);
  ::setenv("GIT_INDEX_FILE", (other / ".git/index").c_str(), 1);
  // The result is kept and compared only after the three variables are cleared, so they do not
  // reach later tests in this process.
  auto top = run_git(here.path(), {"rev-parse", "--show-toplevel"});
  ::unsetenv("GIT_DIR");
  ::unsetenv("GIT_WORK_TREE");
  ::unsetenv("GIT_INDEX_FILE");
  EXPECT_EQ(top, GitOutput::ok(here.path()));
}

TEST(GitRunner, RepositoryHooksAndMonitorsNeverRun) {
  TempFolder tmp;
  GitRepo repo(tmp / "r");
  std::string marker = tmp / "ran";
  write_script(tmp / "monitor", "echo monitor >> '" + marker + "'\nexit 1\n");
  write_script(repo / ".git/hooks/pre-commit", "echo hook >> '" + marker + "'\n");
  write_script(repo / ".git/hooks/post-commit", "echo hook >> '" + marker + "'\n");
  // With this setting a plain git status would start the monitor script, and a commit would start
  // both hooks. Each of them would leave a line in the marker.
  repo.git({"config", "core.fsmonitor", tmp / "monitor"});
  repo.write("a", "one\n");
  repo.git({"add", "a"});
  setups_test::write_text(marker, "");  // the test's own git runs above may use them
  EXPECT_TRUE(run_git(repo.path(), {"status", "--porcelain"}).is_ok());
  EXPECT_TRUE(run_git(repo.path(), {"commit", "-q", "-m", "x"}).is_ok());
  EXPECT_EQ(read_text(marker), "");
}

TEST(GitRunner, FoldersThatWouldMeanTheAppsOwnRunNoGit) {
  TempFolder tmp;
  std::string marker = tmp / "ran";
  write_script(tmp / "git", "echo ran >> '" + marker + "'\necho /somewhere\n");
  PathOverride path(tmp.path);
  // An empty or relative folder would be resolved against the working folder of the process, so
  // both must fail before the fake git starts.
  EXPECT_EQ(run_git("", {"rev-parse", "--show-toplevel"}).kind, GitOutput::Kind::Failed);
  EXPECT_EQ(run_git("relative/folder", {"rev-parse", "--show-toplevel"}).kind, GitOutput::Kind::Failed);
  EXPECT_EQ(read_text(marker), "");
  // The same fake answers an absolute folder, so the check above is what kept it quiet.
  EXPECT_EQ(run_git(tmp.path, {"rev-parse", "--show-toplevel"}), GitOutput::ok("/somewhere"));
  // An argument holding a NUL is refused before anything starts.
  EXPECT_EQ(run_git(tmp.path, {std::string("a\0b", 3)}).kind, GitOutput::Kind::Failed);
  // Exactly one line: the run in the absolute folder wrote it, and the refused argument added
  // none.
  EXPECT_EQ(read_text(marker), "ran\n");
}

TEST(GitRunner, MissingGitFails) {
  TempFolder tmp;
  // The folder is empty and is the whole PATH, so there is no git to find.
  PathOverride path(tmp.path);
  EXPECT_EQ(run_git(tmp.path, {"status"}).kind, GitOutput::Kind::Failed);
}

TEST(GitRunner, AHangingGitIsKilledWithItsChildrenAtFiveSeconds) {
  TempFolder tmp;
  std::string pids = tmp / "pids";
  // A git that starts a helper and never answers; the helper holds the output too.
  write_script(tmp / "git", "/bin/sleep 120 &\necho $$ $! > '" + pids + "'\nwait\n");
  PathOverride path(tmp.path);
  auto t0 = std::chrono::steady_clock::now();
  auto out = run_git(tmp.path, {"status"});
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_EQ(out.kind, GitOutput::Kind::Failed);
  // The sleep lasts 120 seconds, so an end between 5 and 8 seconds can only come from the
  // deadline.
  EXPECT_GE(took, 5.0);
  EXPECT_LT(took, 8.0);
  pid_t shell = 0, helper = 0;
  // The script writes its own id ($$) first and the helper's ($!) second. Both stay 0 if the file
  // is empty, which the assertions below catch.
  std::sscanf(read_text(pids).c_str(), "%d %d", &shell, &helper);
  ASSERT_GT(shell, 0);
  ASSERT_GT(helper, 0);
  bool gone = false;
  // Polls for up to 300 × 10 ms = 3 seconds, since a killed process can stay listed for a moment.
  for (int i = 0; i < 300 && !gone; ++i) {
    gone = !process_running(shell) && !process_running(helper);
    if (!gone) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(gone);
}

TEST(GitRunner, ASuccessWhoseOutputAGrandchildHoldsOpenFailsAtFiveSeconds) {
  TempFolder tmp;
  std::string pids = tmp / "pids";
  // git answers and exits 0, but a helper it left behind keeps standard output open.
  write_script(tmp / "git", "echo answer\n/bin/sleep 120 &\necho $! > '" + pids + "'\nexit 0\n");
  PathOverride path(tmp.path);
  auto t0 = std::chrono::steady_clock::now();
  auto out = run_git(tmp.path, {"rev-parse", "--show-toplevel"});
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // Exit status 0 is not enough: the end of the output never arrives while the helper holds it
  // open, so the answer already printed is given up.
  EXPECT_EQ(out.kind, GitOutput::Kind::Failed);
  EXPECT_GE(took, 5.0);
  EXPECT_LT(took, 8.0);
  pid_t helper = std::atoi(read_text(pids).c_str());
  ASSERT_GT(helper, 0);
  // The helper outlives the fake git that started it, so its end shows that the kill reaches more
  // than the direct child.
  bool gone = false;
  for (int i = 0; i < 300 && !gone; ++i) {
    gone = !process_running(helper);
    if (!gone) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(gone);
}

}  // namespace
}  // namespace pebbbblers
