#include "core/apply.hpp"

#include <algorithm>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "core/bubbles.hpp"
#include "core/saturating.hpp"
#include "core/events.hpp"
#include "core/subagents.hpp"
#include "core/tool_lines.hpp"
#include "core/utf8.hpp"
#include "core/views.hpp"

namespace pebbbblers {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::uint64_t kSpeechHoldMs = 60'000;
constexpr std::uint64_t kNoticeWindowMs = 15'000;


bool speech_hold_on(const Session& session, std::uint64_t now) {
  return session.speech_until_ms && now < *session.speech_until_ms;
}

void end_subagent_wait(Session& session) {
  session.waiting_on_subagents = false;
  session.count_unknown = false;
}

// What a turn leaves behind that neither a finished nor a leaving session keeps.
void clear_turn(Session& session) {
  session.subagents.clear();
  session.hushed = false;
  session.speech_until_ms.reset();
  session.queued.reset();
  session.asks.clear();
  session.needs_agent.reset();
  session.pre_ask.reset();
  end_subagent_wait(session);
}

bool is_task_call(std::string_view tool) { return tool == "Task" || tool == "Agent"; }

std::optional<std::string> input_string(const Json& input, std::string_view key) {
  if (!input.is_object()) return std::nullopt;
  auto it = input.find(key);
  if (it == input.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::uint32_t> parse_pid(std::string_view text) {
  text = utf8::trim(text);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

void subagent_tool_event(Sessions& sessions, const Envelope& envelope, const HookEvent& event) {
  const std::uint64_t now = envelope.received_at_ms;
  const std::string& agent_id = *event.agent_id;
  auto found = sessions.sessions.find(event.session_id);
  Session* session = found == sessions.sessions.end() ? nullptr : &found->second;
  if (session == nullptr) {
    if (event.kind == HookKind::PostToolUse) return;
    // A subagent's call is the first we hear of this session: it is working.
    remember_config_dir(sessions, envelope.config_dir);
    session = &session_entry(sessions, event.session_id);
    session->config_dir = envelope.config_dir;
    session->cwd = event.cwd.value_or(std::string());
    session->claude_pid = session_pid(envelope);
    resume_working(*session);
    RecoveredSubagent announced;
    announced.agent_id = agent_id;
    announced.subagent_type = event.agent_type.value_or("general-purpose");
    announced.launched_at_ms = now;
    announced.is_async = true;
    announced.family = ModelFamily::Sonnet;
    merge_subagent(*session, announced);
    session->recovery_wanted = event.transcript_path.has_value();
  }

  session->last_event_ms = now;
  auto subagent = std::find_if(session->subagents.begin(), session->subagents.end(),
                               [&](const Subagent& s) { return s.agent_id == agent_id; });
  if (subagent != session->subagents.end()) subagent->usage_read_wanted = true;
  if (event.transcript_path) session->transcript_path = event.transcript_path;

  if (event.kind == HookKind::PreToolUse) {
    if (is_say_tool(event.tool_name)) return;
    Line line = tool_line(event.tool_name, event.tool_input, session->cwd);
    if (subagent != session->subagents.end()) subagent->bubble = std::move(line);
  } else {
    settle_tool_asks(*session, event.agent_id, event.tool_name);
  }
}

void session_start(Session& session, const HookEvent& event) {
  if (event.source == "compact") {
    if (session.bubble && is_compacting_marker(*session.bubble)) session.bubble.reset();
    if (session.queued && is_compacting_marker(*session.queued)) session.queued.reset();
  }
  // A session that ended and is still on its way out comes back; one the
  // user dismissed stays dismissed.
  if (session.state == SessionState::Leaving && session.forget_after_leaving) {
    session.state = SessionState::Idle;
    session.leaving_since_ms.reset();
    session.forget_after_leaving = false;
    session.done_at_ms.reset();
    session.bubble.reset();
  }
  if (event.model) session.model = event.model;
}

void user_prompt(Session& session, const HookEvent& event) {
  if (auto notification = parse_task_notification(event.prompt)) {
    const bool removed = remove_notified_subagent(session, *notification);
    if (removed && session.state != SessionState::NeedsYou && session.state != SessionState::Leaving)
      resume_working(session);
    return;
  }
  session.asks.clear();
  std::erase_if(session.subagents, [](const Subagent& s) { return s.done; });
  resume_working(session);
  session.bubble.reset();
  session.queued.reset();
  session.speech_until_ms.reset();
  end_subagent_wait(session);
}

void pre_tool_use(Session& session, const HookEvent& event, std::uint64_t now) {
  if (session.state == SessionState::Leaving) return;
  const bool held_for_user = session.state == SessionState::NeedsYou &&
                             (session.needs_agent.has_value() || !session.asks.empty());
  if (!held_for_user) {
    resume_working(session);
    end_subagent_wait(session);
    Line line = tool_line(event.tool_name, event.tool_input, session.cwd);
    if (line.speech) {
      session.speech_until_ms = saturating_add(now, kSpeechHoldMs);
      session.queued.reset();
      session.bubble = std::move(line);
    } else if (!line.danger && speech_hold_on(session, now)) {
      session.queued = std::move(line);
    } else {
      session.speech_until_ms.reset();
      session.queued.reset();
      session.bubble = std::move(line);
    }
  }
  if (is_task_call(event.tool_name)) {
    const Json& input = event.tool_input;
    add_task_subagent(session, event.tool_use_id,
                      input_string(input, "subagent_type").value_or("general-purpose"),
                      subagent_family(input_string(input, "model"), session.model),
                      task_text(input_string(input, "description").value_or(std::string())), now);
  }
}

void notification(Session& session, const HookEvent& event, std::uint64_t now) {
  if (event.notification_type == "idle_prompt") {
    const bool all_done = std::all_of(session.subagents.begin(), session.subagents.end(),
                                      [](const Subagent& s) { return s.done; });
    if (session.state == SessionState::Working && all_done) finish_turn(session, now);
  } else if (event.notification_type == "permission_prompt") {
    if (session.state == SessionState::Leaving || !session.asks.empty()) return;
    if (session.state != SessionState::NeedsYou) session.pre_ask = session.bubble;
    session.queued.reset();
    session.needs_agent = event.agent_id;
    session.state = SessionState::NeedsYou;
    session.bubble = Line{event.message, false, false};
    session.done_at_ms.reset();
  }
}

void pre_compact(Session& session, std::uint64_t now) {
  if (session.state != SessionState::Idle && session.state != SessionState::Working &&
      session.state != SessionState::Done)
    return;
  session.compacting_picker = start_picker(session.id, now);
  if (speech_hold_on(session, now))
    session.queued = compacting_marker();
  else
    session.bubble = compacting_marker();
}

void end_of_turn(Session& session, const HookEvent& event, std::uint64_t now) {
  if (session.state == SessionState::Leaving) return;
  if (session.state == SessionState::Gone) {
    session.subagents.clear();
    return;
  }
  std::erase_if(session.subagents, [](const Subagent& s) { return !s.call_returned; });
  const auto& tasks = event.background_tasks;
  if (tasks) settle_background_subagents(session, *tasks);

  const auto& subagents = session.subagents;
  const bool running = std::any_of(subagents.begin(), subagents.end(),
                                   [](const Subagent& s) { return !s.done; });
  const bool unnotified = std::any_of(subagents.begin(), subagents.end(),
                                      [](const Subagent& s) { return s.done && s.is_async; });
  const bool subagent_task =
      tasks && std::any_of(tasks->begin(), tasks->end(),
                           [](const BackgroundTask& t) { return t.type == "subagent"; });
  if (!running && !unnotified && !subagent_task) {
    finish_turn(session, now);
    return;
  }
  drop_main_asks(session);
  if (session.asks.empty()) resume_working(session);
  session.speech_until_ms.reset();
  session.queued.reset();
  session.waiting_on_subagents = true;
  session.count_unknown = tasks ? has_unknown_subagent_task(session, *tasks) : false;
  session.waiting_picker = start_picker(session.id, now);
}

void apply_kind(Session& session, const HookEvent& event, std::uint64_t now, std::uint64_t ask_id) {
  switch (event.kind) {
    case HookKind::SessionStart:
      session_start(session, event);
      break;
    case HookKind::UserPromptSubmit:
      user_prompt(session, event);
      break;
    case HookKind::PreToolUse:
      pre_tool_use(session, event, now);
      break;
    case HookKind::PostToolUse:
      settle_tool_asks(session, std::nullopt, event.tool_name);
      if (is_task_call(event.tool_name))
        apply_task_response(session, event.tool_use_id, event.tool_response);
      break;
    case HookKind::Notification:
      notification(session, event, now);
      break;
    case HookKind::PermissionRequest:
      if (session.state != SessionState::Leaving) open_ask(session, ask_id, event);
      break;
    case HookKind::SubagentStart:
      bind_agent_id(session, *event.agent_id, event.agent_type.value_or(std::string()));
      break;
    case HookKind::SubagentStop:
      stop_subagent(session, *event.agent_id);
      break;
    case HookKind::PreCompact:
      pre_compact(session, now);
      break;
    case HookKind::Stop:
      end_of_turn(session, event, now);
      break;
    case HookKind::SessionEnd:
      leave_session(session, now, true);
      break;
    case HookKind::Other:
      break;
  }
}

bool creates_no_session(HookKind kind) {
  switch (kind) {
    case HookKind::SubagentStart:
    case HookKind::SubagentStop:
    case HookKind::PreCompact:
    case HookKind::SessionEnd:
    case HookKind::Other:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::optional<std::uint32_t> session_pid(const Envelope& envelope) {
  auto it = envelope.term_env.find("CLAUDE_PID");
  if (it != envelope.term_env.end()) {
    if (auto pid = parse_pid(it->second)) return pid;
  }
  if (!envelope.pids.empty()) return envelope.pids.front().pid;
  return std::nullopt;
}

void set_working(Session& session) {
  session.state = SessionState::Working;
  session.done_at_ms.reset();
  session.hushed = false;
  session.forget_after_leaving = false;
  session.leaving_since_ms.reset();
}

void resume_working(Session& session) {
  set_working(session);
  session.needs_agent.reset();
  session.pre_ask.reset();
}

void finish_turn(Session& session, std::uint64_t now_ms) {
  if (session.state == SessionState::Leaving) return;
  clear_turn(session);
  session.state = SessionState::Done;
  session.done_at_ms = now_ms;
  // A spoken line stays; anything else goes.
  if (!session.bubble || !session.bubble->speech) session.bubble.reset();
}

void leave_session(Session& session, std::uint64_t now_ms, bool forget) {
  clear_turn(session);
  session.state = SessionState::Leaving;
  session.done_at_ms.reset();
  session.leaving_since_ms = now_ms;
  session.forget_after_leaving = forget;
  session.bubble.reset();
}

bool apply_event(Sessions& sessions, const Envelope& envelope) {
  std::optional<HookEvent> read = read_hook_event(envelope.event);
  if (!read) return false;
  const HookEvent& event = *read;
  const std::uint64_t now = envelope.received_at_ms;

  // Drawn before anything else: an ignored request still uses its id up.
  std::uint64_t ask_id = 0;
  if (event.kind == HookKind::PermissionRequest) ask_id = ++sessions.next_ask_id;

  // An event touches only its own session, and a new session is appended to
  // the first-sight order, so that session's view alone tells whether any
  // view changed.
  auto view_of_event_session = [&]() -> std::optional<SessionView> {
    auto it = sessions.sessions.find(event.session_id);
    if (it == sessions.sessions.end()) return std::nullopt;
    return session_view(it->second, default_appearance(sessions, it->second), sessions.paranoid);
  };
  const std::optional<SessionView> before = view_of_event_session();

  if (event.agent_id &&
      (event.kind == HookKind::PreToolUse || event.kind == HookKind::PostToolUse)) {
    subagent_tool_event(sessions, envelope, event);
    return before != view_of_event_session();
  }

  auto found = sessions.sessions.find(event.session_id);
  if (found != sessions.sessions.end() && event.kind == HookKind::SessionEnd &&
      found->second.state == SessionState::Gone) {
    sessions.sessions.erase(found);
    return true;
  }
  if (found == sessions.sessions.end() && creates_no_session(event.kind)) return false;
  Session& session = session_entry(sessions, event.session_id);

  remember_config_dir(sessions, envelope.config_dir);
  session.config_dir = envelope.config_dir;
  if (event.cwd) session.cwd = *event.cwd;
  if (auto pid = session_pid(envelope)) session.claude_pid = pid;
  if (event.transcript_path) session.transcript_path = event.transcript_path;
  const std::optional<Line> line_before = bubble_line(session);
  session.last_event_ms = now;

  apply_kind(session, event, now, ask_id);

  // A notice marks when the shown line last changed, at most every 15 s.
  if (!session.noticed_at_ms || saturating_sub(now, *session.noticed_at_ms) >= kNoticeWindowMs) {
    if (bubble_line(session) != line_before) session.noticed_at_ms = now;
  }
  session.transcript_read_wanted = session.transcript_path.has_value();

  return before != view_of_event_session();
}

}  // namespace pebbbblers
