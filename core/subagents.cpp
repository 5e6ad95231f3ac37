#include "core/subagents.hpp"

#include <algorithm>
#include <set>

#include "core/apply.hpp"
#include "core/json_members.hpp"
#include "core/tool_lines.hpp"
#include "core/utf8.hpp"

namespace pebbbblers {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::size_t kTaskChars = 48;

using json::member;
using json::string_member;

bool same_agent(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  return a == b;
}

bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

void replace_all(std::string& text, std::string_view what) {
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  for (;;) {
    std::size_t at = text.find(what, from);
    if (at == std::string::npos) break;
    out.append(text, from, at - from);
    from = at + what.size();
  }
  out.append(text, from, std::string::npos);
  text = std::move(out);
}

// Removes the asks matching `pred`; gives whether any went.
template <class Pred>
bool remove_asks_if(Session& session, Pred pred) {
  auto before = session.asks.size();
  std::erase_if(session.asks, pred);
  return session.asks.size() != before;
}

}  // namespace

// --- Subagents ---

void add_task_subagent(Session& session, std::string_view tool_use_id,
                       std::string_view subagent_type, ModelFamily family,
                       std::optional<std::string> task, std::uint64_t now_ms) {
  for (const Subagent& s : session.subagents)
    if (s.tool_use_id == tool_use_id) return;
  Subagent subagent;
  subagent.tool_use_id = std::string(tool_use_id);
  subagent.subagent_type = std::string(subagent_type);
  subagent.family = family;
  subagent.task = std::move(task);
  subagent.launched_at_ms = now_ms;
  session.subagents.push_back(std::move(subagent));
}

void apply_task_response(Session& session, std::string_view tool_use_id, const Json& response) {
  auto& subagents = session.subagents;
  auto it = std::find_if(subagents.begin(), subagents.end(),
                         [&](const Subagent& s) { return s.tool_use_id == tool_use_id; });
  if (it == subagents.end()) return;
  const std::size_t index = static_cast<std::size_t>(it - subagents.begin());

  if (!response.is_object()) {
    subagents[index].call_returned = true;
    subagents[index].is_async = false;
  } else {
    if (const std::string* agent_id = string_member(response, "agentId")) {
      for (std::size_t i = 0; i < subagents.size(); ++i)
        if (i != index && subagents[i].agent_id == *agent_id) subagents[i].agent_id.reset();
      subagents[index].agent_id = *agent_id;
    }
    if (const std::string* model = string_member(response, "resolvedModel"))
      subagents[index].family = model_family(*model).value_or(ModelFamily::Sonnet);
    subagents[index].call_returned = true;
    const Json* is_async = member(response, "isAsync");
    if (is_async != nullptr && is_async->is_boolean()) {
      subagents[index].is_async = is_async->get<bool>();
      if (subagents[index].is_async) return;
    } else {
      subagents[index].is_async = false;
    }
  }
  // It stopped before its call returned.
  if (subagents[index].done) subagents.erase(subagents.begin() + static_cast<std::ptrdiff_t>(index));
}

void bind_agent_id(Session& session, std::string_view agent_id, std::string_view agent_type) {
  for (const Subagent& s : session.subagents)
    if (s.agent_id == agent_id) return;
  for (Subagent& s : session.subagents) {
    if (!s.agent_id && s.subagent_type == agent_type) {
      s.agent_id = std::string(agent_id);
      return;
    }
  }
}

void finish_subagent(Session& session, std::string_view agent_id) {
  auto& subagents = session.subagents;
  auto it = std::find_if(subagents.begin(), subagents.end(),
                         [&](const Subagent& s) { return s.agent_id == agent_id; });
  if (it == subagents.end()) return;
  it->done = true;
  it->bubble.reset();
  if (it->call_returned && !it->is_async) subagents.erase(it);
}

void stop_subagent(Session& session, std::string_view agent_id) {
  if (remove_asks_if(session, [&](const Ask& a) { return a.from_agent == agent_id; }))
    after_asks_went(session);
  finish_subagent(session, agent_id);
}

namespace {

// The ids of the list's subagent tasks. A Stop may list any number of tasks
// against any number of subagents: a tree, not every pair, and ordered so
// crafted ids cannot collide.
std::set<std::string_view> subagent_task_ids(const std::vector<BackgroundTask>& tasks) {
  std::set<std::string_view> ids;
  for (const BackgroundTask& t : tasks)
    if (t.type == "subagent") ids.insert(t.id);
  return ids;
}

}  // namespace

