#pragma once
// What the readings worker remembers between passes: which repository holds
// each folder, and when each repository was last claimed for a tally.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "app/repo/git_runner.hpp"

namespace pebbbblers {

using MonoTime = std::chrono::steady_clock::time_point;

// Paths compare by components ("/a//b/" is "/a/b"); the hash agrees, keyed
// per process so outside folder names cannot aim at one bucket.
struct PathHash {
  std::size_t operator()(std::string_view path) const;
};
struct PathEqual {
  bool operator()(std::string_view a, std::string_view b) const;
};

struct RootEntry {
  std::optional<std::string> root;  // none records a failed lookup
  MonoTime stored_at;
  MonoTime last_used;
};

struct RepoCache {
  std::unordered_map<std::string, RootEntry, PathHash, PathEqual> roots;
  std::unordered_map<std::string, MonoTime, PathHash, PathEqual> tallied;
};

inline constexpr auto kRootUnusedLimit = std::chrono::seconds(600);
inline constexpr auto kFailedLookupRetry = std::chrono::seconds(60);
inline constexpr auto kTallyInterval = std::chrono::seconds(3);

// The canonical top-level folder of the repository holding `folder`, from
// the cache or from one git run. The caller holds the cache's lock. An empty
// or relative folder has no root and runs nothing.
std::optional<std::string> cached_repo_root(RepoCache& cache, const std::string& folder, MonoTime now,
                                            const GitRunner& git);

// Claims the root's tally unless it was claimed less than 3 s before `now`.
bool tally_due(RepoCache& cache, const std::string& root, MonoTime now);

}  // namespace pebbbblers
