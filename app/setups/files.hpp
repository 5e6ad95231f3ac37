#pragma once
// Settings files as the app reads them: each file once per change through a
// cache, a broken file keeping its last good layer, and the search for a
// working folder's project file.
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/paths.hpp"
#include "core/settings.hpp"

namespace pebbbblers {

// One settings file as read.
struct SettingsLayer {
  SettingsPatch patch;
  nlohmann::ordered_json object = nlohmann::ordered_json::object();  // as read, keys in file order
  std::vector<std::string> warnings;
  bool found = false;  // the file existed and held an object at the last good read

  bool operator==(const SettingsLayer&) const = default;
};

// What the cache keeps for one path: the last good layer (empty before the
// first good read) and the last read's problem, if it failed.
struct CachedFile {
  SettingsLayer layer;
  std::optional<std::string> problem;  // "could not be read: ..." / "is not valid JSON: ..."

  bool operator==(const CachedFile&) const = default;
};

enum class SettingsReadErrorKind { Unreadable, InvalidJson };
struct SettingsReadError {
  SettingsReadErrorKind kind;
  std::string message;
};

using SettingsRead = std::variant<SettingsLayer, SettingsReadError>;
using SettingsFileParser = std::function<SettingsRead(const std::string& path)>;

// The layer of a settings object as `parser` reads it.
SettingsLayer settings_layer(nlohmann::ordered_json object, ParsedSettings (*parser)(const nlohmann::ordered_json&));

// Setup and project files: a missing file is the empty layer.
SettingsRead parse_setup_file(const std::string& path);
// The defaults file: the same, with the scope rules.
SettingsRead parse_defaults_file(const std::string& path);

// The file's current value. A cached path is read again only when `changed`
// holds it; the mark is taken first, cached or not. Call with the registry
// lock held. Returns a copy.
CachedFile read_json_cached(PathMap<CachedFile>& cache, PathSet& changed, const std::string& path,
                            const SettingsFileParser& parse);
// The same without the copy: the entry in `cache`, valid until that path is
// read again or the cache changes otherwise.
const CachedFile& cached_file(PathMap<CachedFile>& cache, PathSet& changed, const std::string& path,
                              const SettingsFileParser& parse);

// Whether `path` must be read before its cached value can be used.
bool needs_read(const PathMap<CachedFile>& cache, const PathSet& changed, const std::string& path);

// Takes the path's mark and stores what a read of it gave, as the cached
// read does (a failed read keeps the last good layer). Needs no file access,
// so the read itself can happen without the registry lock.
const CachedFile& store_settings_read(PathMap<CachedFile>& cache, PathSet& changed, const std::string& path,
                                      SettingsRead read);

// The defaults layer from `config_dir`/defaults.json; the empty layer, and no
// cache touched, without a configuration folder.
CachedFile read_defaults(const std::optional<std::string>& config_dir, PathMap<CachedFile>& defaults_files,
                         PathSet& changed);

// (canonical setup folder, canonical working folder), ordered by the first
// path, then the second, each component-wise.
using ProjectLookupKey = std::pair<std::string, std::string>;
struct PathPairLess {
  bool operator()(const ProjectLookupKey& a, const ProjectLookupKey& b) const {
    int c = compare_paths(a.first, b.first);
    if (c != 0) return c < 0;
    return compare_paths(a.second, b.second) < 0;
  }
};
using ProjectLookups = std::map<ProjectLookupKey, std::optional<std::string>, PathPairLess>;

// The nearest ".pebblers.json" from the working folder up to the home folder
// (a linked worktree searches from the same folder of its main checkout).
// Only folders inside the home folder have one.
std::optional<std::string> find_project_file(const std::string& folder, const std::string& home);

// For a folder in a linked git worktree, the same folder in its main checkout.
// Expects canonical paths.
std::optional<std::string> worktree_main_folder(const std::string& folder, const std::string& home);

// The folder that identifies a project.
std::string project_folder_key(const std::string& folder, const std::string& home);

// After the project file at `path` was created, changed or removed: searches
// again every lookup that found nothing or found that file, and every lookup
// whose search starts at or below that file's folder (a nearer new file wins).
void refresh_project_lookups(ProjectLookups& lookups, const std::string& home, const std::string& path);
// The test it makes for each lookup (`canonical_home` already resolved).
bool lookup_affected_by(const std::string& working, const std::optional<std::string>& found,
                        const std::string& canonical_home, const std::string& path);

}  // namespace pebbbblers