void settle_background_subagents(Session& session, const std::vector<BackgroundTask>& tasks) {
  const std::set<std::string_view> running = subagent_task_ids(tasks);
  for (Subagent& s : session.subagents) {
    if (s.done || !s.call_returned) continue;
    if (s.agent_id && running.contains(*s.agent_id)) continue;
    s.done = true;
    s.bubble.reset();
  }
}

bool has_unknown_subagent_task(const Session& session, const std::vector<BackgroundTask>& tasks) {
  std::set<std::string_view> known;
  for (const Subagent& s : session.subagents)
    if (s.agent_id) known.insert(*s.agent_id);
  for (const std::string_view id : subagent_task_ids(tasks))
    if (!known.contains(id)) return true;
  return false;
}

void merge_subagent(Session& session, const RecoveredSubagent& record) {
  for (Subagent& s : session.subagents) {
    if (s.agent_id == record.agent_id && s.tool_use_id.empty()) {
      s.tool_use_id = record.tool_use_id;
      s.task = record.task;
      s.family = record.family;
      s.is_async = record.is_async;
      return;
    }
  }
  for (const Subagent& s : session.subagents) {
    if (s.agent_id == record.agent_id) return;
    if (!record.tool_use_id.empty() && s.tool_use_id == record.tool_use_id) return;
  }
  Subagent subagent;
  subagent.tool_use_id = record.tool_use_id;
  subagent.subagent_type = record.subagent_type;
  subagent.agent_id = record.agent_id;
  subagent.task = record.task;
  subagent.launched_at_ms = record.launched_at_ms;
  subagent.is_async = record.is_async;
  subagent.family = record.family;
  subagent.call_returned = true;
  subagent.usage_read_wanted = true;
  session.subagents.push_back(std::move(subagent));
}

