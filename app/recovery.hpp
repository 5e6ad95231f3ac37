#pragma once
// Start-up recovery: Claude Code sessions that were already running when the
// app started are found from Claude Code's own files (the setups carrying
// the app's hooks, their "sessions/*.json", the transcripts under
// "projects"), kept only while their process lives, rebuilt, and merged into
// the live sessions oldest first. Runs once, on its own thread; the scan
// holds no sessions lock.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/state.hpp"
#include "core/proc.hpp"
#include "core/recovery.hpp"
#include "core/result.hpp"
#include "core/sessions.hpp"

namespace pebbbblers {

// One live session found on disk.
struct RecoveryRecord {
  std::uint64_t started_at = 0;
  RecoveredSession session;
};

// The extension after the last "." is exactly "json", with at least one
// character before that ".".
bool is_json_file_name(std::string_view name);

// The first regular file "{id}.jsonl" inside an entry of the setup's
// "projects" folder, in listing order; none for an id that is empty or holds
// anything but ASCII letters, digits, "-" and "_".
std::optional<std::string> find_transcript(const std::string& setup_folder, const std::string& session_id);

// The Claude Code setups whose settings carry at least one of the app's hook
// entries for `program`, in listing order. Takes the registry lock itself.
std::vector<std::string> hooked_claude_setups(Guarded<Registry>& registry, const std::string& program);

// The live sessions of these setup folders, sorted by start time (stable).
// Unreadable session files are logged as skipped; dead ones pass silently.
std::vector<RecoveryRecord> scan_live_sessions(const std::vector<std::string>& setup_folders,
                                               ProcessTable& processes);

// The whole recovery: scan, log the count, merge at the current time,
// broadcast when the view changed. Gives the number of sessions found.
std::size_t recover_sessions(AppState& app);

// Runs `recover_sessions` once on a detached thread; the error says why the
// thread could not start.
Result<void> start_recovery(SharedAppState app);

}  // namespace pebbbblers
