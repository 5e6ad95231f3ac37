#include "core/liveness.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

using namespace pebbbblers;
namespace fs = std::filesystem;

namespace {

// A fake /proc: ids above the kernel's largest pid (4,194,304) never clash
// with real processes in the process-wide record.
struct FakeProc {
  fs::path root;
  std::uint64_t tps = static_cast<std::uint64_t>(::sysconf(_SC_CLK_TCK));
  FakeProc() {
    std::string tmpl = (fs::temp_directory_path() / "liveness_test.XXXXXX").string();
    root = ::mkdtemp(tmpl.data());
    std::ofstream(root / "stat") << "cpu 1\nbtime 1000000\n";
  }
  ~FakeProc() { fs::remove_all(root); }
  // A process started `secs` seconds after boot.
  void run(std::uint32_t pid, std::uint64_t secs) {
    fs::create_directories(root / std::to_string(pid));
    std::ofstream(root / std::to_string(pid) / "stat")
        << pid << " (claude) S 1 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 " << secs * tps << " 0 0\n";
  }
  void end(std::uint32_t pid) { fs::remove_all(root / std::to_string(pid)); }
};

}  // namespace

TEST(Liveness, KeepsTheFirstStartTimeWhileTheIdLives) {
  FakeProc proc;
  ProcessTable table(proc.root.string());
  const std::uint32_t pid = 4200000001u;
  // The record is process-wide: forget what an earlier run of this test left.
  ASSERT_FALSE(process_alive(table, pid));

  proc.run(pid, 10);
  EXPECT_TRUE(process_alive(table, pid));
  EXPECT_EQ(pid_start_times().lookup(pid), std::optional<std::uint64_t>(1000010));
  EXPECT_TRUE(process_alive(table, pid));
  EXPECT_EQ(pid_start_times().lookup(pid), std::optional<std::uint64_t>(1000010));

  // Another process took the id between two checks: alive, first start kept.
  proc.run(pid, 50);
  EXPECT_TRUE(process_alive(table, pid));
  EXPECT_EQ(pid_start_times().lookup(pid), std::optional<std::uint64_t>(1000010));
  EXPECT_EQ(table.start_time(pid), std::optional<std::uint64_t>(1000050));

  // Found dead: forgotten. A new process under the id then gets its own time.
  proc.end(pid);
  EXPECT_FALSE(process_alive(table, pid));
  EXPECT_EQ(pid_start_times().lookup(pid), std::nullopt);
  EXPECT_EQ(table.get(pid), nullptr);
  proc.run(pid, 70);
  EXPECT_TRUE(process_alive(table, pid));
  EXPECT_EQ(pid_start_times().lookup(pid), std::optional<std::uint64_t>(1000070));
}

TEST(Liveness, AnIdThatNeverExistedChangesNothing) {
  FakeProc proc;
  ProcessTable table(proc.root.string());
  proc.run(4200000002u, 5);
  ASSERT_TRUE(process_alive(table, 4200000002u));
  EXPECT_FALSE(process_alive(table, 4200000003u));
  EXPECT_EQ(pid_start_times().lookup(4200000003u), std::nullopt);
  EXPECT_EQ(pid_start_times().lookup(4200000002u), std::optional<std::uint64_t>(1000005));
  EXPECT_EQ(table.size(), 1u);
}

TEST(Liveness, RealProcesses) {
  ProcessTable table;
  auto self = static_cast<std::uint32_t>(::getpid());
  EXPECT_TRUE(process_alive(table, self));
  EXPECT_EQ(pid_start_times().lookup(self), table.start_time(self));
  EXPECT_TRUE(pid_start_times().lookup(self).has_value());

  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  EXPECT_FALSE(process_alive(table, static_cast<std::uint32_t>(child)));
  EXPECT_FALSE(process_alive(table, 0));
}
