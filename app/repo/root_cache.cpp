#include "app/repo/root_cache.hpp"

#include <random>

#include "core/paths.hpp"
#include "core/siphash.hpp"

namespace pebbbblers {

namespace {

struct HashKeys {
  std::uint64_t k0, k1;
};

const HashKeys& hash_keys() {
  static const HashKeys keys = [] {
    std::random_device rd;
    auto word = [&rd] { return (static_cast<std::uint64_t>(rd()) << 32) ^ rd(); };
    return HashKeys{word(), word()};
  }();
  return keys;
}

template <class Map, class Pred>
void erase_if_value(Map& map, Pred pred) {
  for (auto it = map.begin(); it != map.end();) {
    if (pred(it->second)) {
      it = map.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace

std::size_t PathHash::operator()(std::string_view path) const {
  const HashKeys& keys = hash_keys();
  SipHasher13 h(keys.k0, keys.k1);
  for (std::string_view part : path_components(path)) h.write_str(part);
  return static_cast<std::size_t>(h.finish());
}

bool PathEqual::operator()(std::string_view a, std::string_view b) const { return paths_equal(a, b); }

std::optional<std::string> cached_repo_root(RepoCache& cache, const std::string& folder, MonoTime now,
                                            const GitRunner& git) {
  erase_if_value(cache.roots, [now](const RootEntry& e) { return now - e.last_used >= kRootUnusedLimit; });
  erase_if_value(cache.roots,
                 [now](const RootEntry& e) { return !e.root && now - e.stored_at >= kFailedLookupRetry; });
  // Resolved against the app's own folder, such a text would read whatever
  // repository the app was started in.
  if (folder.empty() || folder.front() != '/') return std::nullopt;

  std::string key = canonical_or_given(folder);
  if (auto it = cache.roots.find(key); it != cache.roots.end()) {
    it->second.last_used = now;
    return it->second.root;
  }
  std::optional<std::string> root;
  GitOutput top = git(key, {"rev-parse", "--show-toplevel"});
  if (top.is_ok() && !top.text.empty()) root = canonicalize(top.text);
  cache.roots.emplace(std::move(key), RootEntry{root, now, now});
  return root;
}

bool tally_due(RepoCache& cache, const std::string& root, MonoTime now) {
  erase_if_value(cache.tallied, [now](MonoTime stamped) { return now - stamped >= kTallyInterval; });
  if (cache.tallied.count(root) != 0) return false;
  cache.tallied.emplace(root, now);
  return true;
}

}  // namespace pebbbblers
