#pragma once
// The one shared record of what the app knows about agent setups and
// projects: the user's lists, the setups sessions came from, and the caches
// of their settings files.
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
};

// Shared by reference count behind one mutex ("registry lock").
using SharedRegistry = std::shared_ptr<Guarded<Registry>>;

// `home` is canonicalized when possible; `claude_config_dir` is kept as given.
Registry make_registry(const std::string& home, std::optional<std::string> claude_config_dir);

// HOME, else USERPROFILE, else the empty path; CLAUDE_CONFIG_DIR as set.
Registry registry_from_environment();

SharedRegistry make_shared_registry(Registry registry);

}  // namespace pebbbblers
