#include "core/tool_lines.hpp"

#include <vector>

#include "core/danger.hpp"
#include "core/utf8.hpp"

namespace pebbbblers {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kEllipsis = "\u2026";

// A member that counts as a text only when it is a JSON string.
std::optional<std::string_view> string_member(const Json& input, const char* key) {
  if (!input.is_object()) return std::nullopt;
  auto it = input.find(key);
  if (it == input.end() || !it->is_string()) return std::nullopt;
  return std::string_view(it->get_ref<const std::string&>());
}

bool is_sep(char c) { return c == '/' || c == '\\'; }

// Splits at white space (the Unicode set), dropping empty words.
std::vector<std::string_view> white_space_words(std::string_view s) {
  std::vector<std::string_view> words;
  size_t pos = 0, start = 0;
  bool in_word = false;
  while (pos < s.size()) {
    const size_t at = pos;
    const char32_t c = utf8::decode_at(s, pos);
    if (utf8::is_white_space(c)) {
      if (in_word) words.push_back(s.substr(start, at - start));
      in_word = false;
    } else if (!in_word) {
      in_word = true;
      start = at;
    }
  }
  if (in_word) words.push_back(s.substr(start));
  return words;
}

// Quote tracking for the summary: a backslash is not special.
struct QuoteState {
  bool single = false, dbl = false;
  // Feeds one byte; gives true when it stands outside quotes and is not a
  // quote character itself.
  bool outside(char c) {
    if (c == '\'' && !dbl) {
      single = !single;
      return false;
    }
    if (c == '"' && !single) {
      dbl = !dbl;
      return false;
    }
    return !single && !dbl;
  }
};

std::string more(std::string s) { return s + " | " + std::string(kEllipsis); }

std::optional<std::string> git_summary(std::string_view segment, bool piped, bool more_lines) {
  // Cut at the first chain operator outside quotes.
  QuoteState q;
  std::string_view cut = segment;
  bool chained = false;
  for (size_t i = 0; i < segment.size(); ++i) {
    const char c = segment[i];
    if (!q.outside(c)) continue;
    const bool two = i + 1 < segment.size() && ((c == '&' && segment[i + 1] == '&') ||
                                                 (c == '|' && segment[i + 1] == '|'));
    if (two || c == ';') {
      cut = utf8::trim_end(segment.substr(0, i));
      chained = true;
      break;
    }
  }
  if (cut.size() < 4) return std::nullopt;

  static constexpr std::string_view kValueOptions[] = {
      "-C", "-c", "--git-dir", "--work-tree", "--namespace", "--exec-path", "--config-env"};
  const auto words = white_space_words(cut.substr(4));
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string_view w = words[i];
    if (w.starts_with("-")) {
      for (auto opt : kValueOptions) {
        if (w == opt) {
          ++i;
          break;
        }
      }
      continue;
    }
    std::string s = "git " + std::string(w);
    return chained || piped || more_lines ? more(std::move(s)) : s;
  }
  return std::nullopt;
}

// Shortens an MCP server name for the bubble.
std::string_view short_server(std::string_view server) {
  if (utf8::char_count(server) < 7) return server;
  if (server.starts_with("plugin_")) {
    std::string_view rest = server.substr(7);
    const size_t us = rest.find('_');
    return us == std::string_view::npos ? rest : rest.substr(us + 1);
  }
  if (server.size() > 9 && (server.starts_with("claude_ai_") || server.starts_with("claude-in-")))
    return server.substr(10);
  return server;
}

std::string mcp_label(std::string_view tool) {
  const std::string_view rest = tool.substr(5);
  const size_t split = rest.find("__");
  if (split == std::string_view::npos) return std::string(tool);
  std::string part(rest.substr(split + 2));
  for (char& c : part)
    if (c == '_') c = ' ';
  return std::string(short_server(rest.substr(0, split))) + " " + part;
}

