/*
 * Handles paths as text, split into components, and reads files with checks on their type.
 * Comparison, prefix, parent and file name all rest on path_components, so they agree on repeated
 * slashes, trailing slashes and inner dots without touching the disk. Only canonicalize and what
 * calls it resolve links.
 */
#include "app/setups/paths.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "core/fd.hpp"

namespace pebbbblers {

// Splits "/a//b/./c/" into "/", "a", "b", "c". The views point into `path`, which must outlive
// them.
std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  if (!path.empty() && path[0] == '/') {
    out.push_back(path.substr(0, 1));
    i = 1;
  }
  while (i < path.size()) {
    std::size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(i, end - i);
    if (!part.empty()) {
      // A dot survives only at the very start, so "./a" and "a" differ while "a/./b" equals "a/b".
      // ".." is kept, since with links it cannot be resolved from the text alone.
      if (part != "." || (i == 0 && out.empty())) out.push_back(part);
    }
    i = end + 1;
  }
  return out;
}

bool paths_equal(std::string_view a, std::string_view b) {
  if (a == b) return true;
  return path_components(a) == path_components(b);
}

// Orders by component, not by byte: "a/b" comes before "a-b" because "a" is a prefix of "a-b",
// although '-' sorts before '/'. A path comes before the paths below it.
int compare_paths(std::string_view a, std::string_view b) {
  if (a == b) return 0;
  auto ca = path_components(a);
  auto cb = path_components(b);
  std::size_t n = ca.size() < cb.size() ? ca.size() : cb.size();
  for (std::size_t i = 0; i < n; ++i) {
    int c = ca[i].compare(cb[i]);
    if (c != 0) return c < 0 ? -1 : 1;
  }
  if (ca.size() == cb.size()) return 0;
  return ca.size() < cb.size() ? -1 : 1;
}

// Compares whole components, so "/ab" does not start with "/a". An empty base matches every path.
bool path_starts_with(std::string_view path, std::string_view base) {
  auto cp = path_components(path);
  auto cb = path_components(base);
  if (cb.size() > cp.size()) return false;
  for (std::size_t i = 0; i < cb.size(); ++i) {
    if (cp[i] != cb[i]) return false;
  }
  return true;
}

namespace {

std::string join_components(const std::vector<std::string_view>& parts, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i == 0 && parts[i] == "/") {
      out = "/";
      continue;
    }
    if (!out.empty() && out.back() != '/') out += '/';
    out += parts[i];
  }
  return out;
}

}  // namespace

// "/a" gives "/" and "a" gives an empty string; "/" and an empty path have no parent.
std::optional<std::string> path_parent(std::string_view path) {
  auto parts = path_components(path);
  if (parts.empty()) return std::nullopt;
  if (parts.size() == 1 && parts[0] == "/") return std::nullopt;
  return join_components(parts, parts.size() - 1);
}

std::optional<std::string> path_file_name(std::string_view path) {
  auto parts = path_components(path);
  if (parts.empty()) return std::nullopt;
  std::string_view last = parts.back();
  if (last == "/" || last == "." || last == "..") return std::nullopt;
  return std::string(last);
}

std::string path_join(std::string_view base, std::string_view rest) {
  // An absolute `rest` replaces the base entirely.
  if (!rest.empty() && rest[0] == '/') return std::string(rest);
  std::string out(base);
  if (!out.empty() && out.back() != '/') out += '/';
  out += rest;
  return out;
}

std::optional<std::string> canonicalize(const std::string& path) {
  if (path.empty()) return std::nullopt;
  // Given a null buffer, realpath allocates the result, which must be freed here. It fails when
  // the path does not exist.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::string out(resolved);
  std::free(resolved);
  return out;
}

std::string canonical_or_given(const std::string& path) {
  auto c = canonicalize(path);
  return c ? std::move(*c) : path;
}

std::string os_error_text(int errnum) {
  return std::generic_category().message(errnum) + " (os error " + std::to_string(errnum) + ")";
}

FileReadResult read_file_safely(const std::string& path) {
  FileReadResult out;
  // O_NONBLOCK keeps the open from hanging on a pipe without a writer; the type check below then
  // turns the pipe away.
  int raw = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (raw < 0) {
    int e = errno;
    out.failure.not_found = (e == ENOENT);
    out.failure.message = os_error_text(e);
    return out;
  }
  UniqueFd fd(raw);
  struct stat st{};
  // Asks the open descriptor and not the path, so the type checked belongs to the file that is
  // read.
  if (::fstat(fd.get(), &st) != 0) {
    out.failure.message = os_error_text(errno);
    return out;
  }
  if (S_ISDIR(st.st_mode)) {
    out.failure.message = os_error_text(EISDIR);
    return out;
  }
  if (!S_ISREG(st.st_mode)) {
    out.failure.message = "not a regular file";
    return out;
  }
  std::string bytes;
  // The size is only a hint for the allocation; reading goes on until end of file, even if the
  // file has grown.
  if (st.st_size > 0) bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      out.failure.message = os_error_text(errno);
      return out;
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  // Set only after a complete read, so a failure midway returns no partial bytes. An empty file
  // gives an empty string, not a failure.
  out.bytes = std::move(bytes);
  return out;
}

}  // namespace pebbbblers