std::optional<std::string> tag_text(std::string_view text, std::string_view tag) {
  const std::string open = "<" + std::string(tag) + ">";
  const std::string close = "</" + std::string(tag) + ">";
  const std::size_t start = text.find(open);
  if (start == std::string_view::npos) return std::nullopt;
  const std::size_t inner = start + open.size();
  const std::size_t end = text.find(close, inner);
  if (end == std::string_view::npos) return std::nullopt;
  std::string_view trimmed = utf8::trim(text.substr(inner, end - inner));
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<TaskNotification> parse_task_notification(std::string_view prompt) {
  if (!utf8::trim_start(prompt).starts_with("<task-notification>")) return std::nullopt;
  return TaskNotification{tag_text(prompt, "task-id"), tag_text(prompt, "tool-use-id")};
}

bool remove_notified_subagent(Session& session, const TaskNotification& notification) {
  auto& subagents = session.subagents;
  if (notification.task_id) {
    auto it = std::find_if(subagents.begin(), subagents.end(),
                           [&](const Subagent& s) { return s.agent_id == notification.task_id; });
    if (it != subagents.end()) {
      subagents.erase(it);
      return true;
    }
  }
  if (notification.tool_use_id) {
    auto it = std::find_if(subagents.begin(), subagents.end(), [&](const Subagent& s) {
      return s.tool_use_id == *notification.tool_use_id;
    });
    if (it != subagents.end()) {
      subagents.erase(it);
      return true;
    }
  }
  return false;
}

ModelFamily subagent_family(const std::optional<std::string>& input_model,
                            const std::optional<std::string>& session_model) {
  if (input_model && !input_model->empty() && !equals_ascii_nocase(*input_model, "inherit"))
    return model_family(*input_model).value_or(ModelFamily::Sonnet);
  if (session_model) return model_family(*session_model).value_or(ModelFamily::Sonnet);
  return ModelFamily::Sonnet;
}

std::optional<std::string> task_text(std::string_view description) {
  std::string_view trimmed = utf8::trim(description);
  if (trimmed.empty()) return std::nullopt;
  return cut_chars(trimmed, kTaskChars);
}

// --- Asks ---

void open_ask(Session& session, std::uint64_t ask_id, const HookEvent& request) {
  Ask ask;
  ask.id = ask_id;
  ask.tool = request.tool_name;
  ask.line = ask_line(request.tool_name, request.tool_input, session.cwd);
  ask.line.danger = ask.line.danger || request.check.danger;
  ask.questions = ask_questions(request.tool_name, request.tool_input);
  ask.from_agent = request.agent_id;
  ask.allowable = request.check.allowable;
  if (session.state != SessionState::NeedsYou) session.pre_ask = session.bubble;
  session.state = SessionState::NeedsYou;
  session.done_at_ms.reset();
  session.asks.push_back(std::move(ask));
  show_first_ask(session);
}

Line ask_line(std::string_view tool, const Json& input, std::string_view cwd) {
  if (tool == "AskUserQuestion") {
    // "/questions/0/question" as a JSON pointer reads it: "0" is an index
    // into an array and a key of an object.
    const Json* questions = member(input, "questions");
    const Json* first = nullptr;
    if (questions != nullptr && questions->is_array() && !questions->empty())
      first = &(*questions)[0];
    else if (questions != nullptr)
      first = member(*questions, "0");
    if (first != nullptr) {
      if (const std::string* text = string_member(*first, "question")) return Line{*text, false, false};
    }
  }
  if (is_say_tool(tool)) {
    if (const std::string* text = string_member(input, "text")) {
      std::string_view trimmed = utf8::trim(*text);
      if (!trimmed.empty()) {
        std::string said(trimmed);
        for (std::string_view tag : {"<wave>", "</wave>", "<shake>", "</shake>", "<bounce>",
                                     "</bounce>", "<bold>", "</bold>"})
          replace_all(said, tag);
        return Line{"Say: " + said, false, false};
      }
    }
  }
  Line short_line = tool_line(tool, input, cwd);
  return Line{tool_detail(tool, input, cwd, true), short_line.danger, short_line.speech};
}

std::vector<Question> ask_questions(std::string_view tool, const Json& input) {
  if (tool != "AskUserQuestion") return {};
  const Json* elements = member(input, "questions");
  if (elements == nullptr || !elements->is_array()) return {};
  std::vector<Question> questions;
  questions.reserve(elements->size());
  for (const Json& element : *elements) {
    Question question;
    if (element.is_object()) {
      if (const std::string* text = string_member(element, "question")) question.question = *text;
      if (const std::string* header = string_member(element, "header")) question.header = *header;
      const Json* options = member(element, "options");
      if (options != nullptr && options->is_array()) {
        for (const Json& option : *options) {
          QuestionOption out;
          if (const std::string* label = string_member(option, "label")) out.label = *label;
          const std::string* description = string_member(option, "description");
          if (description != nullptr && !utf8::trim(*description).empty())
            out.description = *description;
          question.options.push_back(std::move(out));
        }
      }
      const Json* multi = member(element, "multiSelect");
      question.multi_select = multi != nullptr && multi->is_boolean() && multi->get<bool>();
    }
    questions.push_back(std::move(question));
  }
  // A set, not every pair: one request can carry tens of thousands of
  // questions, and this runs under the sessions lock. Ordered, so no crafted
  // texts can make it collide.
  std::set<std::string_view> texts;
  for (const Question& question : questions) {
    if (question.options.empty() || !texts.insert(question.question).second) return {};
  }
  return questions;
}

void show_first_ask(Session& session) {
  if (session.asks.empty()) return;
  session.needs_agent = session.asks.front().from_agent;
  session.queued.reset();
  session.bubble = session.asks.front().line;
}

void back_from_needing_user(Session& session) {
  set_working(session);
  session.needs_agent.reset();
  session.bubble = std::move(session.pre_ask);
  session.pre_ask.reset();
}

void after_asks_went(Session& session) {
  if (!session.asks.empty())
    show_first_ask(session);
  else if (session.state == SessionState::NeedsYou)
    back_from_needing_user(session);
}

void settle_tool_asks(Session& session, const std::optional<std::string>& agent,
                      std::string_view tool) {
  if (remove_asks_if(session, [&](const Ask& a) {
        return a.tool == tool && same_agent(a.from_agent, agent);
      }))
    after_asks_went(session);
  // Ends a notice once the agent that raised it goes on.
  if (session.state == SessionState::NeedsYou && session.asks.empty() &&
      same_agent(session.needs_agent, agent))
    back_from_needing_user(session);
}

void drop_main_asks(Session& session) {
  if (remove_asks_if(session, [](const Ask& a) { return !a.from_agent; })) after_asks_went(session);
}

bool remove_ask(Sessions& sessions, std::uint64_t ask_id) {
  for (auto& [id, session] : sessions.sessions) {
    if (remove_asks_if(session, [&](const Ask& a) { return a.id == ask_id; })) {
      after_asks_went(session);
      return true;
    }
  }
  return false;
}

std::set<std::uint64_t> open_ask_ids(const Sessions& sessions) {
  std::set<std::uint64_t> ids;
  for (const auto& [id, session] : sessions.sessions)
    for (const Ask& ask : session.asks) ids.insert(ask.id);
  return ids;
}

}  // namespace pebbbblers
