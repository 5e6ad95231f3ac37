#pragma once
// The session model's records: every live agent session, its asks and
// subagents, and the counters that span all of them. Plain values: the model
// takes no lock and reads no clock; callers hold the sessions lock and pass
// the time as milliseconds since the Unix epoch.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/first_seen.hpp"
#include "core/model_family.hpp"

namespace pebbbblers {

// Stored as u8; the words are the JSON names.
enum class SessionState : std::uint8_t { Idle, Working, NeedsYou, Done, Leaving, Gone };
std::string_view session_state_word(SessionState state);  // "idle" ... "gone"

// One line a pebbler can show in its bubble.
struct Line {
  std::string text;
  bool danger = false;  // a dangerous call, drawn as a warning
  bool speech = false;  // spoken (say tool or canned line): survives a turn's end

  bool operator==(const Line&) const = default;
};

// Rotation state of one table of canned lines.
struct LinePicker {
  std::uint64_t seed = 0;
  std::uint64_t since_ms = 0;
  std::uint64_t step = 0;

  bool operator==(const LinePicker&) const = default;
};

struct QuestionOption {
  std::string label;
  std::optional<std::string> description;

  bool operator==(const QuestionOption&) const = default;
};

struct Question {
  std::string question;
  std::string header;
  std::vector<QuestionOption> options;
  bool multi_select = false;

  bool operator==(const Question&) const = default;
};

// One pending permission request.
struct Ask {
  std::uint64_t id = 0;  // unique over the run
  std::string tool;
  Line line;
  std::vector<Question> questions;        // AskUserQuestion only
  std::optional<std::string> from_agent;  // none: the main agent
  bool allowable = false;                 // the panel can show the whole call

  bool operator==(const Ask&) const = default;
};

// One follower of a session. The defaults are those of a subagent made by a
// Task/Agent call; `merge_subagent` sets its own for rebuilt or self-announced
// ones.
struct Subagent {
  std::string tool_use_id;
  std::string subagent_type = "general-purpose";
  std::optional<std::string> agent_id;
  std::optional<Line> bubble;
  std::optional<std::string> task;
  std::optional<std::string> model;
  ModelFamily family = ModelFamily::Sonnet;
  std::uint64_t launched_at_ms = 0;
  std::optional<std::uint64_t> context_tokens;
  std::uint64_t peak_tokens = 0;
  bool done = false;
  bool call_returned = false;
  bool is_async = true;
  bool usage_read_wanted = false;

  bool operator==(const Subagent&) const = default;
};

// One live agent session.
struct Session {
  std::string id;
  std::uint64_t order = 0;
  std::string config_dir;
  std::string cwd;
  SessionState state = SessionState::Idle;
  std::optional<Line> bubble;
  std::optional<Line> queued;
  std::optional<std::uint64_t> speech_until_ms;
  std::optional<Line> pre_ask;
  std::optional<std::string> needs_agent;
  std::vector<Ask> asks;            // oldest first; the first is shown
  std::vector<Subagent> subagents;  // oldest first
  std::optional<std::uint64_t> noticed_at_ms;
  std::optional<std::uint64_t> done_at_ms;
  std::optional<std::uint64_t> leaving_since_ms;
  std::uint64_t last_event_ms = 0;
  std::optional<std::string> model;
  std::optional<std::uint64_t> context_tokens;
  std::uint64_t peak_tokens = 0;
  std::optional<std::string> transcript_path;
  std::optional<std::uint32_t> claude_pid;
  LinePicker waiting_picker;
  LinePicker compacting_picker;
  std::uint32_t lines_added = 0;
  std::uint32_t lines_removed = 0;
  bool waiting_on_subagents = false;
  bool count_unknown = false;
  bool hushed = false;
  bool forget_after_leaving = false;
  bool transcript_read_wanted = false;
  bool recovery_wanted = false;

  bool operator==(const Session&) const = default;
};

// The whole model; one value in the app, behind the sessions lock.
struct Sessions {
  FirstSeenList<> config_dirs;                // first sight order, no repeats
  std::map<std::string, Session> sessions;    // byte order of the id
  std::uint64_t next_order = 0;
  std::uint64_t next_ask_id = 0;              // the last id handed out
  bool paranoid = false;

  bool operator==(const Sessions&) const = default;
};

// One reading of a transcript: the newest qualifying assistant entry.
struct TranscriptUsage {
  std::optional<std::uint64_t> context_tokens;
  std::string model;  // never empty, never begins with "<"

  bool operator==(const TranscriptUsage&) const = default;
};

// A subagent that still runs, rebuilt from its files (or announced by its
// own tool events before the session was known).
struct RecoveredSubagent {
  std::optional<TranscriptUsage> usage;
  std::string agent_id;
  std::string tool_use_id;
  std::string subagent_type;
  std::optional<std::string> task;
  std::uint64_t launched_at_ms = 0;
  bool is_async = false;
  ModelFamily family = ModelFamily::Sonnet;

  bool operator==(const RecoveredSubagent&) const = default;
};

// The session with that id, created with the next first-sight order when it
// does not exist yet.
Session& session_entry(Sessions& sessions, const std::string& id);

// Appends a setup folder unless it is empty or already listed (byte-equal).
void remember_config_dir(Sessions& sessions, std::string_view config_dir);

// A fresh rotation: the seed is SipHash-1-3 (keys 0) of the id's bytes, 0xFF
// and `now_ms` as 8 little-endian bytes, so every machine picks alike.
LinePicker start_picker(std::string_view session_id, std::uint64_t now_ms);

}  // namespace pebbbblers
