#include "app/install/file_access.hpp"

#include <sys/stat.h>

#include <optional>

#include "app/setups/atomic.hpp"
#include "core/file_read.hpp"
#include "core/json_reader.hpp"
#include "core/paths.hpp"
#include "core/utf8.hpp"

namespace pebbbblers {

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
