/*
 * Keeps launch at login as a desktop entry file and nothing else: enabling writes it, disabling
 * removes it, and the state is found by reading the file again. The writer escapes the program
 * path for the Exec key and the reader undoes those steps in reverse, then compares the result
 * with the program. The two must stay exact inverses, or an entry just written would read as
 * disabled.
 */
#include "app/autostart.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "app/install/program_path.hpp"
#include "app/setups/app_files.hpp"
#include "app/setups/atomic.hpp"
#include "core/file_read.hpp"
#include "core/folders.hpp"
#include "core/paths.hpp"

namespace pebbbblers {
namespace {

constexpr const char* kEntryName = "pebbbblers.desktop";
constexpr std::size_t kMaxEntryBytes = 64 * 1024;

// The program an Exec value starts, as a launcher reads it: the string
// value's escapes first, then the first argument, quoted or bare, then "%%".
std::string program_of_exec(std::string_view value) {
  std::string plain;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept.
    if (value[i] != '\\' || i + 1 == value.size()) {
      plain += value[i];
      continue;
    }
    const char c = value[++i];
    plain += c == 's' ? ' ' : c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
  }
  std::string arg;
  if (!plain.empty() && plain[0] == '"') {
    for (std::size_t i = 1; i < plain.size() && plain[i] != '"'; ++i) {
      // This undoes the second layer, the quoting: what the file holds as \\$ has become \$ by now
      // and yields $ here.
      if (plain[i] == '\\' && i + 1 < plain.size()) ++i;
      arg += plain[i];
    }
  } else {
    arg = plain.substr(0, plain.find(' '));
  }
  std::string out;
  for (std::size_t i = 0; i < arg.size(); ++i) {
    out += arg[i];
    // "%%" gives one "%", while a lone "%" is kept as it stands.
    if (arg[i] == '%' && i + 1 < arg.size() && arg[i + 1] == '%') ++i;
  }
  return out;
}

}  // namespace

std::string autostart_entry_text(const std::string& program) {
  // Inside a quoted Exec argument these four are escaped with a backslash;
  // the string value's own escaping then doubles every backslash. "%" is a
  // field code anywhere and becomes "%%".
  std::string quoted = "\"";
  for (char c : program) {
    if (c == '\\') {
      // One backslash in the path takes four in the file: quoting makes two, and the string
      // escaping doubles each.
      quoted += "\\\\\\\\";
      continue;
    }
    if (c == '"' || c == '`' || c == '$') quoted += "\\\\";
    if (c == '%') {
      quoted += "%%";
      continue;
    }
    // A raw line break would end the Exec line, so it is written as the string escape \n.
    if (c == '\n') {
      quoted += "\\n";
      continue;
    }
    quoted += c;
  }
  quoted += '"';
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Version=1.0\n"
         "Name=Pebbbblers\n"
         "Comment=Pixel companions for your coding agents\n"
         "Exec=" + quoted + "\n"
         "StartupNotify=false\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

Autostart::Autostart(std::optional<std::string> folder, std::string program)
    : folder_(std::move(folder)), program_(std::move(program)) {
  if (folder_) entry_ = path_join(*folder_, kEntryName);
}

Autostart Autostart::from_environment() {
  std::optional<std::string> folder;
  if (auto base = config_base()) folder = path_join(*base, "autostart");
  // From an AppImage the login entry must start the image, not its mount.
  const char* appimage = std::getenv("APPIMAGE");
  Result<std::string> exe = pick_hook_exe(running_exe_path(),
                                          appimage ? std::optional<std::string>(appimage) : std::nullopt);
  // Without a known executable the program stays empty, which makes is_enabled false and enable
  // fail; disable does not look at it.
  return Autostart(std::move(folder), exe ? *exe : std::string());
}

bool Autostart::is_enabled() const {
  if (!entry_ || program_.empty()) return false;
  std::optional<std::string> text = read_regular_file(*entry_, kMaxEntryBytes);
  if (!text) return false;
  bool in_entry = false;
  std::size_t pos = 0;
  while (pos < text->size()) {
    std::size_t end = text->find('\n', pos);
    if (end == std::string::npos) end = text->size();
    std::string_view line(text->data() + pos, end - pos);
    pos = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with('[')) {
      // Only the main group counts, so an Exec line under another header is skipped.
      in_entry = line == "[Desktop Entry]";
      continue;
    }
    if (!in_entry || !line.starts_with("Exec")) continue;
    std::string_view rest = line.substr(4);
    while (rest.starts_with(' ')) rest.remove_prefix(1);
    // Drops longer keys that merely begin with Exec; spaces around the equals sign are allowed.
    if (!rest.starts_with('=')) continue;
    rest.remove_prefix(1);
    while (rest.starts_with(' ')) rest.remove_prefix(1);
    // The first Exec line decides; an entry that starts some other program reads as off.
    return program_of_exec(rest) == program_;
  }
  return false;
}

Result<void> Autostart::enable() const {
  if (!entry_) return make_error("no configuration folder to keep the autostart entry in");
  if (program_.empty()) return make_error("the app's own executable cannot be found");
  if (auto made = create_folders(*folder_); !made) {
    return make_error("cannot create " + *folder_ + ": " + made.error());
  }
  return write_file_atomically(*entry_, autostart_entry_text(program_), PermissionPolicy::exact(0644));
}

Result<void> Autostart::disable() const {
  if (!entry_) return make_error("no configuration folder to keep the autostart entry in");
  // An entry that is already gone counts as disabled.
  if (::unlink(entry_->c_str()) != 0 && errno != ENOENT) {
    return make_error("cannot remove " + *entry_ + ": " + std::strerror(errno));
  }
  return {};
}

}  // namespace pebbbblers
