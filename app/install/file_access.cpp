#include "app/install/file_access.hpp"

#include <stdlib.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace pebbbblers {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> realpath_of(const fs::path& path) {
  if (path.empty()) return std::nullopt;
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  fs::path out(resolved);
  ::free(resolved);
  return out;
}

// Component form of a path for the lock table: a leading "/" is a component,
// repeated and trailing separators vanish, "." is dropped unless it comes
// first. Two paths with the same form name one key.
std::vector<std::string> components(const std::string& text) {
  std::vector<std::string> out;
  size_t i = 0;
  if (!text.empty() && text[0] == '/') {
    out.emplace_back("/");
    i = 1;
  }
  while (i < text.size()) {
    size_t j = text.find('/', i);
    if (j == std::string::npos) j = text.size();
    if (j > i) {
      std::string part = text.substr(i, j - i);
      if (part != "." || out.empty()) out.push_back(std::move(part));
    }
    i = j + 1;
  }
  return out;
}

struct ComponentLess {
  bool operator()(const std::vector<std::string>& a, const std::vector<std::string>& b) const {
    return a < b;
  }
};

struct LockTable {
  std::mutex mutex;
  std::condition_variable released;
  std::set<std::vector<std::string>, ComponentLess> held;
};

LockTable& table() {
  static LockTable t;
  return t;
}

}  // namespace

fs::path config_file_lock_key(const fs::path& path) {
  if (auto canonical = realpath_of(path)) return *canonical;
  fs::path name = path.filename();
  const std::string& n = name.native();
  if (!n.empty() && n != "." && n != ".." && path.has_parent_path()) {
    if (auto parent = realpath_of(path.parent_path())) return *parent / name;
  }
  return path;
}

ConfigFileLock lock_config_file(const fs::path& path) {
  fs::path key = config_file_lock_key(path);
  auto form = components(key.native());
  LockTable& t = table();
  std::unique_lock<std::mutex> lock(t.mutex);
  t.released.wait(lock, [&] { return t.held.count(form) == 0; });
  t.held.insert(std::move(form));
  return ConfigFileLock(std::move(key));
}

void unlock_config_file(const fs::path& key) {
  LockTable& t = table();
  {
    std::lock_guard<std::mutex> lock(t.mutex);
    t.held.erase(components(key.native()));
  }
  t.released.notify_all();
}

ConfigFileLock::ConfigFileLock(ConfigFileLock&& other) noexcept
    : key_(std::move(other.key_)), held_(std::exchange(other.held_, false)) {}

ConfigFileLock::~ConfigFileLock() {
  if (held_) unlock_config_file(key_);
}

void json_object_swap_remove(nlohmann::ordered_json& object, std::string_view key) {
  if (!object.is_object()) return;
  // The ordered map keeps keys const, so the object is rebuilt with the last
  // member moved into the hole.
  auto& members = object.get_ref<nlohmann::ordered_json::object_t&>();
  size_t hole = 0;
  while (hole < members.size() && (members.begin() + static_cast<std::ptrdiff_t>(hole))->first != key) ++hole;
  if (hole == members.size()) return;
  const size_t last = members.size() - 1;
  if (hole == last) {
    members.erase(members.begin() + static_cast<std::ptrdiff_t>(last));
    return;
  }
  nlohmann::ordered_json::object_t rebuilt;
  rebuilt.reserve(last);
  for (size_t i = 0; i < last; ++i) {
    auto& source = *(members.begin() + static_cast<std::ptrdiff_t>(i == hole ? last : i));
    rebuilt.emplace_back(source.first, std::move(source.second));
  }
  members = std::move(rebuilt);
}

std::string write_json_pretty(const nlohmann::ordered_json& value) {
  std::string text = value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  text.push_back('\n');
  return text;
}

}  // namespace pebbbblers
