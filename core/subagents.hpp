#pragma once
// A session's subagents and pending asks: how hook events create, fill and
// end them. Each operation works on one session (`remove_ask` and
// `open_ask_ids` on all of them); callers hold the sessions lock.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/events.hpp"
#include "core/model_family.hpp"
#include "core/sessions.hpp"

namespace pebbbblers {

// --- Subagents ---

// A Task/Agent call of the main agent; nothing when a subagent already has
// this tool use id (the empty one included).
void add_task_subagent(Session& session, std::string_view tool_use_id,
                       std::string_view subagent_type, ModelFamily family,
                       std::optional<std::string> task, std::uint64_t now_ms);

// The Task/Agent call returned with `response`.
void apply_task_response(Session& session, std::string_view tool_use_id,
                         const nlohmann::ordered_json& response);

// SubagentStart: the first unbound subagent of that type gets the agent id.
void bind_agent_id(Session& session, std::string_view agent_id, std::string_view agent_type);

// The subagent with that agent id is done; removed when its call returned
// and it does not run in the background.
void finish_subagent(Session& session, std::string_view agent_id);

// SubagentStop: that agent's asks go first, then `finish_subagent`.
void stop_subagent(Session& session, std::string_view agent_id);

// Stop with a task list: returned, unfinished subagents that the list does
// not name as a running subagent task are done.
void settle_background_subagents(Session& session, const std::vector<BackgroundTask>& tasks);

// A subagent task of the list that names none of the session's subagents.
bool has_unknown_subagent_task(const Session& session, const std::vector<BackgroundTask>& tasks);

// Completes, skips or appends a rebuilt (or self-announced) subagent.
void merge_subagent(Session& session, const RecoveredSubagent& subagent);

struct TaskNotification {
  std::optional<std::string> task_id;
  std::optional<std::string> tool_use_id;

  bool operator==(const TaskNotification&) const = default;
};

// None unless the prompt begins (after white space) with
// "<task-notification>".
std::optional<TaskNotification> parse_task_notification(std::string_view prompt);

// The trimmed text between the first "<tag>" and the first "</tag>" after it;
// none when either is missing or the text is blank.
std::optional<std::string> tag_text(std::string_view text, std::string_view tag);

// Removes the subagent the notification names (by agent id, else by tool use
// id); gives whether one went.
bool remove_notified_subagent(Session& session, const TaskNotification& notification);

ModelFamily subagent_family(const std::optional<std::string>& input_model,
                            const std::optional<std::string>& session_model);

// Trimmed, cut to 48 characters; none when blank.
std::optional<std::string> task_text(std::string_view description);

// --- Asks ---

// A PermissionRequest of a session that is not leaving, with its drawn id.
void open_ask(Session& session, std::uint64_t ask_id, const HookEvent& request);

Line ask_line(std::string_view tool, const nlohmann::ordered_json& input, std::string_view cwd);

// The questions of an AskUserQuestion request; none at all when any question
// has no option or two share their text.
std::vector<Question> ask_questions(std::string_view tool, const nlohmann::ordered_json& input);

void show_first_ask(Session& session);

// State working, the line from before the asks back in the bubble.
void back_from_needing_user(Session& session);

// After asks were removed: show the next one, or come back from needing the
// user when none is left.
void after_asks_went(Session& session);

// PostToolUse: `agent` (none: the main agent) went on past a call of `tool`.
void settle_tool_asks(Session& session, const std::optional<std::string>& agent,
                      std::string_view tool);

// The main agent's own asks go.
void drop_main_asks(Session& session);

// Removes the ask from the first session (in id order) that holds it; gives
// whether one did.
bool remove_ask(Sessions& sessions, std::uint64_t ask_id);

// The ids of every open ask of every session.
std::set<std::uint64_t> open_ask_ids(const Sessions& sessions);

}  // namespace pebbbblers
