#include "app/install/program_path.hpp"

#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "core/paths.hpp"
#include "core/file_read.hpp"
#include "core/log.hpp"
#include "core/utf8.hpp"

namespace pebbbblers {
namespace {

constexpr const char* kSelfExe = "/proc/self/exe";
constexpr std::string_view kDeletedSuffix = " (deleted)";

// The reason goes into the message shown when the hooks have nothing to run.
Result<std::string> read_link(const char* link) {
  errno = 0;
  if (auto target = read_symlink(link)) return std::move(*target);
  // A target too long to read leaves errno as it was.
  return make_error(os_error_text(errno != 0 ? errno : ENAMETOOLONG));
}

std::optional<std::string> appimage_from_environment() {
  const char* value = ::getenv("APPIMAGE");
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace

Result<std::string> exe_path_from_link(const std::string& reported, const std::string& image) {
  if (!std::string_view(reported).ends_with(kDeletedSuffix)) return reported;
  struct stat running{};
  struct stat named{};
  if (::stat(image.c_str(), &running) == 0 && ::stat(reported.c_str(), &named) == 0 &&
      running.st_dev == named.st_dev && running.st_ino == named.st_ino) {
    return reported;
  }
  // Upgraded in place: the new file at the old place is what hooks should run.
  std::string stripped = reported.substr(0, reported.size() - kDeletedSuffix.size());
  if (!stripped.empty() && names_regular_file(stripped)) return stripped;
  return make_error(os_error_text(ENOENT));
}

Result<std::string> running_exe_path() {
  auto link = read_link(kSelfExe);
  if (!link) return link;
  return exe_path_from_link(*link, kSelfExe);
}

Result<std::string> pick_hook_exe(const Result<std::string>& executable, const std::optional<std::string>& appimage) {
  if (!executable) {
    return make_error("Couldn't work out where Pebbbblers is running from (" + executable.error() +
                      "), so there is nothing for the hooks to run.");
  }
  if (is_appimage_mount_path(*executable) && appimage && !appimage->empty() && (*appimage)[0] == '/') {
    return *appimage;
  }
  return *executable;
}

std::string hook_exe_path() {
  auto picked = pick_hook_exe(running_exe_path(), appimage_from_environment());
  if (!picked) {
    log_line(picked.error());
    return std::string();
  }
  return std::move(picked).value();
}

const std::optional<std::string>& own_program_path() {
  static std::once_flag once;
  static std::optional<std::string> path;
  std::call_once(once, [] {
    auto picked = pick_hook_exe(running_exe_path(), appimage_from_environment());
    if (picked && !picked->empty()) path = std::move(picked).value();
  });
  return path;
}

bool is_appimage_mount_path(std::string_view path) {
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(i, end - i);
    if (part.starts_with(".mount_")) return true;
    i = end + 1;
  }
  return false;
}

bool app_path_problem(std::string_view path) {
  const std::string text = utf8::lossy(path);
  if (text.find("/AppTranslocation/") != std::string::npos) return true;
  if (text.rfind("/Volumes/", 0) == 0) return true;
  return is_appimage_mount_path(path);
}

bool is_own_command(std::string_view command, std::optional<std::string_view> expected) {
  if (auto name = path_file_name(command)) {
    const std::string text = utf8::lossy(*name);
    std::string lower = text;
    for (char& c : lower) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (lower.ends_with(".appimage") &&
        (lower.find("pebbbblers") != std::string::npos || lower.find("pebblers") != std::string::npos)) {
      return true;
    }
    std::string_view stem = text;
    if (stem.ends_with(".exe")) stem.remove_suffix(4);
    if (stem == "pebblers" || stem == "claude-pebblers" || stem == "pebbbblers") return true;
  }
  if (expected && !expected->empty()) return paths_equal(command, *expected);
  return false;
}

}  // namespace pebbbblers
