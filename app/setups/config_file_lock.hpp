#pragma once
// The per-file edit lock: every edit of one file (an agent's configuration,
// a settings file) waits for the one before it, in this process and in
// another instance of the app.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "core/fd.hpp"

namespace pebbbblers {

// Guard of one file's edit lock; releasing it (end of scope, any exit path)
// releases the lock. Movable, not copyable. Besides the in-process table it
// holds an flock on a lock file of the key, so a second app instance editing
// the same file waits too.
class ConfigFileLock {
 public:
  explicit ConfigFileLock(std::filesystem::path key, UniqueFd across = UniqueFd())
      : key_(std::move(key)), across_(std::move(across)), held_(true) {}
  ConfigFileLock(ConfigFileLock&& other) noexcept;
  ConfigFileLock& operator=(ConfigFileLock&&) = delete;
  ConfigFileLock(const ConfigFileLock&) = delete;
  ConfigFileLock& operator=(const ConfigFileLock&) = delete;
  ~ConfigFileLock();

  const std::filesystem::path& key() const { return key_; }

 private:
  std::filesystem::path key_;
  UniqueFd across_;  // the flock between processes; closed before the key goes
  bool held_;
};

// The key under which a file is locked: its canonical path; for a file that
// does not exist yet, its canonical parent joined with its name; otherwise the
// path as given. So every spelling of one file takes the same lock.
std::filesystem::path config_file_lock_key(const std::filesystem::path& path);

// The lock file shared by every process for a key: under $XDG_RUNTIME_DIR
// when that is absolute, else the app's configuration folder; none without
// either. Lock files stay; removing one would let two lockers miss each other.
std::optional<std::string> cross_process_lock_path(const std::filesystem::path& key);

// Waits until no other holder has this file's lock, then takes it. Never
// fails; different files never wait for each other. Not re-entrant.
[[nodiscard]] ConfigFileLock lock_config_file(const std::filesystem::path& path);

// Releases a key and wakes every waiter. Called by the guard.
void unlock_config_file(const std::filesystem::path& key);

}  // namespace pebbbblers
