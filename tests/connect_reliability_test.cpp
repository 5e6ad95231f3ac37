// Agent files under stress: a process killed at any point of connecting or
// disconnecting leaves one whole generation of the file, and two processes
// editing one file at once lose nothing of each other's.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <set>

#include "app/install/agent_hooks.hpp"
#include "app/install/file_access.hpp"
#include "app/install/hook_entries.hpp"
#include "tests/setups_fixture.hpp"

namespace pebbbblers {
namespace {

using nlohmann::ordered_json;
using setups_test::read_text;
using setups_test::write_text;
namespace fs = std::filesystem;

constexpr const char* kProgram = "/usr/bin/pebbbblers";

// A scratch home, so lock files and the app's folder stay inside it.
struct ScratchHome {
  setups_test::TempFolder tmp;
  std::string home = fs::canonical(tmp.path).string();
  std::optional<std::string> old_home, old_runtime;
  ScratchHome() {
    if (const char* h = ::getenv("HOME")) old_home = h;
    if (const char* r = ::getenv("XDG_RUNTIME_DIR")) old_runtime = r;
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("XDG_RUNTIME_DIR");
    ::unsetenv("XDG_CONFIG_HOME");
  }
  ~ScratchHome() {
    if (old_home) ::setenv("HOME", old_home->c_str(), 1);
    if (old_runtime) ::setenv("XDG_RUNTIME_DIR", old_runtime->c_str(), 1);
  }
};

template <class Body>
pid_t fork_child(Body body) {
  pid_t pid = ::fork();
  if (pid == 0) {
    body();
    ::_exit(0);
  }
  return pid;
}

TEST(ConnectReliability, KilledAtAnyPointTheFileIsOneWholeGeneration) {
  ScratchHome scratch;
  const std::string folder = scratch.home + "/.claude";
  const std::string file = folder + "/settings.json";
  const ordered_json user = {{"permissions", {{"allow", {"Bash(ls)"}}}},
                             {"hooks", {{"Stop", {{{"hooks", {{{"type", "command"}, {"command", "say"}}}}}}}}}};
  const std::string original = user.dump();  // not the layout the app writes
  write_text(file, original);
  // Every content the file may hold: as the user left it, connected, and
  // disconnected (the user's object in the app's layout).
  ASSERT_TRUE(connect_claude_hooks(folder, kProgram).ok());
  const std::string connected = read_text(file);
  ASSERT_TRUE(disconnect_claude_hooks(folder, std::nullopt).ok());
  const std::string disconnected = read_text(file);
  ASSERT_EQ(disconnected, write_json_pretty(user));
  const std::set<std::string> generations = {original, connected, disconnected};

  std::mt19937 random(20261226);
  std::uniform_int_distribution<int> pause_us(0, 4000);
  for (int round = 0; round < 200; ++round) {
    write_text(file, round % 2 == 0 ? original : connected);
    pid_t child = fork_child([&] {
      for (;;) {
        (void)connect_claude_hooks(folder, kProgram);
        (void)disconnect_claude_hooks(folder, std::nullopt);
      }
    });
    ASSERT_GT(child, 0);
    ::usleep(static_cast<useconds_t>(pause_us(random)));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    const std::string now = read_text(file);
    ASSERT_EQ(generations.count(now), 1u) << "round " << round << ":\n" << now;
    ASSERT_TRUE(load_json_object(file).ok());
    if (fs::exists(file + ".pebblers-backup")) {
      ASSERT_EQ(generations.count(read_text(file + ".pebblers-backup")), 1u) << "round " << round;
    }
  }
}

TEST(ConnectReliability, TwoProcessesEditingOneFileLoseNoEntry) {
  ScratchHome scratch;
  const std::string folder = scratch.home + "/.gemini";
  const std::string file = folder + "/settings.json";
  write_text(file, "{\"theme\": \"dark\"}");
  constexpr int kRounds = 60;
  // One instance connects and disconnects the hooks; the other adds an entry
  // of its own to the same file each round, as any other edit of it would.
  pid_t hooks = fork_child([&] {
    for (int i = 0; i < kRounds; ++i) {
      (void)connect_agent_hooks(GEMINI_HOOK_SPEC, folder, kProgram);
      (void)disconnect_agent_hooks(GEMINI_HOOK_SPEC, folder, std::nullopt);
    }
    (void)connect_agent_hooks(GEMINI_HOOK_SPEC, folder, kProgram);
  });
  pid_t entries = fork_child([&] {
    for (int i = 0; i < kRounds; ++i) {
      ConfigFileLock lock = lock_config_file(file);
      auto root = load_json_object(file);
      if (!root) ::_exit(2);
      (*root)["mcpServers"]["entry-" + std::to_string(i)] = {{"command", "x"}};
      if (!write_agent_json(file, "settings.json", *root).ok()) ::_exit(3);
    }
  });
  int status = 0;
  ASSERT_EQ(::waitpid(hooks, &status, 0), hooks);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(::waitpid(entries, &status, 0), entries);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  auto root = load_json_object(file);
  ASSERT_TRUE(root.ok());
  EXPECT_EQ((*root)["theme"], "dark");
  ASSERT_TRUE((*root)["mcpServers"].is_object());
  EXPECT_EQ((*root)["mcpServers"].size(), static_cast<std::size_t>(kRounds));
  auto status_now = spec_hooks_status(GEMINI_HOOK_SPEC, folder, kProgram);
  ASSERT_TRUE(status_now.ok());
  EXPECT_EQ(*status_now, HookStatus::Connected);
}

}  // namespace
}  // namespace pebbbblers
