/*
 * Connects the speech server to a Claude Code setup or disconnects it, then reports the resulting
 * state. install_claude_speech drives the work: it finds the claude program, checks both
 * configuration files, runs `claude mcp` commands to change the registration, and edits the
 * permission rule itself. The checks come before the first command, so a bad settings file or a
 * foreign server stops the run with nothing changed. The server list is a snapshot read once at
 * the start, and the final status comes from reading the files again.
 */
#include "app/install/claude_speech.hpp"

#include <stdlib.h>

#include "app/install/file_access.hpp"
#include "app/install/program_path.hpp"
#include "core/paths.hpp"
#include "core/file_read.hpp"
#include "core/json_members.hpp"
#include "core/liveness.hpp"
#include "core/proc.hpp"
#include "core/utf8.hpp"
#include "ipc/hook.hpp"

namespace pebbbblers {
namespace {

using nlohmann::ordered_json;

constexpr std::string_view kSettings = "settings.json";

std::string cannot_add_rule() { return "settings.json has a \"permissions\" value we cannot add a rule to"; }

// Tells whether a rule can be added without replacing a value of another type. Absent members are
// fine because allow_say_tool creates them, but "permissions" must otherwise be an object and
// "allow" an array.
bool permissions_take_rule(const ordered_json& settings) {
  const ordered_json* permissions = json::member(settings, "permissions");
  if (permissions == nullptr) return true;
  if (!permissions->is_object()) return false;
  const ordered_json* allow = json::member(*permissions, "allow");
  return allow == nullptr || allow->is_array();
}

// A missing command becomes an empty string. mcp_entry_matches refuses an empty program, so such
// an entry cannot count as a match there.
std::string command_of(const ordered_json& entry) {
  const std::string* command = json::string_member(entry, "command");
  return command != nullptr ? *command : std::string();
}

enum class Legacy { Absent, Own, Other };

// Sorts the entry under the older server name by who owns it. An entry with no command string
// counts as Other, which keeps remove_legacy from touching it.
Legacy legacy_state(const ordered_json& servers, std::optional<std::string_view> own) {
  const ordered_json* entry = json::member(servers, kLegacyServerName);
  if (entry == nullptr) return Legacy::Absent;
  const std::string* command = json::string_member(*entry, "command");
  if (command == nullptr) return Legacy::Other;
  return is_own_command(*command, own) ? Legacy::Own : Legacy::Other;
}

// The result borrows the characters of `s`, so the string must outlive it. A temporary may be
// passed only where the view is used within the same full expression.
std::optional<std::string_view> view(const std::optional<std::string>& s) {
  return s ? std::optional<std::string_view>(*s) : std::nullopt;
}

// A regular file once links are followed.
bool runnable_file(const std::string& path) { return !path.empty() && names_regular_file(path); }

// Accepts two shapes of path: a file named "claude" or "claude.exe", or a version-named file in a
// "claude/versions" folder. For "/x/claude/versions/1.2.3" the stem is "1.2.3", its parent is
// "versions" and the folder above is "claude", so parse_version has the last word.
bool is_claude_executable(const std::string& exe) {
  auto name = path_file_name(exe);
  if (!name || !utf8::is_valid(*name)) return false;
  std::string_view stem = *name;
  if (stem.size() >= 4 && stem.ends_with(".exe")) stem.remove_suffix(4);
  if (stem == "claude") return true;
  auto versions = path_parent(exe);
  auto claude = versions ? path_parent(*versions) : std::nullopt;
  return versions && claude && path_file_name(*versions) == std::optional<std::string>("versions") &&
         path_file_name(*claude) == std::optional<std::string>("claude") && parse_version(stem);
}

// The returned bool says whether the legacy permission rule may be dropped too, and goes on to
// allow_say_tool. It is true when no legacy server exists or ours was just removed, and false when
// another program holds that name.
Result<bool> remove_legacy(const ordered_json& servers, const ClaudeSpeechRequest& r, const std::string& claude) {
  switch (legacy_state(servers, view(r.own_program))) {
    case Legacy::Absent:
      return true;
    case Legacy::Other:
      return false;  // the old rule may be that server's
    case Legacy::Own:
      break;
  }
  auto removed = run_claude_mcp(claude, r.setup_folder, r.home, mcp_remove_args(kLegacyServerName), r.deadline);
  if (!removed) return make_error(removed.error());
  return true;
}

// Reads the server list from disk again, because the snapshot in install_claude_speech predates
// the commands it ran.
Result<SpeechStatus> status_now(const ClaudeSpeechRequest& r) {
  return claude_speech_status(read_claude_json(r.setup_folder, r.home), r.setup_folder, r.program, r.app_dir);
}

}  // namespace

Result<ChildOutput> run_with_deadline(const std::string& program, const std::vector<std::string>& args,
                                      std::vector<EnvChange> env, bool pipe_stdout,
                                      std::chrono::milliseconds deadline) {
  ChildCommand command;
  command.program = program;
  command.args = args;
  command.env = std::move(env);
  command.out = pipe_stdout ? ChildStream::Pipe : ChildStream::Discard;
  // Standard error is piped on every run because run_claude_mcp quotes it in its failure message.
  // Standard output is kept only for a caller that parses it.
  command.err = ChildStream::Pipe;
  command.deadline = deadline;
  auto ran = run_child(command);
  // Success here means that the child ran to its end. A nonzero exit still comes back as output,
  // and the caller has to check success() if it matters.
  if (ran) return std::move(*ran);
  const ChildFailure& failure = ran.error();
  if (failure.kind == ChildFailure::Kind::TimedOut) return make_error("claude did not finish in time");
  return make_error("Couldn't run claude: " + failure.message);
}

bool is_default_claude_dir(const std::string& setup_folder, const std::string& home) {
  // An empty or relative home would make ".claude" mean a folder beside
  // wherever the app happens to run.
  if (home.empty() || home[0] != '/') return false;
  return paths_equal(canonical_or_given(setup_folder), canonical_or_given(path_join(home, ".claude")));
}

Result<void> run_claude_mcp(const std::string& claude, const std::string& setup_folder, const std::string& home,
                            const std::vector<std::string>& args, std::chrono::milliseconds deadline) {
  std::vector<EnvChange> env;
  // The default folder is selected by clearing the variable, not by setting it to the same path.
  // read_claude_json makes the same test to choose between the home folder's ".claude.json" and
  // the setup's, so the two must agree or the app would read a file that the command did not
  // write.
  if (is_default_claude_dir(setup_folder, home)) {
    env.push_back({"CLAUDE_CONFIG_DIR", std::nullopt});
  } else {
    env.push_back({"CLAUDE_CONFIG_DIR", setup_folder});
  }
  auto ran = run_with_deadline(claude, args, std::move(env), false, deadline);
  if (!ran) return make_error(ran.error());
  if (!ran->success()) return make_error("claude mcp failed: " + std::string(utf8::trim(utf8::lossy(ran->err))));
  return {};
}

// Tries the sources in order and returns the first hit: the executables of running sessions, then
// fixed places, then the login shell. The shell comes last since it starts a process and may take
// up to the deadline.
std::optional<std::string> find_claude_program(const std::vector<std::uint32_t>& pids, const std::string& home,
                                               std::chrono::milliseconds deadline) {
  ProcessTable table;
  for (std::uint32_t pid : pids) {
    // A process id counts only if its start time was recorded earlier and still equals the one
    // read now. Without that, a new process that got the same number could be taken for the
    // session.
    const std::optional<std::uint64_t> recorded = pid_start_times().lookup(pid);
    if (!recorded) continue;
    if (table.refresh(pid) == nullptr || table.start_time(pid) != recorded) continue;  // a reused id
    const std::optional<std::string> exe = table.exe(pid);
    if (exe && is_claude_executable(*exe) && runnable_file(*exe)) return exe;
  }
  std::vector<std::string> places;
  // Home-relative places only for a real home folder.
  if (!home.empty() && home[0] == '/') {
    places.push_back(path_join(home, ".local/bin/claude"));
    places.push_back(path_join(home, ".claude/local/claude"));
  }
  places.push_back("/opt/homebrew/bin/claude");
  places.push_back("/usr/local/bin/claude");
  for (const std::string& place : places) {
    if (runnable_file(place)) return place;
  }
  std::string shell = "/bin/zsh";
  if (const char* set = ::getenv("SHELL"); set != nullptr && utf8::is_valid(set)) shell = set;
  // The login flag makes the shell read the user's profile, where PATH is often extended. A
  // program started outside a terminal may not have those additions.
  auto ran = run_with_deadline(shell, {"-lc", "command -v claude"}, {}, true, deadline);
  if (!ran || !utf8::is_valid(ran->out)) return std::nullopt;
  // Profiles print banners: the answer is the last line that says anything.
  std::string_view out = ran->out;
  std::string_view last;
  // Keeps the last non-blank line. For "Welcome\n/opt/x/claude\n\n" `last` becomes "Welcome", then
  // "/opt/x/claude", and the empty line leaves it alone. An alias definition printed in place of a
  // path then fails the file check below.
  while (!out.empty()) {
    const std::size_t nl = out.find('\n');
    std::string_view line = utf8::trim(out.substr(0, nl));
    if (!line.empty()) last = line;
    if (nl == std::string_view::npos) break;
    out.remove_prefix(nl + 1);
  }
  std::string path(last);
  if (runnable_file(path)) return path;
  return std::nullopt;
}

ordered_json read_claude_json(const std::string& setup_folder, const std::string& home) {
  const std::string file = is_default_claude_dir(setup_folder, home) ? path_join(home, ".claude.json")
                                                                     : path_join(setup_folder, ".claude.json");
  FileReadResult read = read_file_safely(file);
  if (!read.bytes) return ordered_json::object();
  int seen = 0;
  // Counts the key during parsing, because the finished object holds one member per name and would
  // hide a duplicate. Keys of the root object arrive at depth 1, so an "mcpServers" nested inside
  // another member is not counted.
  auto count_servers_key = [&](int depth, ordered_json::parse_event_t event, ordered_json& parsed) {
    if (depth == 1 && event == ordered_json::parse_event_t::key && parsed == "mcpServers") ++seen;
    return true;
  };
  // The final false turns off exceptions, so malformed text gives a discarded value that the next
  // check catches.
  ordered_json root = ordered_json::parse(*read.bytes, count_servers_key, false);
  if (root.is_discarded() || !root.is_object() || seen != 1) return ordered_json::object();
  const ordered_json* servers = json::member(root, "mcpServers");
  if (servers == nullptr || !servers->is_object()) return ordered_json::object();
  return *servers;
}

// True when the entry would start exactly what mcp_add_args registers now: the same program and
// the same arguments in the same order. A program path that is not valid UTF-8 cannot match, since
// JSON text cannot hold it unchanged.
bool mcp_entry_matches(const ordered_json& entry, const std::string& program, const std::string& setup_folder,
                       const std::string& app_dir) {
  if (!utf8::is_valid(program) || program.empty() || command_of(entry) != program) return false;
  std::vector<std::string> args;
  if (const ordered_json* list = json::member(entry, "args"); list != nullptr && list->is_array()) {
    for (const ordered_json& a : *list) {
      if (a.is_string()) args.push_back(a.get<std::string>());
    }
  }
  return args == mcp_server_args(setup_folder, app_dir);
}

bool has_say_rule(const ordered_json& settings) {
  const ordered_json* permissions = json::member(settings, "permissions");
  const ordered_json* allow = permissions != nullptr ? json::member(*permissions, "allow") : nullptr;
  if (allow == nullptr || !allow->is_array()) return false;
  for (const ordered_json& rule : *allow) {
    if (rule.is_string() && rule.get_ref<const std::string&>() == kSayRule) return true;
  }
  return false;
}

// Ownership is tested before details, so another program's entry is Foreign, not something to
// repair. An entry of ours with an old path or old arguments needs repair, as does a correct one
// without the say rule. With no entry at all, a leftover legacy server of ours also counts as
// needing repair.
Result<SpeechStatus> claude_speech_status(const ordered_json& servers, const std::string& setup_folder,
                                          const std::string& program, const std::string& app_dir) {
  const ordered_json* entry = json::member(servers, kSpeechServerName);
  if (entry == nullptr) {
    return legacy_state(servers, view(own_program_path())) == Legacy::Own ? SpeechStatus::NeedsRepair
                                                                          : SpeechStatus::NotConnected;
  }
  if (!is_own_command(command_of(*entry), program)) return SpeechStatus::Foreign;
  if (!mcp_entry_matches(*entry, program, setup_folder, app_dir)) return SpeechStatus::NeedsRepair;
  auto settings = load_json_object(path_join(setup_folder, kSettings));
  if (!settings) return make_error(install_error_message(kSettings, settings.error()));
  return has_say_rule(*settings) ? SpeechStatus::Connected : SpeechStatus::NeedsRepair;
}

Result<void> allow_say_tool(const std::string& setup_folder, bool add, bool drop_legacy) {
  // Taken before the file is loaded and held until return, so the read, the edit and the write
  // form one step for others that use the same lock.
  ConfigFileLock lock = lock_config_file(path_join(setup_folder, kSettings));
  auto root = load_json_object(path_join(setup_folder, kSettings));
  if (!root) return make_error(install_error_message(kSettings, root.error()));
  if (add && !permissions_take_rule(*root)) return make_error(cannot_add_rule());
  bool changed = false;
  auto permissions = root->find("permissions");
  if (permissions != root->end() && permissions->is_object()) {
    auto allow = permissions->find("allow");
    if (allow != permissions->end() && allow->is_array()) {
      // Rebuilds the list in its old order without the unwanted rules. With add and drop_legacy
      // set, [legacy, X] becomes [X], and the block below makes it [X, say]. With add unset, the
      // say rule is filtered out as well.
      ordered_json kept = ordered_json::array();
      for (ordered_json& rule : *allow) {
        const bool legacy = drop_legacy && rule.is_string() && rule.get_ref<const std::string&>() == kLegacySayRule;
        const bool ours = !add && rule.is_string() && rule.get_ref<const std::string&>() == kSayRule;
        if (legacy || ours) {
          changed = true;
        } else {
          kept.push_back(std::move(rule));
        }
      }
      *allow = std::move(kept);
    }
  }
  // Looks at the filtered list, so a say rule already present is not added twice. The earlier
  // permissions_take_rule check guarantees that existing values have the types push_back needs.
  if (add && !has_say_rule(*root)) {
    ordered_json& perms = json_object_insert_vacant(*root, "permissions", ordered_json::object());
    json_object_insert_vacant(perms, "allow", ordered_json::array()).push_back(std::string(kSayRule));
    changed = true;
  }
  if (!changed) return {};
  if (auto failed = write_settings_json(setup_folder, *root)) {
    return make_error(install_error_message(kSettings, *failed));
  }
  return {};
}

std::vector<std::string> mcp_add_args(const std::string& program, const std::string& setup_folder,
                                      const std::string& app_dir) {
  // The "--" ends the options of `claude mcp add`, so what follows is taken as the server's
  // command line even when an argument starts with a dash.
  std::vector<std::string> args = {"mcp", "add", "--scope", "user", std::string(kSpeechServerName), "--",
                                   utf8::lossy(program)};
  for (std::string& a : mcp_server_args(setup_folder, app_dir)) args.push_back(std::move(a));
  return args;
}

std::vector<std::string> mcp_remove_args(std::string_view name) {
  return {"mcp", "remove", "--scope", "user", std::string(name)};
}

// Each step that can refuse runs before the first one that changes something. Registration comes
// before the permission rule, so that a failed rule can be answered by undoing the registration.
Result<SpeechStatus> install_claude_speech(const ClaudeSpeechRequest& r) {
  const std::optional<std::string> claude = find_claude_program(r.pids, r.home, r.deadline);
  if (!claude) return make_error("Couldn't find the claude command. Run a session in this setup once, then try again.");
  if (r.wanted) {
    if (r.program.empty()) return make_error(install_error_message("", {InstallError::Kind::UnknownAppPath, {}}));
    if (app_path_problem(r.program)) return make_error(install_error_message("", {InstallError::Kind::TemporaryCopy, {}}));
  }
  // Loaded for removal too: an unreadable settings file then stops the run before a server is
  // removed whose rule could not be cleaned up.
  auto settings = load_json_object(path_join(r.setup_folder, kSettings));
  if (!settings) return make_error(install_error_message(kSettings, settings.error()));
  if (r.wanted && !permissions_take_rule(*settings)) return make_error(cannot_add_rule());
  const ordered_json servers = read_claude_json(r.setup_folder, r.home);
  if (r.wanted) {
    auto status = claude_speech_status(servers, r.setup_folder, r.program, r.app_dir);
    if (!status) return make_error(status.error());
    if (*status == SpeechStatus::Foreign) {
      return make_error("Another MCP server is already named " + std::string(kSpeechServerName) + " in this setup.");
    }
  }
  auto drop_legacy = remove_legacy(servers, r, *claude);
  if (!drop_legacy) return make_error(drop_legacy.error());
  const ordered_json* entry = json::member(servers, kSpeechServerName);
  if (r.wanted) {
    bool added = false;
    // An entry that already matches is left alone, and just the rule is brought up to date. An
    // outdated one is removed first, so the name is free when the new command line is registered.
    if (entry == nullptr || !mcp_entry_matches(*entry, r.program, r.setup_folder, r.app_dir)) {
      if (entry != nullptr) {
        auto removed = run_claude_mcp(*claude, r.setup_folder, r.home, mcp_remove_args(kSpeechServerName), r.deadline);
        if (!removed) return make_error(removed.error());
      }
      auto registered =
          run_claude_mcp(*claude, r.setup_folder, r.home, mcp_add_args(r.program, r.setup_folder, r.app_dir), r.deadline);
      if (!registered) return make_error(registered.error());
      added = true;
    }
    auto allowed = allow_say_tool(r.setup_folder, true, *drop_legacy);
    if (!allowed) {
      // No registration stays behind that the agent could not use.
      if (added) (void)run_claude_mcp(*claude, r.setup_folder, r.home, mcp_remove_args(kSpeechServerName), r.deadline);
      return make_error(allowed.error());
    }
  } else {
    // Removal recognises our entry by own_program, not by program, which may be empty when speech
    // is not wanted. Another program's entry under this name stays registered.
    const std::string* command = entry != nullptr ? json::string_member(*entry, "command") : nullptr;
    if (command != nullptr && is_own_command(*command, view(r.own_program))) {
      auto removed = run_claude_mcp(*claude, r.setup_folder, r.home, mcp_remove_args(kSpeechServerName), r.deadline);
      if (!removed) return make_error(removed.error());
    }
    auto allowed = allow_say_tool(r.setup_folder, false, *drop_legacy);
    if (!allowed) return make_error(allowed.error());
  }
  return status_now(r);
}

}  // namespace pebbbblers
