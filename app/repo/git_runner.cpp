#include "app/repo/git_runner.hpp"

#include <chrono>

#include "core/child_process.hpp"
#include "core/utf8.hpp"

namespace pebbbblers {

namespace {

// Variables that would point git away from the folder after "-C".
constexpr const char* kRepoVariables[] = {"GIT_DIR",        "GIT_WORK_TREE",        "GIT_INDEX_FILE",
                                          "GIT_COMMON_DIR", "GIT_OBJECT_DIRECTORY", "GIT_ALTERNATE_OBJECT_DIRECTORIES"};

constexpr auto kGitDeadline = std::chrono::seconds(5);
// The answers read are a path, a count, a ref list, a summary line; far more
// than this is not an answer to trust.
constexpr std::size_t kGitOutputCap = 8u << 20;

std::vector<std::string> git_command_line(const std::string& folder, const std::vector<std::string>& args) {
  std::vector<std::string> out = {"-C", folder, "-c", "core.fsmonitor=false", "-c", "core.hooksPath=/dev/null",
                                  "--no-optional-locks"};
  out.insert(out.end(), args.begin(), args.end());
  return out;
}

}  // namespace

GitOutput run_git(const std::string& folder, const std::vector<std::string>& args) {
  if (folder.empty() || folder.front() != '/') return GitOutput::failed();
  ChildCommand command;
  command.program = "git";
  command.args = git_command_line(folder, args);
  for (const char* name : kRepoVariables) command.env.push_back(EnvChange{name, std::nullopt});
  command.out = ChildStream::Pipe;
  command.err = ChildStream::Discard;
  command.output_wait = OutputWait::OnSuccess;
  command.deadline = kGitDeadline;
  command.out_cap = kGitOutputCap;

  auto run = run_child(command);
  if (!run.ok()) return GitOutput::failed();
  const ChildOutput& out = *run;
  if (!out.exited) return GitOutput::failed();
  if (out.code != 0) return GitOutput::exit_code(out.code);
  if (out.out_incomplete || out.out_truncated || out.read_failed || !utf8::is_valid(out.out)) {
    return GitOutput::failed();
  }
  return GitOutput::ok(std::string(utf8::trim(out.out)));
}

}  // namespace pebbbblers
