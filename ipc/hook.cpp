#include "ipc/hook.hpp"

#include <errno.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <span>

#include "core/json_object.hpp"
#include "core/asks.hpp"
#include "core/json_members.hpp"
#include "core/proc.hpp"
#include "core/utf8.hpp"
#include "ipc/json_text.hpp"
#include "ipc/socket.hpp"

namespace pebbbblers {
namespace {

using Json = nlohmann::ordered_json;

using json::member;
using json::string_member;

bool member_is(const Json& object, std::string_view key, std::string_view text) {
  const std::string* value = string_member(object, key);
  return value && *value == text;
}

// Setting a key keeps its place when it exists and appends it otherwise.
void set_member(Json& object, std::string_view key, Json value) { object[std::string(key)] = std::move(value); }

struct NamePair {
  std::string_view from, to;
};

std::optional<std::string_view> look_up(std::span<const NamePair> table, std::string_view name) {
  for (const NamePair& pair : table) {
    if (pair.from == name) return pair.to;
  }
  return std::nullopt;
}

constexpr NamePair kGeminiEvents[] = {{"BeforeTool", "PreToolUse"},
                                      {"AfterTool", "PostToolUse"},
                                      {"BeforeAgent", "UserPromptSubmit"},
                                      {"AfterAgent", "Stop"},
                                      {"PreCompress", "PreCompact"}};

constexpr NamePair kGeminiTools[] = {
    {"edit", "Edit"},           {"replace", "Edit"},         {"glob", "Glob"},
    {"grep", "Grep"},           {"grep_search", "Grep"},     {"search_file_content", "Grep"},
    {"read_file", "Read"},      {"read_many_files", "Read"}, {"web_fetch", "WebFetch"},
    {"write_file", "Write"},    {"run_shell_command", "Bash"}, {"google_web_search", "WebSearch"}};

constexpr NamePair kCodexTools[] = {{"shell", "Bash"},    {"local_shell", "Bash"},      {"exec_command", "Bash"},
                                    {"unified_exec", "Bash"}, {"apply_patch", "Edit"}, {"web_search", "WebSearch"},
                                    {"view_image", "Read"}};

constexpr std::string_view kOverlayTool = "mcp__pebblers-overlay__";

std::string gemini_mcp_name(const Json& event, const std::string& name) {
  const Json* context = member(event, "mcp_context");
  const std::string* server = context && context->is_object() ? string_member(*context, "server_name") : nullptr;
  if (server && !server->empty()) {
    const std::string* own = string_member(*context, "tool_name");
    std::string tool = own && !own->empty() ? *own : name;
    std::string prefix = "mcp_" + *server + "_";
    if (tool.starts_with(prefix)) tool.erase(0, prefix.size());
    return "mcp__" + *server + "__" + tool;
  }
  constexpr std::string_view kGeminiOverlay = "mcp_pebblers-overlay_";
  if (name.starts_with(kGeminiOverlay)) return std::string(kOverlayTool) + name.substr(kGeminiOverlay.size());
  return name;
}

void normalise_gemini(Json& event) {
  if (const std::string* name = string_member(event, "hook_event_name")) {
    if (auto mapped = look_up(kGeminiEvents, *name)) set_member(event, "hook_event_name", *mapped);
  }
  if (const std::string* name = string_member(event, "tool_name")) {
    if (auto mapped = look_up(kGeminiTools, *name)) {
      set_member(event, "tool_name", *mapped);
    } else {
      std::string renamed = gemini_mcp_name(event, *name);
      if (renamed != *name) set_member(event, "tool_name", std::move(renamed));
    }
  }
  auto input = event.find("tool_input");
  if (input != event.end() && input->is_object() && !input->contains("file_path")) {
    auto absolute = input->find("absolute_path");
    if (absolute != input->end()) {
      Json copy = *absolute;
      (*input)["file_path"] = std::move(copy);
    }
  }
  if (member_is(event, "notification_type", "ToolPermission")) set_member(event, "notification_type", "permission_prompt");
}

void normalise_codex(Json& event) {
  // Ctrl-C sends Interrupt and never Stop: the turn is over all the same.
  if (member_is(event, "hook_event_name", "Interrupt")) set_member(event, "hook_event_name", "Stop");
  if (const std::string* name = string_member(event, "tool_name")) {
    constexpr std::string_view kCodexOverlay = "mcp__pebblers_overlay__";
    if (auto mapped = look_up(kCodexTools, *name)) {
      set_member(event, "tool_name", *mapped);
    } else if (name->starts_with(kCodexOverlay)) {
      set_member(event, "tool_name", std::string(kOverlayTool) + name->substr(kCodexOverlay.size()));
    }
  }
  if (member_is(event, "hook_event_name", "PermissionRequest")) {
    // Codex cannot take an answer from a hook: the request only raises the alarm.
    const std::string* name = string_member(event, "tool_name");
    std::string tool = name ? *name : std::string();
    json_object_swap_remove(event, "tool_name");
    json_object_swap_remove(event, "tool_input");
    set_member(event, "hook_event_name", "Notification");
    set_member(event, "notification_type", "permission_prompt");
    set_member(event, "message", "Codex needs your permission to use " + tool);
  }
}

std::size_t cut_limit(std::string_view key) {
  if (key == "prompt") return 1024;
  if (key == "tool_input" || key == "tool_response") return 512;
  return 4096;
}

void cut_value(Json& value, std::size_t limit) {
  switch (value.type()) {
    case Json::value_t::string: {
      auto& text = value.get_ref<std::string&>();
      if (text.size() <= limit) return;  // never more characters than bytes
      std::size_t end = utf8::byte_offset(text, limit);
      if (end < text.size()) text.resize(end);
      return;
    }
    case Json::value_t::array:
      for (Json& element : value) cut_value(element, limit);
      return;
    case Json::value_t::object:
      for (auto& [key, element] : value.items()) cut_value(element, limit);
      return;
    default:
      return;
  }
}

// One line from the app: up to and including the first newline, to end of
// file, or the read limit, whichever comes first.
std::optional<std::string> read_reply_line(int fd) {
  std::string line;
  char chunk[4096];
  while (line.size() < kReplyReadLimit) {
    std::size_t want = std::min(sizeof chunk, kReplyReadLimit - line.size());
    ssize_t n = ::recv(fd, chunk, want, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    std::string_view got(chunk, static_cast<std::size_t>(n));
    std::size_t nl = got.find('\n');
    if (nl != std::string_view::npos) {
      line.append(got.substr(0, nl + 1));
      break;
    }
    line.append(got);
  }
  return line;
}

}  // namespace

std::vector<ProcInfo> ancestry(std::uint32_t self, std::string_view proc_root) {
  std::vector<ProcInfo> out;
  std::optional<ProcStat> current = read_proc_stat(self, proc_root);
  while (current && current->parent && *current->parent != current->pid) {
    std::optional<ProcStat> parent = read_proc_stat(*current->parent, proc_root);
    if (!parent) break;
    out.push_back(ProcInfo{*current->parent, utf8::lossy(parent->name)});
    if (out.size() == kMaxAncestors) break;
    current = std::move(parent);
  }
  return out;
}

bool event_is_forwarded(const Json& event, AgentKind agent) {
  switch (agent) {
    case AgentKind::Gemini:
      // Sent before every model request, whether anything is compressed or
      // not; only a compression the user asked for is worth showing.
      return !(member_is(event, "hook_event_name", "PreCompress") && member_is(event, "trigger", "auto"));
    case AgentKind::Codex:
      // A sub-agent's own prompt arrives under its parent's session id; it
      // says nothing about the parent's turn.
      return !(member_is(event, "hook_event_name", "UserPromptSubmit") && member(event, "agent_id") != nullptr);
    case AgentKind::ClaudeCode:
      break;
  }
  return true;
}

void normalise_event(Json& event, AgentKind agent) {
  switch (agent) {
    case AgentKind::Gemini:
      normalise_gemini(event);
      break;
    case AgentKind::Codex:
      normalise_codex(event);
      break;
    case AgentKind::ClaudeCode:
      break;
  }
}

std::string config_folder(const HookOptions& options, const std::map<std::string, std::string>& env) {
  if (!options.config_dir.empty()) return options.config_dir;
  auto env_value = [&](const char* name) -> const std::string* {
    auto it = env.find(name);
    return it == env.end() ? nullptr : &it->second;
  };
  const char* variable = options.agent == AgentKind::ClaudeCode ? "CLAUDE_CONFIG_DIR"
                         : options.agent == AgentKind::Codex    ? "CODEX_HOME"
                                                                : nullptr;
  if (variable) {
    const std::string* value = env_value(variable);
    if (value && !value->empty()) return *value;
  }
  const std::string* home = env_value("HOME");
  if (!home) home = env_value("USERPROFILE");
  std::string_view folder = options.agent == AgentKind::ClaudeCode ? ".claude"
                            : options.agent == AgentKind::Codex    ? ".codex"
                                                                   : ".gemini";
  std::string out = home ? *home : std::string();
  if (!out.empty() && out.back() != '/') out.push_back('/');
  out.append(folder);
  return out;
}

std::map<std::string, std::string> terminal_variables(const std::map<std::string, std::string>& env) {
  static constexpr std::array<std::string_view, 8> kNames = {"CLAUDE_PID",       "CLAUDE_CONFIG_DIR", "TERM_PROGRAM",
                                                             "TERM_SESSION_ID",  "ITERM_SESSION_ID",  "WT_SESSION",
                                                             "KITTY_WINDOW_ID", "TMUX"};
  std::map<std::string, std::string> out;
  for (std::string_view name : kNames) {
    auto it = env.find(std::string(name));
    if (it != env.end()) out.emplace(it->first, it->second);
  }
  return out;
}

void prepare_event(Json& event) {
  json_object_swap_remove(event, "pebblers_check");
  if (member_is(event, "hook_event_name", "PermissionRequest")) {
    const std::string* tool = string_member(event, "tool_name");
    const Json* input = member(event, "tool_input");
    static const Json kNull;
    AskCheck check = ask_check(tool ? std::string_view(*tool) : std::string_view(), input ? *input : kNull);
    set_member(event, "pebblers_check", ask_check_json(check));
  }
  json_object_swap_remove(event, "last_assistant_message");
  json_object_swap_remove(event, "permission_suggestions");
  if (!member_is(event, "tool_name", "Task") && !member_is(event, "tool_name", "Agent")) {
    json_object_swap_remove(event, "tool_response");
  }
  cut_event_strings(event);
}

void cut_event_strings(Json& event) {
  for (auto& [key, value] : event.items()) cut_value(value, cut_limit(key));
}

std::string envelope_line(AgentKind agent, std::string_view config_dir, const std::vector<ProcInfo>& pids,
                          const std::map<std::string, std::string>& term_env, std::uint64_t received_at_ms,
                          const Json& event) {
  std::string event_json = compact_json(event);
  std::string line;
  line.reserve(event_json.size() + config_dir.size() + 64 * (pids.size() + term_env.size()) + 128);
  line.append("{\"v\":1,");
  if (agent == AgentKind::Codex) line.append("\"agent\":\"codex\",");
  if (agent == AgentKind::Gemini) line.append("\"agent\":\"gemini\",");
  line.append("\"configDir\":");
  append_json_string(line, config_dir);
  line.append(",\"pids\":[");
  for (std::size_t i = 0; i < pids.size(); ++i) {
    if (i > 0) line.push_back(',');
    line.append("{\"pid\":").append(std::to_string(pids[i].pid)).append(",\"name\":");
    append_json_string(line, pids[i].name);
    line.push_back('}');
  }
  line.append("],\"termEnv\":{");
  bool first = true;
  for (const auto& [name, value] : term_env) {
    if (!first) line.push_back(',');
    first = false;
    append_json_string(line, name);
    line.push_back(':');
    append_json_string(line, value);
  }
  line.append("},\"receivedAtMs\":").append(std::to_string(received_at_ms)).append(",\"event\":");
  line.append(event_json);
  line.append("}\n");
  return line;
}

std::optional<std::string> run_hook_client(std::string_view event_text, const HookOptions& options,
                                           const std::map<std::string, std::string>& env,
                                           const std::string& socket_id, std::uint64_t received_at_ms) {
  // An event dropped by rule costs no connection; otherwise connect first:
  // without an app nothing else is worth doing.
  std::optional<Json> parsed = parse_json_value(event_text);
  const bool object = parsed && parsed->is_object();
  if (object && !event_is_forwarded(*parsed, options.agent)) return std::nullopt;
  Result<UniqueFd> connected = connect_socket(socket_id);
  if (!connected) return std::nullopt;
  UniqueFd connection = std::move(*connected);
  // Another user listening at our socket path gets neither our events nor a
  // say in our permission requests.
  if (peer_uid(connection.get()) != ::geteuid()) return std::nullopt;
  if (!object) return std::nullopt;

  std::vector<ProcInfo> pids = ancestry(static_cast<std::uint32_t>(::getpid()));
  Json& event = *parsed;
  normalise_event(event, options.agent);
  std::map<std::string, std::string> term_env = terminal_variables(env);
  std::string config_dir = config_folder(options, env);
  prepare_event(event);
  bool waits = member_is(event, "hook_event_name", "PermissionRequest");

  std::string line = envelope_line(options.agent, config_dir, pids, term_env, received_at_ms, event);
  if (!send_all(connection.get(), line)) return std::nullopt;
  if (!waits) return std::nullopt;

  event = Json();  // the forwarded form is no longer needed
  timeval wait{kReplyWaitSeconds, 0};
  ::setsockopt(connection.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  std::optional<std::string> reply_line = read_reply_line(connection.get());
  connection.reset();
  if (!reply_line || !utf8::is_valid(*reply_line)) return std::nullopt;

  std::optional<Json> received = parse_json_value(event_text);
  if (!received) return std::nullopt;
  Result<Reply> reply = decode_reply(*reply_line);
  if (!reply) return std::nullopt;
  std::optional<Json> output = hook_output(*received, *reply);
  if (!output) return std::nullopt;
  return compact_json(*output);
}

bool parse_version(std::string_view text) {
  std::string_view main = text, suffix;
  bool has_suffix = false;
  if (std::size_t dash = text.find('-'); dash != std::string_view::npos) {
    main = text.substr(0, dash);
    suffix = text.substr(dash + 1);
    has_suffix = true;
  }
  std::size_t pieces = 0;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = main.find('.', start);
    std::string_view piece = main.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (piece.empty()) return false;
    for (char c : piece) {
      if (c < '0' || c > '9') return false;
    }
    ++pieces;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (pieces < 2) return false;
  if (has_suffix) {
    if (suffix.empty()) return false;
    for (char c : suffix) {
      bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.';
      if (!ok) return false;
    }
  }
  return true;
}

}  // namespace pebbbblers
