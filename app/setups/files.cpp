#include "app/setups/files.hpp"

#include <sys/stat.h>

#include <mutex>

#include "core/file_read.hpp"
#include "core/json_reader.hpp"
#include "core/log.hpp"
#include "core/utf8.hpp"

namespace pebbbblers {

namespace {

using Json = nlohmann::ordered_json;

SettingsReadError unreadable(std::string message) {
  return {SettingsReadErrorKind::Unreadable, std::move(message)};
}
SettingsReadError invalid_json(std::string message) {
  return {SettingsReadErrorKind::InvalidJson, std::move(message)};
}

// Git's one-line pointer files (".git" of a worktree, "commondir") hold a
// path; anything larger is not one, and is not read whole.
constexpr std::size_t kGitPointerLimit = 64 * 1024;

// A small text file, whitespace-trimmed; none when it cannot be read as text.
std::optional<std::string> read_trimmed(const std::string& path) {
  auto read = read_whole_file(path, kGitPointerLimit);
  if (!read || !utf8::is_valid(*read)) return std::nullopt;
  return std::string(utf8::trim(*read));
}

// `folder` relative to its ancestor `base`, component by component.
std::string relative_to(std::string_view folder, std::string_view base) {
  auto parts = path_components(folder);
  std::size_t skip = path_components(base).size();
  std::string out;
  for (std::size_t i = skip; i < parts.size(); ++i) {
    if (!out.empty()) out += '/';
    out += parts[i];
  }
  return out;
}

// Tells the user once which keys of the file at `path` nothing reads (a file
// is read again on every change, and each read would repeat it); again only
// when that list changes.
void log_keys_not_understood(const std::string& path, const Json& object) {
  static std::mutex m;
  static PathMap<std::vector<std::string>> told;
  std::vector<std::string> keys = settings_keys_not_understood(object);
  std::lock_guard<std::mutex> g(m);
  auto it = told.find(path);
  if (keys.empty()) {
    if (it != told.end()) told.erase(it);
    return;
  }
  if (it != told.end() && it->second == keys) return;
  std::string text = path + ": not understood, so ignored: ";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i > 0) text += ", ";
    text += keys[i];
    if (auto section = settings_section_of(keys[i])) text += " (it belongs under \"" + std::string(*section) + "\")";
  }
  log_line(text);
  told.insert_or_assign(path, std::move(keys));
}

// A settings file read with `parser`: a missing file is the empty layer.
SettingsRead read_settings_file(const std::string& path, ParsedSettings (*parser)(const Json&)) {
  FileReadResult read = read_file_safely(path);
  if (!read.bytes) {
    if (read.failure.not_found) return SettingsLayer{};
    return unreadable(std::move(read.failure.message));
  }
  if (!utf8::is_valid(*read.bytes)) return unreadable("stream did not contain valid UTF-8");
  auto value = json::parse_json(*read.bytes);
  if (!value) return invalid_json(value.error());
  if (!value->is_object()) return invalid_json("expected an object");
  log_keys_not_understood(path, *value);
  return settings_layer(std::move(*value), parser);
}

}  // namespace

SettingsLayer settings_layer(Json object, ParsedSettings (*parser)(const Json&)) {
  ParsedSettings parsed = parser(object);
  SettingsLayer layer;
  layer.patch = std::move(parsed.patch);
  layer.warnings = std::move(parsed.warnings);
  layer.object = std::move(object);
  layer.found = true;
  return layer;
}

SettingsRead parse_setup_file(const std::string& path) { return read_settings_file(path, parse_settings); }

SettingsRead parse_defaults_file(const std::string& path) { return read_settings_file(path, apply_scope_rules); }

CachedFile read_json_cached(PathMap<CachedFile>& cache, PathSet& changed, const std::string& path,
                            const SettingsFileParser& parse) {
  return cached_file(cache, changed, path, parse);
}

const CachedFile& cached_file(PathMap<CachedFile>& cache, PathSet& changed, const std::string& path,
                              const SettingsFileParser& parse) {
  const bool marked = changed.count(path) > 0;
  auto it = cache.find(path);
  if (it != cache.end() && !marked) return it->second;
  return store_settings_read(cache, changed, path, parse(path));
}

bool needs_read(const PathMap<CachedFile>& cache, const PathSet& changed, const std::string& path) {
  return changed.count(path) > 0 || cache.find(path) == cache.end();
}

