#pragma once
// The one shared record of what the app knows about agent setups and
// projects: the user's lists, the setups sessions came from, and the caches
// of their settings files.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/setups/files.hpp"
#include "core/guarded.hpp"

namespace pebbbblers {

// A project folder the user added, with the setup folder it belongs to.
struct AddedProject {
  std::string dir;
  std::string setup;
  bool operator==(const AddedProject&) const = default;
};

struct Registry {
  std::string home;
  std::vector<std::string> added_setups;
  std::vector<std::string> removed;
  std::vector<AddedProject> added_projects;
  // Canonical setup folders in the order sessions first came from them; a
  // folder's position is its colour index for the whole run.
  std::vector<std::string> seen_setups;
  std::optional<std::string> claude_config_dir;
  std::optional<std::string> config_dir;
  PathMap<CachedFile> setup_files;
  PathMap<CachedFile> project_files;
  ProjectLookups project_lookups;
  PathSet changed;
  PathMap<CachedFile> defaults_files;
  // Counts changes others made to the caches, marks and lookups, so work that
  // read files without the lock can tell, once it has the lock back, whether
  // what it read may be stored.
  std::uint64_t files_epoch = 0;
};

// Shared by reference count behind one mutex ("registry lock").
using SharedRegistry = std::shared_ptr<Guarded<Registry>>;

// `home` is canonicalized when possible; `claude_config_dir` is kept as given.
Registry make_registry(const std::string& home, std::optional<std::string> claude_config_dir);

// HOME, else USERPROFILE, else the empty path; CLAUDE_CONFIG_DIR as set.
Registry registry_from_environment();

SharedRegistry make_shared_registry(Registry registry);

// After the project file at `path` was created, changed or removed (or,
// without a path, after events were lost): searches again the lookups that
// may now find another file, with no lock held while it searches, and stores
// what it found in the lookups still there.
void refresh_project_lookups(Guarded<Registry>& registry, const std::optional<std::string>& path);

}  // namespace pebbbblers
