#pragma once
// Shared machinery for editing files in place: the process-wide per-file edit
// lock, and the JSON object helpers the editors use.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/fd.hpp"
#include "core/result.hpp"

namespace pebbbblers {

// Why an edit (or a status read) of an agent file failed.
struct InstallError {
  enum class Kind { Invalid, ReadFailed, WriteFailed, TemporaryCopy, UnknownAppPath };
  Kind kind = Kind::Invalid;
  // Invalid: the fault, without the file name; ReadFailed/WriteFailed: the
  // system's error text; empty for the other two.
  std::string text;

  bool operator==(const InstallError&) const = default;
};

// "{file} {text}", "{file} could not be read: {}", "{file} could not be
// written: {}", or the fixed texts of the two program-path faults.
std::string install_error_message(std::string_view file_name, const InstallError& error);

// A value or an InstallError.
template <class T>
using InstallResult = Expected<T, InstallError>;

// Nothing on success, or the InstallError of an edit that did not happen.
using InstallFailure = std::optional<InstallError>;

// An agent file as an insertion-ordered JSON object. A missing file, or one
// holding only white space, reads as {}. Not valid UTF-8, or unreadable:
// ReadFailed; not JSON or not an object: Invalid. Takes no edit lock.
InstallResult<nlohmann::ordered_json> load_json_object(const std::string& path);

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

// Removes `key` from an object by moving the object's last key into its place;
// every other key keeps its position. No such key, or not an object: no change.
void json_object_swap_remove(nlohmann::ordered_json& object, std::string_view key);

// Position of `key` among the object's members; none when absent.
std::optional<std::size_t> object_key_index(const nlohmann::ordered_json& object, std::string_view key);

// The value under `key`, inserting `vacant` at the end of the object when the
// key is absent. `object` must be an object.
nlohmann::ordered_json& json_object_insert_vacant(nlohmann::ordered_json& object, std::string_view key,
                                                  nlohmann::ordered_json vacant);

// Removes `key` and returns its value; the keys after it move up, so the
// order of the rest is kept. None when absent or not an object.
std::optional<nlohmann::ordered_json> json_object_shift_remove(nlohmann::ordered_json& object,
                                                               std::string_view key);

// Equality as the status checks need it: whole numbers equal only whole
// numbers of the same value (5 is not 5.0), object members in any order,
// texts byte for byte.
bool json_values_equal(const nlohmann::ordered_json& a, const nlohmann::ordered_json& b);

// Copies the file's current content to "<name>.pebblers-backup" beside it
// (with the permission bits of its real target), then replaces it with
// `bytes` atomically, keeping its permission bits. A missing file gets no
// backup. Any failure is WriteFailed; a failed backup leaves the file alone.
[[nodiscard]] InstallFailure backup_and_write(const std::string& path, std::string_view bytes);

// The pretty JSON of `root` into "settings.json" of the setup folder.
[[nodiscard]] InstallFailure write_settings_json(const std::string& setup_folder, const nlohmann::ordered_json& root);

// The pretty JSON of `root` into `path`; a failure is worded for `file_name`.
Result<void> write_agent_json(const std::string& path, std::string_view file_name,
                              const nlohmann::ordered_json& root);

// Pretty JSON: two spaces per level, ": " after keys, keys in object order,
// {} and [] for empty containers, followed by one line feed. Invalid UTF-8 in
// texts is replaced by U+FFFD rather than failing.
std::string write_json_pretty(const nlohmann::ordered_json& value);

}  // namespace pebbbblers