const CachedFile& store_settings_read(PathMap<CachedFile>& cache, PathSet& changed, const std::string& path,
                                      SettingsRead read) {
  changed.erase(path);
  auto it = cache.find(path);
  CachedFile next;
  if (it != cache.end()) next.layer = it->second.layer;
  if (auto* layer = std::get_if<SettingsLayer>(&read)) {
    next.layer = std::move(*layer);
  } else {
    auto& error = std::get<SettingsReadError>(read);
    next.problem = (error.kind == SettingsReadErrorKind::Unreadable ? "could not be read: " : "is not valid JSON: ") +
                   error.message;
  }
  // Stored under the path as given this time, whatever spelling came before.
  if (it != cache.end()) cache.erase(it);
  return cache.emplace(path, std::move(next)).first->second;
}

CachedFile read_defaults(const std::optional<std::string>& config_dir, PathMap<CachedFile>& defaults_files,
                         PathSet& changed) {
  if (!config_dir) return CachedFile{};
  return read_json_cached(defaults_files, changed, path_join(*config_dir, "defaults.json"), parse_defaults_file);
}

std::optional<std::string> worktree_main_folder(const std::string& folder, const std::string& home) {
  if (!path_starts_with(folder, home)) return std::nullopt;
  std::string a = folder;
  for (;;) {
    const std::string dot_git = path_join(a, ".git");
    struct stat st{};
    if (::stat(dot_git.c_str(), &st) != 0) {
      if (paths_equal(a, home)) return std::nullopt;
      auto parent = path_parent(a);
      if (!parent) return std::nullopt;
      a = std::move(*parent);
      continue;
    }
    if (!S_ISREG(st.st_mode)) return std::nullopt;
    auto text = read_trimmed(dot_git);
    if (!text || text->size() < 7 || !text->starts_with("gitdir:")) return std::nullopt;
    const std::string git_dir = path_join(a, utf8::trim(std::string_view(*text).substr(7)));
    auto common = read_trimmed(path_join(git_dir, "commondir"));
    if (!common) return std::nullopt;
    auto common_dir = canonicalize(path_join(git_dir, *common));
    if (!common_dir || path_file_name(*common_dir) != ".git") return std::nullopt;
    auto main = path_parent(*common_dir);
    if (!main || !path_starts_with(*main, home)) return std::nullopt;
    return path_join(*main, relative_to(folder, a));
  }
}

std::optional<std::string> find_project_file(const std::string& folder, const std::string& home) {
  auto canonical_folder = canonicalize(folder);
  auto canonical_home = canonicalize(home);
  if (!canonical_folder || !canonical_home) return std::nullopt;
  if (!path_starts_with(*canonical_folder, *canonical_home)) return std::nullopt;
  std::string f = worktree_main_folder(*canonical_folder, *canonical_home).value_or(*canonical_folder);
  for (;;) {
    std::string candidate = path_join(f, ".pebblers.json");
    if (names_regular_file(candidate)) return candidate;
    if (paths_equal(f, *canonical_home)) return std::nullopt;
    auto parent = path_parent(f);
    if (!parent) return std::nullopt;
    f = std::move(*parent);
  }
}

std::string project_folder_key(const std::string& folder, const std::string& home) {
  auto canonical_folder = canonicalize(folder);
  if (!canonical_folder) return folder;
  auto canonical_home = canonicalize(home);
  if (!canonical_home) return *canonical_folder;
  return worktree_main_folder(*canonical_folder, *canonical_home).value_or(*canonical_folder);
}

bool lookup_affected_by(const std::string& working, const std::optional<std::string>& found,
                        const std::string& canonical_home, const std::string& path) {
  if (!found || paths_equal(*found, path)) return true;
  // A file nearer to a working folder than the one its lookup holds must win
  // too, so lookups whose search passes the changed file's folder are redone.
  const std::optional<std::string> changed_folder = path_parent(path);
  if (!changed_folder || changed_folder->empty()) return false;
  if (path_starts_with(working, *changed_folder)) return true;
  auto start = worktree_main_folder(working, canonical_home);
  return start && path_starts_with(*start, *changed_folder);
}

void refresh_project_lookups(ProjectLookups& lookups, const std::string& home, const std::string& path) {
  const std::string canonical_home = canonical_or_given(home);
  for (auto& [key, found] : lookups) {
    if (lookup_affected_by(key.second, found, canonical_home, path)) found = find_project_file(key.second, home);
  }
}

}  // namespace pebbbblers
