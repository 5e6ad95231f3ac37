#pragma once
// Real git repositories built by the tests, with commit dates that advance
// one minute per commit so "most recently committed" is never a tie.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "app/repo/git_runner.hpp"
#include "core/child_process.hpp"
#include "core/utf8.hpp"
#include "tests/setups_fixture.hpp"

namespace pebbbblers::testing_support {

// Keeps the user's and the system's git configuration out of every git run,
// the tests' own and the app's.
inline void isolate_git_config() {
  ::setenv("GIT_CONFIG_GLOBAL", "/dev/null", 1);
  ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
}

class GitRepo {
 public:
  // A fresh repository in `path` (made when missing) on branch `branch`.
  explicit GitRepo(std::string path, const std::string& branch = "main") : path_(std::move(path)) {
    isolate_git_config();
    std::filesystem::create_directories(path_);
    git({"init", "-q", "-b", branch});
    git({"config", "user.name", "Tester"});
    git({"config", "user.email", "tester@example.com"});
  }
  // An existing checkout, such as a linked worktree.
  static GitRepo at(std::string path) { return GitRepo(std::move(path), Existing{}); }

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

  // Runs git in the repository; a failure fails the test. Gives the trimmed output.
  std::string git(std::vector<std::string> args, bool must_succeed = true) {
    ChildCommand c;
    c.program = "git";
    c.args = {"-C", path_};
    c.args.insert(c.args.end(), args.begin(), args.end());
    std::string date = "@" + std::to_string(1'700'000'000 + 60 * next_tick()) + " +0000";
    c.env = {{"GIT_AUTHOR_NAME", "Tester"},     {"GIT_AUTHOR_EMAIL", "tester@example.com"},
             {"GIT_COMMITTER_NAME", "Tester"},  {"GIT_COMMITTER_EMAIL", "tester@example.com"},
             {"GIT_AUTHOR_DATE", date},         {"GIT_COMMITTER_DATE", date},
             {"GIT_DIR", std::nullopt},         {"GIT_WORK_TREE", std::nullopt}};
    c.deadline = std::chrono::seconds(60);
    auto r = run_child(c);
    if (!r.ok() || (must_succeed && !r->success())) {
      ADD_FAILURE() << "git " << (args.empty() ? "" : args[0]) << " failed in " << path_ << ": "
                    << (r.ok() ? r->err : r.error().message);
      return {};
    }
    return std::string(utf8::trim(r->out));
  }

  void write(const std::string& rel, const std::string& text) const { setups_test::write_text(*this / rel, text); }

  // Stages everything and commits.
  void commit(const std::string& message = "change") {
    git({"add", "-A"});
    git({"commit", "-q", "--allow-empty", "-m", message});
  }

  std::string head() { return git({"rev-parse", "HEAD"}); }

 private:
  struct Existing {};
  GitRepo(std::string path, Existing) : path_(std::move(path)) { isolate_git_config(); }

  static long next_tick() {
    static std::mutex m;
    static long tick = 0;
    std::lock_guard<std::mutex> g(m);
    return ++tick;
  }

  std::string path_;
};

// `n` numbered lines, "prefix 1\n" .. "prefix n\n".
inline std::string numbered_lines(int n, const std::string& prefix = "line") {
  std::string out;
  for (int i = 1; i <= n; ++i) out += prefix + " " + std::to_string(i) + "\n";
  return out;
}

// Every git command a runner was asked for, in order, around the real one.
struct GitLog {
  std::vector<std::vector<std::string>> commands;
  std::mutex m;

  GitRunner runner(GitRunner inner = run_git) {
    return [this, inner](const std::string& folder, const std::vector<std::string>& args) {
      {
        std::lock_guard<std::mutex> g(m);
        commands.push_back(args);
      }
      return inner(folder, args);
    };
  }
  size_t count() {
    std::lock_guard<std::mutex> g(m);
    return commands.size();
  }
  // How many commands began with `word`.
  size_t count(const std::string& word) {
    std::lock_guard<std::mutex> g(m);
    size_t n = 0;
    for (const auto& c : commands) {
      for (const auto& a : c) {
        if (a == "-c") continue;
        if (a.rfind("filter.", 0) == 0) continue;
        n += a == word;
        break;
      }
    }
    return n;
  }
};

}  // namespace pebbbblers::testing_support
