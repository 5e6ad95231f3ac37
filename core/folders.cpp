#include "core/folders.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <string_view>

#include "core/file_read.hpp"
#include "core/paths.hpp"

namespace pebbbblers {

Result<void> create_folders(const std::string& folder, mode_t mode) {
  if (folder.empty()) return {};
  if (names_folder(folder)) return {};
  std::string current;
  for (std::string_view part : path_components(folder)) {
    current = current.empty() && part == "/" ? std::string("/") : path_join(current, part);
    if (current == "/" || part == "." || part == "..") continue;
    if (::mkdir(current.c_str(), mode) == 0) continue;
    int e = errno;
    if (e == EEXIST && names_folder(current)) continue;
    return make_error(os_error_text(e));
  }
  return {};
}

}  // namespace pebbbblers
