#pragma once
// Lines a repository's working tree adds and removes since its branch left
// the nearest other branch: of the ten most recently committed branches and
// remote-tracking branches merged into HEAD, the one HEAD is fewest commits
// ahead of (a local branch wins a tie).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/repo/git_runner.hpp"

namespace pebbbblers {

struct BranchCandidate {
  std::string short_name;  // "main", "origin/main"
  std::string ref_name;    // "refs/remotes/origin/main"
  std::uint32_t ahead = 0;
  bool remote = false;

  bool operator==(const BranchCandidate&) const = default;
};

struct BranchReading {
  std::uint32_t insertions = 0;
  std::uint32_t deletions = 0;

  bool operator==(const BranchReading&) const = default;
};

// None whenever git cannot give a trustworthy base; nothing is logged.
std::optional<BranchReading> branch_tally(const std::string& root, const GitRunner& git = run_git);

std::optional<BranchCandidate> count_commits_ahead(const std::string& root, std::string_view line,
                                                   const GitRunner& git = run_git);

// Driver names from `git config --null --get-regexp ^filter\.`, sorted by
// bytes, each once.
std::vector<std::string> filter_driver_names(std::string_view config_output);

// (insertions, deletions) of a `git diff --shortstat` line; 0 for an absent count.
std::pair<std::uint32_t, std::uint32_t> parse_shortstat(std::string_view text);

}  // namespace pebbbblers
