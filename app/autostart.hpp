#pragma once
// Launch at login: an XDG autostart entry that starts the desktop app with no
// arguments. The entry is the whole state.
#include <optional>
#include <string>

#include "core/result.hpp"

namespace pebbbblers {

class Autostart {
 public:
  // `folder` is the autostart folder ("autostart" under the configuration
  // base); none when there is no base, so every change fails.
  Autostart(std::optional<std::string> folder, std::string program);

  // The folder of the environment: XDG_CONFIG_HOME when absolute, else
  // ~/.config, joined with "autostart"; the program is the running executable.
  static Autostart from_environment();

  // True when the entry is a regular file (links followed) whose Exec starts
  // this program, as a launcher would read it; never fails.
  bool is_enabled() const;
  Result<void> enable() const;
  Result<void> disable() const;

  const std::optional<std::string>& entry_path() const { return entry_; }

 private:
  std::optional<std::string> folder_;
  std::optional<std::string> entry_;
  std::string program_;
};

// The entry's text for `program`, its Exec key quoted so that no character of
// the path is read as a field code or a separator.
std::string autostart_entry_text(const std::string& program);

}  // namespace pebbbblers
