#pragma once
// The one reader of the process table (/proc). Processes are read one at a
// time, never by listing /proc: the hook client walks up to 32 ancestors on
// every agent event, so looking up one process costs a single read of
// /proc/PID/stat. The executable link and the boot time are read only when
// asked for.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace pebbbblers {

// What /proc/PID/stat says about one process.
struct ProcStat {
  std::uint32_t pid = 0;
  // The kernel's short name (comm) as raw bytes; may hold any byte, even
  // spaces and parentheses, and need not be UTF-8.
  std::string name;
  // None when the kernel reports 0 (no parent: init, kernel threads, or a
  // parent in another pid namespace).
  std::optional<std::uint32_t> parent;
  // Start in clock ticks after boot (field 22).
  std::uint64_t start_ticks = 0;

  bool operator==(const ProcStat&) const = default;
};

// Parses the text of a /proc/PID/stat file. The name sits between the first
// "(" and the last ")"; every later field is read after that last ")".
std::optional<ProcStat> parse_proc_stat(std::string_view text);

// Reads /proc/PID/stat under `proc_root` ("/proc" unless a test points
// elsewhere). None when the process does not exist or cannot be read.
std::optional<ProcStat> read_proc_stat(std::uint32_t pid, std::string_view proc_root = "/proc");

// The target of /proc/PID/exe, as the kernel gives it (it may end in
// " (deleted)"). None when it cannot be read (gone, another user's, kernel thread).
std::optional<std::string> read_proc_exe(std::uint32_t pid, std::string_view proc_root = "/proc");

// "btime" of /proc/stat: the boot time in whole seconds since the epoch.
std::optional<std::uint64_t> read_boot_time(std::string_view proc_root = "/proc");

// Whole seconds since the epoch: boot time + start ticks / ticks per second.
std::uint64_t start_time_seconds(std::uint64_t boot_time, std::uint64_t start_ticks, std::uint64_t ticks_per_second);

// One process as the table knows it.
struct ProcessEntry {
  std::uint32_t pid = 0;
  std::string name;
  std::optional<std::uint32_t> parent;
  std::uint64_t start_ticks = 0;
  // Read on demand by `ProcessTable::exe`; none until then or when unreadable.
  std::optional<std::string> exe;
  bool exe_read = false;

  bool operator==(const ProcessEntry&) const = default;
};

// A caller's own view of the process table: one entry per process it has
// refreshed. Not thread-safe; each thread keeps its own table.
class ProcessTable {
 public:
  explicit ProcessTable(std::string proc_root = "/proc");

  // Reads this one process again: its entry is replaced, or removed when the
  // process is gone or unreadable. Returns the entry when it is there.
  const ProcessEntry* refresh(std::uint32_t pid);

  // The entry from the last refresh, or null.
  const ProcessEntry* get(std::uint32_t pid) const;

  // Start time of a refreshed process in whole seconds since the epoch.
  // The boot time is read once per table (once per program for /proc), so
  // two readings of one process always agree. None when it cannot be read.
  std::optional<std::uint64_t> start_time(std::uint32_t pid);

  // The executable of a refreshed process, read once per refresh.
  std::optional<std::string> exe(std::uint32_t pid);

  std::size_t size() const { return entries_.size(); }

 private:
  std::string root_;
  std::optional<std::uint64_t> boot_time_;
  bool boot_time_read_ = false;
  std::map<std::uint32_t, ProcessEntry> entries_;
};

}  // namespace pebbbblers
