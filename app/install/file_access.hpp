#pragma once
// Reading and writing the agents' files: the error they report, reading a
// file as a JSON object, and writing one with its backup.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/setups/config_file_lock.hpp"
#include "core/json_object.hpp"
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

}  // namespace pebbbblers