std::optional<std::string> owned(std::optional<std::string_view> v) {
  if (!v) return std::nullopt;
  return std::string(*v);
}

std::optional<std::string> detail_of(std::string_view tool, const Json& input, std::string_view cwd,
                                     bool full) {
  const auto path_of = [&](std::string_view p) {
    return full ? relative_path(p, cwd) : short_path(p, cwd);
  };
  const auto member = [&](const char* key) { return string_member(input, key); };

  if (tool == "Read" || tool == "Edit" || tool == "Write") {
    if (auto p = member("file_path")) return path_of(*p);
    return std::nullopt;
  }
  if (tool == "NotebookEdit") {
    if (auto p = member("notebook_path")) return path_of(*p);
    return std::nullopt;
  }
  if (tool == "Bash") {
    auto command = member("command");
    if (!command) return std::nullopt;
    if (!full) return command_summary(*command);
    auto bg = input.find("run_in_background");
    if (bg != input.end() && bg->is_boolean() && bg->get<bool>())
      return std::string(utf8::trim(*command)) + " (in the background)";
    return std::string(*command);
  }
  if (tool == "Grep") {
    auto pattern = member("pattern");
    if (!pattern) return std::nullopt;
    std::string base = "\"" + std::string(*pattern) + "\"";
    if (auto p = member("path")) {
      const std::string shown = path_of(*p);
      if (!shown.empty()) base += " in " + shown;
    }
    if (!full) return base;
    std::string extras;
    if (auto g = member("glob")) extras = "glob " + std::string(*g);
    if (auto t = member("type")) extras += (extras.empty() ? "" : ", ") + ("type " + std::string(*t));
    if (extras.empty()) return base;
    return base + " (" + extras + ")";
  }
  if (tool == "Glob") {
    auto pattern = member("pattern");
    if (!pattern) return std::nullopt;
    if (full) {
      auto p = member("path");
      if (p && !p->empty()) {
        const std::string rel = relative_path(*p, cwd);
        return std::string(*pattern) + " in " + (rel.empty() ? std::string(".") : rel);
      }
    }
    return std::string(*pattern);
  }
  if (tool == "Task" || tool == "Agent" || tool == "Monitor") return owned(member("description"));
  if (tool == "Skill") return owned(member("skill"));
  if (tool == "WebFetch") {
    auto url = member("url");
    if (!url) return std::nullopt;
    if (full) {
      if (auto prompt = member("prompt")) {
        const std::string_view t = utf8::trim(*prompt);
        if (!t.empty()) return std::string(*url) + " (asking: " + std::string(t) + ")";
      }
    }
    return std::string(*url);
  }
  if (tool == "WebSearch") return owned(member("query"));
  if (tool == "ToolSearch") {
    auto query = member("query");
    if (!query) return std::nullopt;
    std::string_view t = utf8::trim(*query);
    if (t.starts_with("select:")) t.remove_prefix(7);
    return std::string(t);
  }
  if (tool == "SendMessage") {
    if (auto s = member("summary")) return std::string(*s);
    return owned(member("to"));
  }
  if (tool == "Artifact") {
    const std::string action(member("action").value_or("publish"));
    if (auto p = member("file_path")) return action + " " + path_of(*p);
    return action;
  }
  if (tool.starts_with("mcp__")) {
    if (auto url = member("url")) return std::string(*url);
    return owned(member("query"));
  }
  return std::nullopt;
}

}  // namespace

std::string cut_chars(std::string_view text, size_t n) {
  if (n == 0) return {};
  const size_t cut = utf8::byte_offset(text, n);
  if (cut >= text.size()) return std::string(text);
  std::string out(text.substr(0, utf8::byte_offset(text, n - 1)));
  out += kEllipsis;
  return out;
}

std::string relative_path(std::string_view path, std::string_view cwd) {
  if (cwd.empty() || cwd.size() > path.size() || !path.starts_with(cwd)) return std::string(path);
  if (path.size() == cwd.size()) return {};
  if (!is_sep(path[cwd.size()])) return std::string(path);
  std::string_view rest = path.substr(cwd.size());
  while (!rest.empty() && is_sep(rest.front())) rest.remove_prefix(1);
  return std::string(rest);
}

