#pragma once
// Every git command the app runs goes through `run_git`: hardened so that a
// repository's own configuration can run nothing of its choosing (no
// file-system monitor, no hooks), no outside GIT_* variable points it at
// another repository, and 5 s bound the whole run, reading included.
#include <functional>
#include <string>
#include <vector>

namespace pebbbblers {

struct GitOutput {
  enum class Kind {
    Ok,        // exit status 0; `text` is the trimmed UTF-8 output
    ExitCode,  // a normal exit with a non-zero status in `code`
    Failed,    // not started, killed, ended by a signal, unreadable or not UTF-8
  };
  Kind kind = Kind::Failed;
  std::string text;
  int code = 0;

  static GitOutput ok(std::string text) { return {Kind::Ok, std::move(text), 0}; }
  static GitOutput exit_code(int code) { return {Kind::ExitCode, {}, code}; }
  static GitOutput failed() { return {}; }
  bool is_ok() const { return kind == Kind::Ok; }
  bool operator==(const GitOutput&) const = default;
};

// `folder` must be absolute: an empty or relative one would make git work in
// whatever folder the app itself runs in, so it fails without running git.
GitOutput run_git(const std::string& folder, const std::vector<std::string>& args);

// The runner as the readings code takes it, so tests can watch or replace it.
using GitRunner = std::function<GitOutput(const std::string& folder, const std::vector<std::string>& args)>;

}  // namespace pebbbblers
