#include "app/setups/registry.hpp"

#include <stdlib.h>

#include <utility>
#include <vector>

namespace pebbbblers {

Registry make_registry(const std::string& home, std::optional<std::string> claude_config_dir) {
  Registry r;
  r.home = canonical_or_given(home);
  r.claude_config_dir = std::move(claude_config_dir);
  return r;
}

Registry registry_from_environment() {
  std::string home;
  if (const char* h = ::getenv("HOME")) {
    home = h;
  } else if (const char* u = ::getenv("USERPROFILE")) {
    home = u;
  }
  std::optional<std::string> claude;
  if (const char* c = ::getenv("CLAUDE_CONFIG_DIR")) claude = c;
  return make_registry(home, std::move(claude));
}

SharedRegistry make_shared_registry(Registry registry) {
  return std::make_shared<Guarded<Registry>>("registry", std::move(registry));
}

void refresh_project_lookups(Guarded<Registry>& shared, const std::optional<std::string>& path) {
  std::vector<std::pair<ProjectLookupKey, std::optional<std::string>>> lookups;
  std::string home;
  {
    auto r = shared.lock();
    // Counted now too: a lookup made while this one searches may be stale.
    ++r->files_epoch;
    lookups.assign(r->project_lookups.begin(), r->project_lookups.end());
    home = r->home;
  }
  const std::string canonical_home = canonical_or_given(home);
  std::vector<std::pair<ProjectLookupKey, std::optional<std::string>>> searched;
  for (auto& [key, found] : lookups) {
    if (!path || lookup_affected_by(key.second, found, canonical_home, *path)) {
      searched.emplace_back(key, find_project_file(key.second, home));
    }
  }
  auto r = shared.lock();
  ++r->files_epoch;
  for (auto& [key, found] : searched) {
    auto it = r->project_lookups.find(key);
    if (it != r->project_lookups.end()) it->second = std::move(found);
  }
}

}  // namespace pebbbblers
