#include "core/asks.hpp"

#include <algorithm>
#include <array>
#include <set>

#include "core/danger.hpp"
#include "core/json_members.hpp"
#include "core/json_reader.hpp"
#include "core/utf8.hpp"

namespace pebbbblers {
namespace {

using Json = nlohmann::ordered_json;

struct KnownTool {
  std::string_view name;
  std::vector<std::string_view> keys;
};

const std::array<KnownTool, 7>& known_tool_keys() {
  static const std::array<KnownTool, 7> table{{
      {"Bash", {"command", "description", "timeout", "run_in_background", "dangerouslyDisableSandbox"}},
      {"Read", {"file_path", "offset", "limit", "pages"}},
      {"Grep",
       {"pattern", "path", "glob", "type", "output_mode", "-A", "-B", "-C", "context", "-i", "-n", "head_limit",
        "offset", "multiline"}},
      {"Glob", {"pattern", "path"}},
      {"WebFetch", {"url", "prompt"}},
      {"WebSearch", {"query", "allowed_domains", "blocked_domains"}},
      {"mcp__pebblers__say", {"text"}},
  }};
  return table;
}

const KnownTool* find_known_tool(std::string_view name) {
  // The speech tool is known under both of its server names.
  if (name == "mcp__pebblers-overlay__say") name = "mcp__pebblers__say";
  for (const auto& t : known_tool_keys())
    if (t.name == name) return &t;
  return nullptr;
}

// Every string in the value, member keys aside, within the limit. Walks with
// its own stack: the input's nesting is the agent's to choose.
bool strings_within_limit(const Json& value) {
  std::vector<const Json*> todo{&value};
  while (!todo.empty()) {
    const Json* v = todo.back();
    todo.pop_back();
    if (v->is_string()) {
      if (utf8::char_count(v->get_ref<const std::string&>()) > kAllowableStringChars) return false;
    } else if (v->is_structured()) {
      for (const auto& child : *v) todo.push_back(&child);
    }
  }
  return true;
}

bool allowable(std::string_view tool_name, const Json& input) {
  const KnownTool* tool = find_known_tool(tool_name);
  if (!tool) return false;
  if (input.is_null()) return true;
  if (!input.is_object()) return false;
  for (const auto& [key, value] : input.items()) {
    if (value.is_null()) continue;
    if (std::find(tool->keys.begin(), tool->keys.end(), key) == tool->keys.end()) return false;
    if (key == "dangerouslyDisableSandbox" && !(value.is_boolean() && !value.get<bool>())) return false;
  }
  return strings_within_limit(input);
}

constexpr std::array<std::string_view, 4> kDecisionWords = {"allow", "allowUnseen", "deny", "answer"};

template <class R>
Result<Decision> decision_from(const Json& value, R& r) {
  if (!value.is_string()) return r.error_here(json::invalid_type_message(value, "variant identifier"));
  const std::string& word = value.get_ref<const std::string&>();
  for (size_t i = 0; i < kDecisionWords.size(); ++i)
    if (word == kDecisionWords[i]) return static_cast<Decision>(i);
  return r.error_here("unknown variant `" + word + "`, expected " + json::one_of(kDecisionWords));
}

template <class R>
Result<std::vector<std::vector<std::uint64_t>>> answers_from(const Json& value, R& r) {
  const auto bad = [&](const Json& v, std::string_view expected) {
    return r.error_here(json::invalid_type_message(v, expected));
  };
  if (!value.is_array()) return bad(value, "a sequence");
  std::vector<std::vector<std::uint64_t>> out;
  out.reserve(value.size());
  for (const auto& list : value) {
    if (!list.is_array()) return bad(list, "a sequence");
    auto& indices = out.emplace_back();
    indices.reserve(list.size());
    for (const auto& n : list) {
      const std::optional<std::uint64_t> index = json::u64_value(n);
      if (!index) return bad(n, "u64");
      indices.push_back(*index);
    }
  }
  return out;
}

// The first byte of the value, past the white space the reader skips.
char first_byte(std::string_view text) {
  const size_t at = text.find_first_not_of(" \t\n\r");
  return at == std::string_view::npos ? '\0' : text[at];
}

// Merges the chosen options into an AskUserQuestion input; none when the
// answers do not fit its questions.
std::optional<Json> merge_answers(const Json& input, const std::vector<std::vector<std::uint64_t>>& answers) {
  if (!input.is_object()) return std::nullopt;
  const auto questions = input.find("questions");
  if (questions == input.end() || !questions->is_array() || questions->size() != answers.size())
    return std::nullopt;

  std::set<std::string> texts;
  for (const auto& q : *questions) {
    std::string text;
    if (q.is_object()) {
      auto it = q.find("question");
      if (it != q.end() && it->is_string()) text = it->get<std::string>();
    }
    if (!texts.insert(std::move(text)).second) return std::nullopt;
  }

  Json merged = Json::object();
  for (size_t i = 0; i < answers.size(); ++i) {
    const Json& q = (*questions)[i];
    if (!q.is_object()) return std::nullopt;
    const auto text = q.find("question");
    const auto options = q.find("options");
    if (text == q.end() || !text->is_string() || options == q.end() || !options->is_array()) return std::nullopt;
    const auto multi = q.find("multiSelect");
    const bool multi_select = multi != q.end() && multi->is_boolean() && multi->get<bool>();
    const auto& chosen = answers[i];
    if (multi_select ? chosen.empty() : chosen.size() != 1) return std::nullopt;

    std::string labels;
    for (const std::uint64_t index : chosen) {
      if (index >= options->size()) return std::nullopt;
      const Json& option = (*options)[static_cast<size_t>(index)];
      if (!option.is_object()) return std::nullopt;
      const auto label = option.find("label");
      if (label == option.end() || !label->is_string()) return std::nullopt;
      if (!labels.empty()) labels += ", ";
      labels += label->get_ref<const std::string&>();
    }
    merged[text->get<std::string>()] = std::move(labels);
  }

  Json updated = input;
  updated["answers"] = std::move(merged);  // in place when present, else last
  return updated;
}

}  // namespace

AskCheck ask_check(std::string_view tool_name, const Json& input) {
  AskCheck check;
  if (tool_name == "Bash" && input.is_object()) {
    const auto command = input.find("command");
    if (command != input.end() && command->is_string())
      check.danger = is_dangerous_command(command->get_ref<const std::string&>(), 0);
  }
  check.allowable = allowable(tool_name, input);
  return check;
}

Json ask_check_json(const AskCheck& check) {
  Json out = Json::object();
  out["danger"] = check.danger;
  out["allowable"] = check.allowable;
  return out;
}

std::string_view decision_word(Decision decision) { return kDecisionWords[static_cast<size_t>(decision)]; }

std::string reply_line(const Reply& reply) {
  Json out = Json::object();
  out["decision"] = std::string(decision_word(reply.decision));
  if (reply.decision == Decision::Answer) out["answers"] = reply.answers;
  return out.dump() + "\n";
}

namespace {

// The reply's fields, read from a text or from a value already parsed.
template <class R>
Result<void> read_reply(R& r, bool array_form, Reply& reply) {
  std::optional<Json> decision;
  std::optional<Json> answers;
  if (array_form) {
    size_t n = 0;
    auto seq = r.read_seq([&](R& r) -> Result<void> {
      Json v;
      if (auto read = r.read_value(v); !read) return read;
      if (n == 0) decision = std::move(v);
      else if (n == 1) answers = std::move(v);
      ++n;
      return {};
    });
    if (!seq) return seq;
    if (!decision) return r.error_here("invalid length 0, expected internally tagged enum Reply");
    auto d = decision_from(*decision, r);
    if (!d) return std::move(d).take_error();
    reply.decision = *d;
    const size_t want = reply.decision == Decision::Answer ? 2 : 1;
    if (n != want)
      return r.error_here("invalid length " + std::to_string(n - 1) + ", expected " +
                          (want == 2 ? "struct variant Reply::answer with 1 element" : "no more elements"));
  } else {
    size_t answers_seen = 0;
    auto map = r.read_map([&](R& r, std::string&& key) -> Result<void> {
      if (key == "decision") {
        if (decision) return r.error_here("duplicate field `decision`");
        Json v;
        if (auto read = r.read_value(v); !read) return read;
        decision = std::move(v);
        return {};
      }
      if (key == "answers") {
        ++answers_seen;
        Json v;
        if (auto read = r.read_value(v); !read) return read;
        if (!answers) answers = std::move(v);
        return {};
      }
      return r.skip_value();
    });
    if (!map) return map;
    if (!decision) return r.error_here("missing field `decision`");
    auto d = decision_from(*decision, r);
    if (!d) return std::move(d).take_error();
    reply.decision = *d;
    if (reply.decision == Decision::Answer) {
      if (answers_seen == 0) return r.error_here("missing field `answers`");
      if (answers_seen > 1) return r.error_here("duplicate field `answers`");
    }
  }
  if (reply.decision == Decision::Answer) {
    auto a = answers_from(*answers, r);
    if (!a) return std::move(a).take_error();
    reply.answers = std::move(*a);
  }
  return {};
}

}  // namespace

Result<Reply> decode_reply(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  Reply reply;
  const bool array_form = first_byte(line) == '[';
  auto done = json::decode_text(line, [&](json::JsonReader& r) { return read_reply(r, array_form, reply); });
  if (!done) return make_error(done.error());
  return reply;
}

Result<Reply> decode_reply_value(const Json& value) {
  Reply reply;
  json::ValueReader r(value);
  auto done = read_reply(r, value.is_array(), reply);
  if (!done) return make_error(done.error());
  return reply;
}

std::optional<Json> hook_output(const Json& event, const Reply& reply) {
  if (!event.is_object()) return std::nullopt;
  const auto tool = event.find("tool_name");
  if (tool == event.end() || !tool->is_string()) return std::nullopt;
  const std::string& tool_name = tool->get_ref<const std::string&>();
  const auto given = event.find("tool_input");
  const Json input = given == event.end() ? Json::object() : *given;

  Json decision = Json::object();
  switch (reply.decision) {
    case Decision::Allow:
      if (!allowable(tool_name, input)) return std::nullopt;
      decision["behavior"] = "allow";
      break;
    case Decision::AllowUnseen:
      if (tool_name == "AskUserQuestion") return std::nullopt;
      decision["behavior"] = "allow";
      break;
    case Decision::Deny:
      decision["behavior"] = "deny";
      decision["message"] = std::string(kDenyMessage);
      break;
    case Decision::Answer: {
      if (tool_name != "AskUserQuestion") return std::nullopt;
      auto updated = merge_answers(input, reply.answers);
      if (!updated) return std::nullopt;
      decision["behavior"] = "allow";
      decision["updatedInput"] = std::move(*updated);
      break;
    }
  }
  Json specific = Json::object();
  specific["hookEventName"] = "PermissionRequest";
  specific["decision"] = std::move(decision);
  Json out = Json::object();
  out["hookSpecificOutput"] = std::move(specific);
  return out;
}

}  // namespace pebbbblers
