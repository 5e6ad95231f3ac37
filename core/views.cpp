#include "core/views.hpp"

#include <cstddef>
#include <limits>

#include <algorithm>

#include "core/bubbles.hpp"

namespace pebbbblers {

namespace {

using Json = nlohmann::ordered_json;

template <class T>
Json or_null(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

Json family_or_null(const std::optional<ModelFamily>& family) {
  return family ? Json(family_word(*family)) : Json(nullptr);
}

OptionView option_view(const QuestionOption& option) { return OptionView{option.label, option.description}; }

QuestionView question_view(const Question& question) {
  QuestionView view;
  view.question = question.question;
  view.header = question.header;
  view.options.reserve(question.options.size());
  for (const auto& option : question.options) view.options.push_back(option_view(option));
  view.multi_select = question.multi_select;
  return view;
}

AskView ask_view(const Ask& ask, bool paranoid) {
  AskView view;
  view.id = ask.id;
  view.tool = ask.tool;
  view.text = ask.line.text;
  view.danger = ask.line.danger;
  view.allowable = ask.allowable;
  view.allow_unseen = !paranoid;
  view.questions.reserve(ask.questions.size());
  for (const auto& question : ask.questions) view.questions.push_back(question_view(question));
  view.from_subagent = ask.from_agent.has_value();
  return view;
}

SubagentView subagent_view(const Subagent& subagent) {
  SubagentView view;
  view.tool_use_id = subagent.tool_use_id;
  view.agent_id = subagent.agent_id;
  view.subagent_type = subagent.subagent_type;
  view.family = subagent.family;
  view.done = subagent.done;
  if (subagent.bubble) {
    view.bubble = subagent.bubble->text;
    view.bubble_danger = subagent.bubble->danger;
  }
  view.task = subagent.task;
  view.launched_at_ms = subagent.launched_at_ms;
  view.context_tokens = subagent.context_tokens;
  if (subagent.model) view.context_limit = context_limit(*subagent.model, subagent.peak_tokens);
  return view;
}

}  // namespace

void to_json(Json& out, const OptionView& view) {
  out = Json::object();
  out["label"] = view.label;
  if (view.description) out["description"] = *view.description;
}

void to_json(Json& out, const QuestionView& view) {
  out = Json::object();
  out["question"] = view.question;
  out["header"] = view.header;
  out["options"] = view.options;
  out["multiSelect"] = view.multi_select;
}

void to_json(Json& out, const AskView& view) {
  out = Json::object();
  out["id"] = view.id;
  out["tool"] = view.tool;
  out["text"] = view.text;
  out["danger"] = view.danger;
  out["allowable"] = view.allowable;
  out["allowUnseen"] = view.allow_unseen;
  out["questions"] = view.questions;
  out["fromSubagent"] = view.from_subagent;
}

void to_json(Json& out, const SubagentView& view) {
  out = Json::object();
  out["toolUseId"] = view.tool_use_id;
  out["agentId"] = or_null(view.agent_id);
  out["subagentType"] = view.subagent_type;
  out["family"] = family_word(view.family);
  out["state"] = view.done ? "done" : "running";
  out["bubble"] = or_null(view.bubble);
  out["bubbleDanger"] = view.bubble_danger;
  out["task"] = or_null(view.task);
  out["launchedAtMs"] = view.launched_at_ms;
  out["contextTokens"] = or_null(view.context_tokens);
  out["contextLimit"] = or_null(view.context_limit);
}

void to_json(Json& out, const SessionView& view) {
  out = Json::object();
  out["sessionId"] = view.session_id;
  out["configDir"] = view.config_dir;
  out["cwd"] = view.cwd;
  out["project"] = view.project;
  out["state"] = session_state_word(view.state);
  out["bubble"] = or_null(view.bubble);
  out["bubbleDanger"] = view.bubble_danger;
  out["bubbleSpeech"] = view.bubble_speech;
  out["noticedAtMs"] = or_null(view.noticed_at_ms);
  out["doneAtMs"] = or_null(view.done_at_ms);
  out["hushed"] = view.hushed;
  out["ask"] = or_null(view.ask);
  out["moreAsks"] = view.more_asks;
  out["claudePid"] = or_null(view.claude_pid);
  out["family"] = family_or_null(view.family);
  out["otherModel"] = or_null(view.other_model);
  out["contextTokens"] = or_null(view.context_tokens);
  out["contextLimit"] = or_null(view.context_limit);
  out["linesAdded"] = view.lines_added;
  out["linesRemoved"] = view.lines_removed;
  out["subagents"] = view.subagents;
  out["hiddenSubagents"] = view.hidden_subagents;
  out["appearance"] = view.appearance;
}

std::string project_name(std::string_view cwd) {
  std::string_view last;
  std::size_t start = 0;
  while (start <= cwd.size()) {
    std::size_t end = cwd.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = cwd.size();
    if (end > start) last = cwd.substr(start, end - start);
    start = end + 1;
  }
  return std::string(last);
}

SessionView session_view(const Session& session, const Appearance& appearance, bool paranoid) {
  SessionView view;
  view.session_id = session.id;
  view.config_dir = session.config_dir;
  view.cwd = session.cwd;
  view.project = project_name(session.cwd);
  view.state = session.state;
  if (auto line = bubble_line(session)) {
    view.bubble = std::move(line->text);
    view.bubble_danger = line->danger;
    view.bubble_speech = line->speech;
  }
  view.noticed_at_ms = session.noticed_at_ms;
  view.done_at_ms = session.done_at_ms;
  view.hushed = session.hushed;
  if (!session.asks.empty()) {
    view.ask = ask_view(session.asks.front(), paranoid);
    view.more_asks = session.asks.size() - 1;
  }
  view.claude_pid = session.claude_pid;
  if (session.model) {
    view.family = model_family(*session.model);
    if (!view.family) view.other_model = *session.model;
    view.context_limit = context_limit(*session.model, session.peak_tokens);
  }
  view.context_tokens = session.context_tokens;
  view.lines_added = session.lines_added;
  view.lines_removed = session.lines_removed;

  const std::uint64_t n = session.subagents.size();
  const std::uint64_t shown_max = appearance.max_visible_subagents;
  view.hidden_subagents = n > shown_max ? n - shown_max : 0;
  view.subagents.reserve(static_cast<std::size_t>(n - view.hidden_subagents));
  for (std::size_t i = static_cast<std::size_t>(view.hidden_subagents); i < session.subagents.size(); ++i) {
    view.subagents.push_back(subagent_view(session.subagents[i]));
  }
  view.appearance = appearance;
  return view;
}

Appearance default_appearance(const Sessions& sessions, const Session& session) {
  const auto& dirs = sessions.config_dirs;
  return start_appearance(dirs.position(session.config_dir).value_or(dirs.size()));
}

std::vector<SessionView> list_session_views(const Sessions& sessions) {
  std::vector<const Session*> ordered;
  ordered.reserve(sessions.sessions.size());
  for (const auto& [id, session] : sessions.sessions) ordered.push_back(&session);
  sort_sessions_by_order(ordered);
  std::vector<SessionView> views;
  views.reserve(ordered.size());
  for (const Session* session : ordered) {
    views.push_back(session_view(*session, default_appearance(sessions, *session), sessions.paranoid));
  }
  return views;
}

std::vector<SessionView> list_unlooked_session_views(const Sessions& sessions) {
  std::vector<const Session*> ordered;
  ordered.reserve(sessions.sessions.size());
  for (const auto& [id, session] : sessions.sessions) ordered.push_back(&session);
  sort_sessions_by_order(ordered);
  std::vector<SessionView> views;
  views.reserve(ordered.size());
  for (const Session* session : ordered) {
    Appearance all_shown = default_appearance(sessions, *session);
    all_shown.max_visible_subagents = std::numeric_limits<std::uint64_t>::max();
    views.push_back(session_view(*session, all_shown, sessions.paranoid));
  }
  return views;
}

void set_view_look(SessionView& view, const Appearance& appearance) {
  const std::uint64_t n = view.hidden_subagents + view.subagents.size();
  const std::uint64_t shown_max = appearance.max_visible_subagents;
  const std::uint64_t hidden = n > shown_max ? n - shown_max : 0;
  const std::uint64_t drop = hidden - std::min(hidden, view.hidden_subagents);
  view.subagents.erase(view.subagents.begin(),
                       view.subagents.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(drop, view.subagents.size())));
  view.hidden_subagents = hidden;
  view.appearance = appearance;
}

bool views_changed(const std::vector<SessionView>& before, const std::vector<SessionView>& after) {
  return before != after;
}

void sort_sessions_by_order(std::vector<const Session*>& sessions) {
  std::stable_sort(sessions.begin(), sessions.end(),
                   [](const Session* a, const Session* b) { return a->order < b->order; });
}

}  // namespace pebbbblers
