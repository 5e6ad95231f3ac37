/*
 * Gives tests a temporary folder that lives as long as its TempFolder object, and helpers to
 * write, read and inspect files. A path that cannot be opened or examined is reported by the
 * readers through their return value: an empty result, false or a marker.
 */
#pragma once
// Small helpers for the settings tests: a scratch folder and file access.
#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace setups_test {

// Owns the folder: the destructor deletes the whole tree, so keep one object in place and do not
// copy it.
struct TempFolder {
  std::string path;
  TempFolder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "pebbbblers-setups-XXXXXX").string();
    // mkdtemp overwrites the six X's in place, so it needs a writable buffer.
    char* made = ::mkdtemp(tmpl.data());
    path = made != nullptr ? std::string(made) : std::string();
  }
  ~TempFolder() {
    // The error_code overloads keep cleanup from throwing out of a destructor.
    std::error_code ec;
    // Restore search rights first so locked-down fixtures can be removed.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path, ec);
  }
  std::string operator/(const std::string& rest) const { return path + "/" + rest; }
};

inline void write_text(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> out;
  if (DIR* d = ::opendir(folder.c_str())) {
    // Entries come in directory order, so sort them before comparing with a fixed list.
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") out.push_back(n);
    }
    ::closedir(d);
  }
  return out;
}

inline unsigned mode_of(const std::string& path) {
  struct stat st{};
  // Real results are masked to 07777, so this marker cannot be mistaken for a mode.
  if (::stat(path.c_str(), &st) != 0) return 0xFFFFFFFFu;
  return st.st_mode & 07777;
}

inline bool is_link(const std::string& path) {
  struct stat st{};
  // lstat examines the link itself, where stat would follow it.
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace setups_test
