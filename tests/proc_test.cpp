/*
 * Tests reading of process data in three layers: a parser for one stat line, readers for a pid and
 * for the boot time, and ProcessTable, which keeps the entries it has refreshed. A start time
 * joins two sources, the ticks since boot in the process's own line and the boot second in the
 * btime line. Exact figures are checked against a temporary folder laid out like /proc; the
 * remaining tests read the live system. A table has to refresh a pid before it can answer for it.
 */
#include "core/proc.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

using namespace pebbbblers;
namespace fs = std::filesystem;

namespace {

// Fields 3..22 of a stat line with ppid `ppid` and start ticks `ticks`.
std::string tail(std::string ppid, std::string ticks) {
  // The parent is field 4 and the start time field 22, so the filler between them must keep its
  // count. The last number is the largest 64-bit value, as found in real lines for an unlimited
  // size.
  return " S " + ppid + " 1 1 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 1 0 " + ticks + " 1000 100 18446744073709551615\n";
}

// Owns a fresh folder and deletes it with its contents at the end of the test.
struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp overwrites the six X in place, so it needs a writable string and not a literal.
    std::string tmpl = (fs::temp_directory_path() / "proc_test.XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path); }
  void write(const fs::path& rel, const std::string& text) const {
    // Parent folders are made on demand, which lets a test write "500/stat" directly. Writing the
    // same file again replaces its content.
    fs::create_directories((path / rel).parent_path());
    std::ofstream(path / rel) << text;
  }
};

}  // namespace

TEST(ProcStat, ParsesNameUpToTheLastParenthesis) {
  struct Case {
    std::string line;
    std::optional<ProcStat> want;
  };
  // A name may hold spaces and parentheses itself, so only the last ")" ends it. Parent 0 means
  // there is none and gives nullopt.
  const Case cases[] = {
      {"42 (bash)" + tail("7", "12345"), ProcStat{42, "bash", 7u, 12345}},
      {"42 (a b) c)" + tail("7", "9"), ProcStat{42, "a b) c", 7u, 9}},
      // A name that imitates the following fields must not shift them.
      {"42 (x) S 99 1 1)" + tail("7", "9"), ProcStat{42, "x) S 99 1 1", 7u, 9}},
      {"42 ((sd-pam))" + tail("1", "9"), ProcStat{42, "(sd-pam)", 1u, 9}},
      {"42 ()" + tail("1", "9"), ProcStat{42, "", 1u, 9}},
      {"1 (init)" + tail("0", "5"), ProcStat{1, "init", std::nullopt, 5}},
      {"42 (bash) S 7 1 1", std::nullopt},            // cut before the start time
      {"42 (bash" + tail("7", "9"), std::nullopt},    // no closing parenthesis
      {"x (bash)" + tail("7", "9"), std::nullopt},    // no pid
      {"42 (bash)" + tail("-1", "9"), std::nullopt},  // negative parent
      {"42 (bash)" + tail("7", "x"), std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_proc_stat(c.line), c.want) << c.line;
}

TEST(ProcStat, ReadsThisProcess) {
  auto self = read_proc_stat(static_cast<std::uint32_t>(::getpid()));
  ASSERT_TRUE(self.has_value());
  EXPECT_EQ(self->pid, static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ(self->parent, std::optional<std::uint32_t>(static_cast<std::uint32_t>(::getppid())));
  EXPECT_FALSE(self->name.empty());

  EXPECT_FALSE(read_proc_stat(0).has_value());
  EXPECT_FALSE(read_proc_stat(4294967295u).has_value());
}

TEST(ProcStat, ReadsANameWithSpacesAndParentheses) {
  // The child sends one byte through this pipe after renaming itself. The parent's read blocks
  // until then, so it cannot see the name from before the change.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::prctl(PR_SET_NAME, "a) b (c", 0, 0, 0);
    char c = 'x';
    (void)!::write(ready[1], &c, 1);
    ::pause();
    ::_exit(0);
  }
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  auto stat = read_proc_stat(static_cast<std::uint32_t>(child));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  // Checked only after the child is killed and reaped, so a failure here leaves no process behind.
  ASSERT_TRUE(stat.has_value());
  EXPECT_EQ(stat->name, "a) b (c");
  EXPECT_EQ(stat->parent, std::optional<std::uint32_t>(static_cast<std::uint32_t>(::getpid())));
  // Once reaped, the process is gone.
  EXPECT_FALSE(read_proc_stat(static_cast<std::uint32_t>(child)).has_value());
}

TEST(ProcessTable, RefreshesOneProcessAndDropsItWhenGone) {
  TempDir root;
  root.write("stat", "cpu  1 2 3\nintr 1 2 3\nbtime 1700000000\nprocesses 5\n");
  root.write("500/stat", "500 (claude)" + tail("400", "25000"));  // 250 s after boot at 100 ticks/s
  ProcessTable table(root.path.string());

  const ProcessEntry* entry = table.refresh(500);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->name, "claude");
  EXPECT_EQ(entry->parent, std::optional<std::uint32_t>(400));
  auto tps = static_cast<std::uint64_t>(::sysconf(_SC_CLK_TCK));
  // At 100 ticks per second, 25000 ticks are 250 s, giving 1700000250. The rate is asked of the
  // system because it can differ.
  EXPECT_EQ(table.start_time(500), std::optional<std::uint64_t>(1700000000 + 25000 / tps));
  // get returns the very entry that refresh stored, without making a new one.
  EXPECT_EQ(table.get(500), entry);
  // Process 400 is named as the parent but has no folder here; a failed refresh adds no entry.
  EXPECT_EQ(table.refresh(400), nullptr);
  EXPECT_EQ(table.size(), 1u);

  fs::remove(root.path / "500/stat");
  EXPECT_EQ(table.refresh(500), nullptr);
  EXPECT_EQ(table.get(500), nullptr);
  EXPECT_EQ(table.start_time(500), std::nullopt);
  EXPECT_EQ(table.size(), 0u);
}

TEST(ProcessTable, StartTimeAndExecutableOfThisProcess) {
  ProcessTable table;
  auto pid = static_cast<std::uint32_t>(::getpid());
  ASSERT_NE(table.refresh(pid), nullptr);
  auto start = table.start_time(pid);
  ASSERT_TRUE(start.has_value());
  auto now = static_cast<std::uint64_t>(::time(nullptr));
  // Start time is added up from whole seconds, so one second of slack covers the rounding.
  EXPECT_LE(*start, now + 1);
  EXPECT_EQ(table.start_time(pid), start);  // stable between readings

  char want[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", want, sizeof want);
  ASSERT_GT(n, 0);
  // readlink does not end its result with a NUL, so the length comes from its return value.
  EXPECT_EQ(table.exe(pid), std::optional<std::string>(std::string(want, static_cast<std::size_t>(n))));
  EXPECT_EQ(table.exe(12345678), std::nullopt);  // never refreshed
}

TEST(ProcBootTime, ReadsBtimeLineOnly) {
  TempDir root;
  root.write("stat", "cpu 1\nbtimex 5\nbtime 1234\n");
  EXPECT_EQ(read_boot_time(root.path.string()), std::optional<std::uint64_t>(1234));
  root.write("stat", "cpu 1\n");
  EXPECT_EQ(read_boot_time(root.path.string()), std::nullopt);
  EXPECT_TRUE(read_boot_time().has_value());
  // 1000 ticks at 100 per second add 10 s, which would wrap round to 8; the sum stops at the
  // maximum instead.
  EXPECT_EQ(start_time_seconds(UINT64_MAX - 1, 1000, 100), UINT64_MAX);
}
