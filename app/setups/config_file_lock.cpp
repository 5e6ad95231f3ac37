#include "app/setups/config_file_lock.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <utility>

#include "app/setups/app_files.hpp"
#include "core/paths.hpp"
#include "core/siphash.hpp"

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

}  // namespace pebbbblers