std::string short_path(std::string_view path, std::string_view cwd) {
  std::string r = relative_path(path, cwd);
  if (utf8::char_count(r) <= kShortPathChars) return r;
  const char sep = r.find('\\') != std::string::npos ? '\\' : '/';

  std::vector<std::string_view> pieces;
  {
    const std::string_view v = r;
    size_t start = 0;
    for (size_t i = 0; i <= v.size(); ++i) {
      if (i == v.size() || is_sep(v[i])) {
        if (i > start) pieces.push_back(v.substr(start, i - start));
        start = i + 1;
      }
    }
  }
  // Nothing but separators: there is no tail to keep.
  if (pieces.empty()) return r;

  size_t first = pieces.size() - 1;
  size_t chars = utf8::char_count(pieces[first]);
  while (first > 0) {
    const size_t with = chars + 1 + utf8::char_count(pieces[first - 1]);
    if (with >= kShortPathChars) break;
    chars = with;
    --first;
  }
  std::string out(kEllipsis);
  for (size_t i = first; i < pieces.size(); ++i) {
    out += sep;
    out += pieces[i];
  }
  return out;
}

std::optional<std::string> command_summary(std::string_view command) {
  // Lines at line feeds; a carriage return before one is part of the break,
  // and trimming removes any other.
  std::optional<std::string_view> line;
  bool more_lines = false;
  size_t start = 0;
  while (start <= command.size()) {
    size_t end = command.find('\n', start);
    if (end == std::string_view::npos) end = command.size();
    const std::string_view t = utf8::trim(command.substr(start, end - start));
    if (!t.empty()) {
      if (!line) {
        line = t;
      } else {
        more_lines = true;
        break;
      }
    }
    start = end + 1;
  }
  if (!line) return std::nullopt;

  std::string_view segment = *line;
  bool piped = false;
  QuoteState q;
  for (size_t i = 0; i < line->size(); ++i) {
    if (!q.outside((*line)[i]) || (*line)[i] != '|') continue;
    if (i + 1 < line->size() && (*line)[i + 1] == '|') {
      ++i;
      continue;
    }
    segment = utf8::trim(line->substr(0, i));
    piped = true;
    break;
  }

  if (segment.size() >= 4 && segment.starts_with("git ")) {
    if (auto s = git_summary(segment, piped, more_lines)) return s;
  }
  std::string s(segment);
  return piped || more_lines ? more(std::move(s)) : s;
}

bool is_say_tool(std::string_view tool) {
  return tool == "mcp__pebblers__say" || tool == "mcp__pebblers-overlay__say";
}

std::string tool_detail(std::string_view tool, const Json& input, std::string_view cwd, bool full) {
  const auto detail = detail_of(tool, input, cwd, full);
  std::string label = !full && tool.starts_with("mcp__") ? mcp_label(tool) : std::string(tool);
  if (detail) {
    const std::string_view t = utf8::trim(*detail);
    if (!t.empty()) return label + " " + std::string(t);
  }
  return label;
}

Line tool_line(std::string_view tool, const Json& input, std::string_view cwd) {
  if (is_say_tool(tool)) {
    if (auto text = string_member(input, "text")) {
      const std::string_view t = utf8::trim(*text);
      if (!t.empty()) return Line{cut_chars(t, kSayLineChars), false, true};
    }
  }
  if (tool == "Bash") {
    // A dangerous command is shown whole.
    if (auto command = string_member(input, "command"); command && is_dangerous_command(*command, 0))
      return Line{tool_detail(tool, input, cwd, true), true, false};
  }
  return Line{cut_chars(tool_detail(tool, input, cwd, false), kToolLineChars), false, false};
}

}  // namespace pebbbblers
