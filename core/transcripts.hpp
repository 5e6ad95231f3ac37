#pragma once
// Model and context readings from the agents' transcripts (JSON lines).
// A reading scans the file backwards from its end, at most the last 8 MiB in
// 256 KiB chunks, and stops at the newest qualifying assistant entry, so a
// long transcript usually costs one chunk.
//
// The agents' files are only read. Every path here comes from outside data,
// so it is opened non-blocking and must be a regular file: a FIFO or a
// device never blocks the reader.
#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/fd.hpp"
#include "core/sessions.hpp"

namespace pebbbblers {

// Both below are the optional-valued forms of core/file_read.hpp.
// Opens `path` read-only, O_NONBLOCK|O_CLOEXEC|O_NOCTTY, and keeps it only
// when it is a regular file; `st` receives its metadata. An invalid
// descriptor for anything else (missing, a FIFO, a device, a folder, a path
// holding a NUL byte).
UniqueFd open_regular_file(const std::string& path, struct stat* st = nullptr);

// The whole content of a regular file of at most `max_bytes`, or none
// (unreadable, not regular, larger than `max_bytes`, shorter than its size said).
std::optional<std::string> read_regular_file(const std::string& path, std::size_t max_bytes);

// pread that repeats on EINTR and fills `len` bytes; false on any error or
// an end of file before `len` bytes.
bool pread_full(int fd, char* buf, std::size_t len, std::uint64_t offset);

inline constexpr std::uint64_t kTranscriptWindow = 8'388'608;
inline constexpr std::uint64_t kTranscriptChunk = 262'144;

// What one backwards scan read, for the benchmark and the tests.
struct ScanStats {
  std::uint64_t bytes_read = 0;
  std::uint64_t chunks = 0;
};

// Feeds the reader blocks of whole lines, newest chunk first. The reader
// returns true to stop. Returns whether it stopped. See the template below.
bool scan_file_lines_backwards_raw(const std::string& path, const std::function<bool(std::string_view)>& reader,
                                   ScanStats* stats = nullptr);

// Calls `reader` (std::string_view -> std::optional<T>) once per chunk, with
// the chunk's whole lines decoded as lossy UTF-8, and returns its first result.
template <class Reader>
auto scan_file_lines_backwards(const std::string& path, Reader&& reader, ScanStats* stats = nullptr)
    -> decltype(reader(std::string_view{})) {
  decltype(reader(std::string_view{})) result;
  scan_file_lines_backwards_raw(
      path,
      [&](std::string_view text) {
        result = reader(text);
        return result.has_value();
      },
      stats);
  return result;
}

// Input plus cache-creation plus cache-read tokens (saturating, only
// non-negative integers count); none unless some key ends in "input_tokens".
std::optional<std::uint64_t> usage_tokens(const nlohmann::ordered_json* usage);

// The newest qualifying assistant entry of `text`, read from its last line.
// The main reader (`subagent` false) skips sidechain entries; the subagent
// reader takes only those.
std::optional<TranscriptUsage> usage_from_lines(std::string_view text, bool subagent);

// Reads a transcript with the main or the subagent reader.
std::optional<TranscriptUsage> read_transcript_usage(const std::string& path, bool subagent,
                                                     ScanStats* stats = nullptr);

// A subagent's own transcript beside its session's one:
// "/p/q/s1.jsonl" and "a7" give "/p/q/s1/subagents/agent-a7.jsonl".
// None unless the path ends in ".jsonl" and the id is [A-Za-z0-9_-]+.
std::optional<std::string> subagent_transcript_path(std::string_view transcript_path, std::string_view agent_id);

// True for a non-empty text of only ASCII letters, digits, "-" and "_":
// safe to put into a file name.
bool is_safe_id(std::string_view id);

// Read a session's transcript (its `transcript_read_wanted` mark was set).
struct TranscriptJob {
  std::string session_id;
  std::string transcript_path;

  bool operator==(const TranscriptJob&) const = default;
};

// Read one subagent's own transcript (its `usage_read_wanted` mark was set).
struct SubagentTranscriptJob {
  std::string session_id;
  std::string agent_id;
  std::string path;

  bool operator==(const SubagentTranscriptJob&) const = default;
};

// Rebuild a session from its files (its `recovery_wanted` mark was set).
struct RecoveryJob {
  std::string session_id;
  std::string cwd;
  std::string config_dir;
  std::string transcript_path;
  std::uint32_t pid = 0;  // 0: no agent process known

  bool operator==(const RecoveryJob&) const = default;
};

// Draining passes, one job per call, none when the pass is over. Each walks
// the sessions in id order and clears every mark it visits, whether or not
// the mark gives a job, so a call resumes where the last one stopped.
std::optional<TranscriptJob> next_transcript_job(Sessions& sessions);
std::optional<SubagentTranscriptJob> next_subagent_transcript_job(Sessions& sessions);
std::optional<RecoveryJob> next_recovery_job(Sessions& sessions);

// A whole pass at once.
std::vector<TranscriptJob> take_transcript_jobs(Sessions& sessions);
std::vector<SubagentTranscriptJob> take_subagent_transcript_jobs(Sessions& sessions);
std::vector<RecoveryJob> take_recovery_jobs(Sessions& sessions);

// Applies a main-transcript reading; true when the session's view changed
// (model family, or the id when neither side has a family, context limit,
// tokens, or no model before). False when the session is gone.
bool set_session_usage(Sessions& sessions, std::string_view session_id, TranscriptUsage usage);

// Applies a subagent reading to the first subagent with that agent id; true
// when its view changed (tokens, context limit, or no model before).
bool set_subagent_usage(std::vector<Subagent>& subagents, std::string_view agent_id, TranscriptUsage usage);

// Joins two path parts with one "/" unless the left is empty or ends in "/".
std::string join_path(std::string_view left, std::string_view right);

}  // namespace pebbbblers
