#include "app/install/file_access.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <condition_variable>
#include <mutex>
#include <optional>

#include "app/setups/atomic.hpp"
#include "app/setups/paths.hpp"
#include "core/json_reader.hpp"
#include "core/siphash.hpp"
#include "core/utf8.hpp"

namespace pebbbblers {
namespace {

namespace fs = std::filesystem;

struct LockTable {
  std::mutex mutex;
  std::condition_variable released;
  PathSet held;  // compared component by component
};

LockTable& table() {
  static LockTable t;
  return t;
}

}  // namespace

fs::path config_file_lock_key(const fs::path& path) {
  const std::string& given = path.native();
  if (auto canonical = canonicalize(given)) return *canonical;
  auto name = path_file_name(given);
  auto parent = path_parent(given);
  if (name && parent) {
    if (auto canonical_parent = canonicalize(*parent)) return path_join(*canonical_parent, *name);
  }
  return path;
}

std::optional<std::string> cross_process_lock_path(const fs::path& key) {
  std::optional<std::string> base;
  if (const char* runtime = ::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') {
    base = path_join(runtime, "pebbbblers");
  } else if (auto config = app_config_dir()) {
    base = *config;
  }
  if (!base) return std::nullopt;
  char name[32];
  std::snprintf(name, sizeof name, "%016llx.lock", static_cast<unsigned long long>(siphash13(key.native())));
  return path_join(path_join(*base, "edit-locks"), name);
}

namespace {

// Best effort: without a place for the lock file, only this process is kept
// in order, as before.
UniqueFd lock_across_processes(const fs::path& key) {
  auto path = cross_process_lock_path(key);
  if (!path) return UniqueFd();
  std::error_code ec;
  const fs::path folder = fs::path(*path).parent_path();
  fs::create_directories(folder, ec);
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
  UniqueFd fd(::open(path->c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return UniqueFd();
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return UniqueFd();
  }
  return fd;
}

}  // namespace

ConfigFileLock lock_config_file(const fs::path& path) {
  fs::path key = config_file_lock_key(path);
  LockTable& t = table();
  {
    std::unique_lock<std::mutex> lock(t.mutex);
    t.released.wait(lock, [&] { return t.held.count(key.native()) == 0; });
    t.held.insert(key.native());
  }
  // Only one thread of this process gets here per key, so the flock below
  // waits only for other processes.
  UniqueFd across = lock_across_processes(key);
  return ConfigFileLock(std::move(key), std::move(across));
}

void unlock_config_file(const fs::path& key) {
  LockTable& t = table();
  {
    std::lock_guard<std::mutex> lock(t.mutex);
    t.held.erase(key.native());
  }
  t.released.notify_all();
}

ConfigFileLock::ConfigFileLock(ConfigFileLock&& other) noexcept
    : key_(std::move(other.key_)), across_(std::move(other.across_)), held_(std::exchange(other.held_, false)) {}

ConfigFileLock::~ConfigFileLock() {
  across_.reset();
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

std::optional<std::size_t> object_key_index(const nlohmann::ordered_json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  std::size_t i = 0;
  for (auto it = object.begin(); it != object.end(); ++it, ++i) {
    if (it.key() == key) return i;
  }
  return std::nullopt;
}

nlohmann::ordered_json& json_object_insert_vacant(nlohmann::ordered_json& object, std::string_view key,
                                                  nlohmann::ordered_json vacant) {
  auto it = object.find(key);
  if (it != object.end()) return *it;
  return object[std::string(key)] = std::move(vacant);
}

std::optional<nlohmann::ordered_json> json_object_shift_remove(nlohmann::ordered_json& object,
                                                               std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  nlohmann::ordered_json value = std::move(*it);
  object.erase(it);  // the ordered map closes the gap in place
  return value;
}

bool json_values_equal(const nlohmann::ordered_json& a, const nlohmann::ordered_json& b) {
  using V = nlohmann::ordered_json::value_t;
  const bool a_whole = a.is_number_integer();  // signed or unsigned
  const bool b_whole = b.is_number_integer();
  if (a_whole || b_whole) {
    if (!a_whole || !b_whole) return false;
    const bool a_neg = a.type() == V::number_integer && a.get<std::int64_t>() < 0;
    const bool b_neg = b.type() == V::number_integer && b.get<std::int64_t>() < 0;
    if (a_neg || b_neg) return a_neg && b_neg && a.get<std::int64_t>() == b.get<std::int64_t>();
    return a.get<std::uint64_t>() == b.get<std::uint64_t>();
  }
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case V::array: {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!json_values_equal(a[i], b[i])) return false;
      }
      return true;
    }
    case V::object: {
      if (a.size() != b.size()) return false;
      for (auto it = a.begin(); it != a.end(); ++it) {
        auto other = b.find(it.key());
        if (other == b.end() || !json_values_equal(*it, *other)) return false;
      }
      return true;
    }
    case V::number_float:
      return a.get<double>() == b.get<double>();
    default:
      return a == b;  // null, booleans, texts, binary
  }
}

