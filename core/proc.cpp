#include "core/proc.hpp"

#include <unistd.h>

#include <charconv>
#include <limits>

#include "core/file_read.hpp"

namespace pebbbblers {

namespace {

// Far above any /proc file read here (/proc/stat on a machine with
// thousands of CPUs is a few MiB).
constexpr std::size_t kProcFileLimit = 64u << 20;

std::string proc_path(std::string_view root, std::uint32_t pid, std::string_view leaf) {
  std::string path(root);
  path += '/';
  path += std::to_string(pid);
  path += '/';
  path += leaf;
  return path;
}

// Reads a whole small /proc file. These claim a size of 0, so `first_guess`
// sizes the buffer: a stat line is a few hundred bytes, so the usual cost is
// one open, one fstat, one read that fills the text and one read of EOF.
std::optional<std::string> read_small_file(const std::string& path, std::size_t first_guess) {
  auto text = read_whole_file(path, kProcFileLimit, first_guess);
  if (!text) return std::nullopt;
  return std::move(text).value();
}

template <class T>
std::optional<T> parse_unsigned(std::string_view s) {
  T value{};
  if (s.empty()) return std::nullopt;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return value;
}

std::uint64_t ticks_per_second() {
  static const std::uint64_t ticks = [] {
    long t = ::sysconf(_SC_CLK_TCK);
    return t > 0 ? static_cast<std::uint64_t>(t) : std::uint64_t{100};
  }();
  return ticks;
}

}  // namespace

std::optional<ProcStat> parse_proc_stat(std::string_view text) {
  // "PID (NAME) S PPID ...": NAME may hold spaces and ")", so the fields
  // after it start at the last ")".
  std::size_t open = text.find('(');
  std::size_t close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;

  std::string_view pid_text = text.substr(0, open);
  while (!pid_text.empty() && pid_text.back() == ' ') pid_text.remove_suffix(1);
  auto pid = parse_unsigned<std::uint32_t>(pid_text);
  if (!pid) return std::nullopt;

  ProcStat stat;
  stat.pid = *pid;
  stat.name = std::string(text.substr(open + 1, close - open - 1));

  // Fields after the name, counted from 3 (state) as proc(5) numbers them.
  std::string_view rest = text.substr(close + 1);
  int field = 2;
  bool have_parent = false;
  bool have_start = false;
  std::size_t i = 0;
  while (i < rest.size() && !(have_parent && have_start)) {
    while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\n')) ++i;
    if (i >= rest.size()) break;
    std::size_t j = i;
    while (j < rest.size() && rest[j] != ' ' && rest[j] != '\n') ++j;
    ++field;
    std::string_view token = rest.substr(i, j - i);
    if (field == 4) {
      // A ppid beyond u32 cannot be a pid; treat the line as unreadable.
      auto ppid = parse_unsigned<std::uint32_t>(token);
      if (!ppid) return std::nullopt;
      if (*ppid != 0) stat.parent = *ppid;
      have_parent = true;
    } else if (field == 22) {
      auto ticks = parse_unsigned<std::uint64_t>(token);
      if (!ticks) return std::nullopt;
      stat.start_ticks = *ticks;
      have_start = true;
    }
    i = j;
  }
  if (!have_parent || !have_start) return std::nullopt;
  return stat;
}

std::optional<ProcStat> read_proc_stat(std::uint32_t pid, std::string_view proc_root) {
  auto text = read_small_file(proc_path(proc_root, pid, "stat"), 512);
  if (!text) return std::nullopt;
  auto stat = parse_proc_stat(*text);
  // /proc/PID/stat always names PID itself; anything else is not that process.
  if (!stat || stat->pid != pid) return std::nullopt;
  return stat;
}

std::optional<std::string> read_proc_exe(std::uint32_t pid, std::string_view proc_root) {
  return read_symlink(proc_path(proc_root, pid, "exe"));
}

std::optional<std::uint64_t> read_boot_time(std::string_view proc_root) {
  std::string path(proc_root);
  path += "/stat";
  // Many CPUs and interrupts make this file tens of KiB.
  auto text = read_small_file(path, 16384);
  if (!text) return std::nullopt;
  std::string_view all(*text);
  std::size_t pos = 0;
  while (pos < all.size()) {
    std::size_t eol = all.find('\n', pos);
    if (eol == std::string_view::npos) eol = all.size();
    std::string_view line = all.substr(pos, eol - pos);
    if (line.substr(0, 6) == "btime ") {
      std::string_view value = line.substr(6);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\r')) value.remove_suffix(1);
      return parse_unsigned<std::uint64_t>(value);
    }
    pos = eol + 1;
  }
  return std::nullopt;
}

std::uint64_t start_time_seconds(std::uint64_t boot_time, std::uint64_t start_ticks, std::uint64_t tps) {
  std::uint64_t after_boot = tps == 0 ? 0 : start_ticks / tps;
  std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  return after_boot > max - boot_time ? max : boot_time + after_boot;
}

ProcessTable::ProcessTable(std::string proc_root) : root_(std::move(proc_root)) {}

const ProcessEntry* ProcessTable::refresh(std::uint32_t pid) {
  auto stat = read_proc_stat(pid, root_);
  if (!stat) {
    entries_.erase(pid);
    return nullptr;
  }
  ProcessEntry& entry = entries_[pid];
  entry = ProcessEntry{};
  entry.pid = pid;
  entry.name = std::move(stat->name);
  entry.parent = stat->parent;
  entry.start_ticks = stat->start_ticks;
  return &entry;
}

const ProcessEntry* ProcessTable::get(std::uint32_t pid) const {
  auto it = entries_.find(pid);
  return it == entries_.end() ? nullptr : &it->second;
}

std::optional<std::uint64_t> ProcessTable::start_time(std::uint32_t pid) {
  auto it = entries_.find(pid);
  if (it == entries_.end()) return std::nullopt;
  if (!boot_time_read_) {
    if (root_ == "/proc") {
      // One boot time for the whole program: the kernel derives btime from
      // the wall clock, so fresh reads could drift by a second between two
      // readings of one process.
      static const std::optional<std::uint64_t> boot = read_boot_time("/proc");
      boot_time_ = boot;
    } else {
      boot_time_ = read_boot_time(root_);
    }
    boot_time_read_ = true;
  }
  if (!boot_time_) return std::nullopt;
  return start_time_seconds(*boot_time_, it->second.start_ticks, ticks_per_second());
}

std::optional<std::string> ProcessTable::exe(std::uint32_t pid) {
  auto it = entries_.find(pid);
  if (it == entries_.end()) return std::nullopt;
  if (!it->second.exe_read) {
    it->second.exe = read_proc_exe(pid, root_);
    it->second.exe_read = true;
  }
  return it->second.exe;
}

}  // namespace pebbbblers