InstallFailure backup_and_write(const std::string& path, std::string_view bytes) {
  auto write_failed = [](std::string text) { return InstallError{InstallError::Kind::WriteFailed, std::move(text)}; };
  FileReadResult current = read_file_safely(path);
  if (current.bytes) {
    if (!utf8::is_valid(*current.bytes)) return write_failed("stream did not contain valid UTF-8");
    const std::string target = resolve_symlink_target(path);
    struct stat st{};
    const PermissionPolicy policy = ::stat(target.c_str(), &st) == 0
                                        ? PermissionPolicy::exact(st.st_mode & 07777)
                                        : PermissionPolicy::umask_default();
    auto saved = write_file_atomically(path + ".pebblers-backup", *current.bytes, policy);
    if (!saved) return write_failed(saved.error());
  } else if (!current.failure.not_found) {
    return write_failed(current.failure.message);
  }
  auto written = write_file_atomically(path, bytes, PermissionPolicy::keep_existing());
  if (!written) return write_failed(written.error());
  return std::nullopt;
}

InstallFailure write_settings_json(const std::string& setup_folder, const nlohmann::ordered_json& root) {
  return backup_and_write(path_join(setup_folder, "settings.json"), write_json_pretty(root));
}

Result<void> write_agent_json(const std::string& path, std::string_view file_name,
                              const nlohmann::ordered_json& root) {
  if (auto failed = backup_and_write(path, write_json_pretty(root))) {
    return make_error(install_error_message(file_name, *failed));
  }
  return {};
}

std::string write_json_pretty(const nlohmann::ordered_json& value) {
  std::string text = value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  text.push_back('\n');
  return text;
}

std::string install_error_message(std::string_view file_name, const InstallError& error) {
  std::string name(file_name);
  switch (error.kind) {
    case InstallError::Kind::Invalid:
      return name + " " + error.text;
    case InstallError::Kind::ReadFailed:
      return name + " could not be read: " + error.text;
    case InstallError::Kind::WriteFailed:
      return name + " could not be written: " + error.text;
    case InstallError::Kind::TemporaryCopy:
      return "Pebbbblers is running from a temporary copy. Move it somewhere permanent (on a Mac, to "
             "Applications), open it from there, and connect again.";
    case InstallError::Kind::UnknownAppPath:
      return "Couldn't work out where Pebbbblers is running from, so there is nothing for Claude Code to "
             "run. Restart the app and connect again.";
  }
  return name;
}

InstallResult<nlohmann::ordered_json> load_json_object(const std::string& path) {
  FileReadResult read = read_file_safely(path);
  if (!read.bytes) {
    if (read.failure.not_found) return nlohmann::ordered_json::object();
    return InstallError{InstallError::Kind::ReadFailed, read.failure.message};
  }
  const std::string& text = *read.bytes;
  if (!utf8::is_valid(text)) {
    return InstallError{InstallError::Kind::ReadFailed, "stream did not contain valid UTF-8"};
  }
  if (utf8::trim(text).empty()) return nlohmann::ordered_json::object();
  auto parsed = json::parse_json(text);
  if (!parsed) return InstallError{InstallError::Kind::Invalid, "is not valid JSON: " + parsed.error()};
  if (!parsed->is_object()) return InstallError{InstallError::Kind::Invalid, "is not a JSON object"};
  return std::move(*parsed);
}

}  // namespace pebbbblers
