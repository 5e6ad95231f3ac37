/*
 * Tests the hook client in two parts. The first calls its functions directly: finding ancestor
 * processes, renaming other agents' events, choosing the config folder, preparing and cutting the
 * event, and writing the envelope line. The second starts the built executable with chosen input
 * and variables while a listener on a socket in a temporary home records what arrives and may send
 * a reply. The listener has to exist before the client runs, as its record is read after the
 * client has ended.
 */
#include "ipc/hook.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "client_support.hpp"
#include "core/envelope.hpp"
#include "ipc/json_text.hpp"

namespace pebbbblers {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using testing::TempHome;
using testing::TestListener;

// ---- pure parts ----

// A fake process table: each entry is (pid, name, parent).
struct FakeProc {
  fs::path root;
  // mkdtemp replaces the X characters in the array with a unique ending, so the template has to be
  // writable.
  FakeProc() {
    char tmpl[] = "/tmp/pebbbblers-proc-XXXXXX";
    root = ::mkdtemp(tmpl);
  }
  ~FakeProc() { fs::remove_all(root); }
  // Writes one line in the layout of Linux's /proc/PID/stat: the id, the name in parentheses, the
  // state, then the parent's id. The 22nd field, the start time, is 1000 + pid, so it differs for
  // each process.
  void add(std::uint32_t pid, std::string_view name, std::uint32_t parent) {
    fs::create_directories(root / std::to_string(pid));
    std::ofstream(root / std::to_string(pid) / "stat")
        << pid << " (" << name << ") S " << parent << " 1 1 0 -1 4194560 100 0 0 0 0 0 0 0 20 0 1 0 " << 1000 + pid
        << " 1000 100 18446744073709551615 0 0 0 0 0 0 0 0 0 17 0 0 0 0 0 0\n";
  }
};

TEST(Ancestry, NearestFirstUpToThirtyTwo) {
  FakeProc proc;
  // Processes 100 to 140 form one chain, each the child of the number below it. From 140 the first
  // ancestor is 139, and the limit of 32 ends the list at 139 - 31 = 108, although more parents
  // exist.
  for (std::uint32_t pid = 100; pid < 141; ++pid) proc.add(pid, "p" + std::to_string(pid), pid - 1);
  proc.add(99, "init", 0);
  auto chain = ancestry(140, proc.root.string());
  ASSERT_EQ(chain.size(), 32u);
  EXPECT_EQ(chain.front(), (ProcInfo{139, "p139"}));
  EXPECT_EQ(chain.back(), (ProcInfo{108, "p108"}));

  // Short chains end where the table does: no parent, a parent that cannot
  // be read, a process that is its own parent.
  auto top = ancestry(101, proc.root.string());
  // The parent id 0 of process 99 ends the chain, and 99 itself is still listed.
  EXPECT_EQ(top, (std::vector<ProcInfo>{{100, "p100"}, {99, "init"}}));
  proc.add(200, "orphan", 777);
  // Parent 777 has no entry in the table, so it is left out and not listed without a name.
  EXPECT_TRUE(ancestry(200, proc.root.string()).empty());
  proc.add(300, "loop", 300);
  // Without a stop at a process that names itself as parent, this one would repeat until the
  // limit.
  EXPECT_TRUE(ancestry(300, proc.root.string()).empty());
  EXPECT_TRUE(ancestry(12345, proc.root.string()).empty());
  // The name holds a closing parenthesis and a space, so the parent is found only by looking for
  // the last parenthesis. Its invalid byte 0xff comes out as U+FFFD, the bytes ef bf bd.
  proc.add(400, "a) b\xff", 99);
  proc.add(401, "child", 400);
  auto odd = ancestry(401, proc.root.string());
  ASSERT_EQ(odd.size(), 2u);
  EXPECT_EQ(odd[0].name, "a) b\xef\xbf\xbd");
}

// Parses and edits an ordered value, so comparing its dump also checks the order of the keys.
json normalised(std::string_view text, AgentKind agent) {
  json event = json::parse(text);
  normalise_event(event, agent);
  return event;
}

TEST(Normalise, GeminiNamesBecomeClaudeCodes) {
  struct Case {
    const char* in;
    const char* out;
  };
  // For MCP tools a server name in mcp_context decides where the name is split, and the tool name
  // given there wins over the outer one: fetch_all becomes mcp__srv__lookup. An empty server name
  // counts as none. absolute_path is copied to file_path only when that is missing, the original
  // stays, and a value that is not text, such as 7, is copied as it is. Names that are unknown or
  // not text are left alone.
  const Case cases[] = {
      {R"({"hook_event_name":"BeforeTool","tool_name":"run_shell_command"})",
       R"({"hook_event_name":"PreToolUse","tool_name":"Bash"})"},
      {R"({"hook_event_name":"AfterTool","tool_name":"search_file_content"})",
       R"({"hook_event_name":"PostToolUse","tool_name":"Grep"})"},
      {R"({"hook_event_name":"BeforeAgent"})", R"({"hook_event_name":"UserPromptSubmit"})"},
      {R"({"hook_event_name":"AfterAgent"})", R"({"hook_event_name":"Stop"})"},
      {R"({"hook_event_name":"PreCompress"})", R"({"hook_event_name":"PreCompact"})"},
      {R"({"hook_event_name":"SessionStart"})", R"({"hook_event_name":"SessionStart"})"},
      {R"({"tool_name":"mcp_pebblers-overlay_say"})", R"({"tool_name":"mcp__pebblers-overlay__say"})"},
      {R"({"tool_name":"fetch_all","mcp_context":{"server_name":"srv","tool_name":"mcp_srv_lookup"}})",
       R"({"tool_name":"mcp__srv__lookup","mcp_context":{"server_name":"srv","tool_name":"mcp_srv_lookup"}})"},
      {R"({"tool_name":"mcp_srv_find","mcp_context":{"server_name":"srv"}})",
       R"({"tool_name":"mcp__srv__find","mcp_context":{"server_name":"srv"}})"},
      {R"({"tool_name":"mcp_pebblers-overlay_say","mcp_context":{"server_name":""}})",
       R"({"tool_name":"mcp__pebblers-overlay__say","mcp_context":{"server_name":""}})"},
      {R"({"tool_name":"custom"})", R"({"tool_name":"custom"})"},
      {R"({"tool_name":"read_file","tool_input":{"absolute_path":"/a","x":1}})",
       R"({"tool_name":"Read","tool_input":{"absolute_path":"/a","x":1,"file_path":"/a"}})"},
      {R"({"tool_input":{"file_path":"/f","absolute_path":"/a"}})",
       R"({"tool_input":{"file_path":"/f","absolute_path":"/a"}})"},
      {R"({"tool_input":{"absolute_path":7}})", R"({"tool_input":{"absolute_path":7,"file_path":7}})"},
      {R"({"notification_type":"ToolPermission"})", R"({"notification_type":"permission_prompt"})"},
      {R"({"hook_event_name":1,"tool_name":null})", R"({"hook_event_name":1,"tool_name":null})"},
  };
  for (const Case& c : cases) EXPECT_EQ(normalised(c.in, AgentKind::Gemini).dump(), c.out) << c.in;
}

TEST(Normalise, CodexToolsAndPermissionRequests) {
  struct Case {
    const char* in;
    const char* out;
  };
  // A permission request turns into a notification: the tool's name and input are removed, and the
  // name appears only in the message, already translated (shell becomes Bash). Without a tool name
  // the message ends after "use ". A notification type that was already there is overwritten.
  const Case cases[] = {
      {R"({"tool_name":"exec_command"})", R"({"tool_name":"Bash"})"},
      {R"({"tool_name":"apply_patch"})", R"({"tool_name":"Edit"})"},
      {R"({"tool_name":"view_image"})", R"({"tool_name":"Read"})"},
      {R"({"tool_name":"mcp__pebblers_overlay__say"})", R"({"tool_name":"mcp__pebblers-overlay__say"})"},
      {R"({"tool_name":"mcp__other__x"})", R"({"tool_name":"mcp__other__x"})"},
      {R"({"session_id":"s","hook_event_name":"PermissionRequest","tool_name":"shell","tool_input":{"command":["ls"]},"cwd":"/w"})",
       R"({"session_id":"s","hook_event_name":"Notification","cwd":"/w","notification_type":"permission_prompt","message":"Codex needs your permission to use Bash"})"},
      {R"({"hook_event_name":"PermissionRequest","notification_type":"x"})",
       R"({"hook_event_name":"Notification","notification_type":"permission_prompt","message":"Codex needs your permission to use "})"},
  };
  for (const Case& c : cases) EXPECT_EQ(normalised(c.in, AgentKind::Codex).dump(), c.out) << c.in;
  // Both names would be translated for another agent; for Claude Code the event stays as it came.
  const char* claude = R"({"hook_event_name":"BeforeTool","tool_name":"shell"})";
  EXPECT_EQ(normalised(claude, AgentKind::ClaudeCode).dump(), claude);
}

TEST(ConfigFolder, OptionThenVariableThenHome) {
  using Env = std::map<std::string, std::string>;
  struct Case {
    std::string option;
    AgentKind agent;
    Env env;
    std::string folder;
  };
  // The option wins over the variables, and a variable set to empty counts as unset. Each agent
  // reads only its own variable, so Gemini ignores the two of the others. HOME comes next, without
  // doubling its final slash, then USERPROFILE; with none of them the folder is relative.
  const Case cases[] = {
      {"/opt", AgentKind::ClaudeCode, {{"CLAUDE_CONFIG_DIR", "/c"}}, "/opt"},
      {"", AgentKind::ClaudeCode, {{"CLAUDE_CONFIG_DIR", "/c"}, {"HOME", "/h"}}, "/c"},
      {"", AgentKind::ClaudeCode, {{"CLAUDE_CONFIG_DIR", ""}, {"HOME", "/h"}}, "/h/.claude"},
      {"", AgentKind::Codex, {{"CODEX_HOME", ""}, {"HOME", "/home/u"}}, "/home/u/.codex"},
      {"", AgentKind::Codex, {{"CODEX_HOME", "/x"}, {"CLAUDE_CONFIG_DIR", "/c"}}, "/x"},
      {"", AgentKind::Gemini, {{"CLAUDE_CONFIG_DIR", "/c"}, {"CODEX_HOME", "/x"}, {"HOME", "/h/"}}, "/h/.gemini"},
      {"", AgentKind::ClaudeCode, {{"USERPROFILE", "/p"}}, "/p/.claude"},
      {"", AgentKind::Gemini, {}, ".gemini"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(config_folder(HookOptions{c.option, c.agent}, c.env), c.folder) << c.folder;
  }
}

TEST(TerminalVariables, OnlyTheEightThatAreSet) {
  // TMUX is set but empty and must be kept, since being set is what counts. TERM and HOME are not
  // among the forwarded names.
  std::map<std::string, std::string> env = {{"TMUX", ""},         {"TERM_PROGRAM", "kitty"}, {"TERM", "xterm"},
                                            {"CLAUDE_PID", "42"}, {"WT_SESSION", "w"},       {"HOME", "/h"}};
  auto vars = terminal_variables(env);
  // Copied into a list of pairs so that the order, sorted by name, is compared too.
  std::vector<std::pair<std::string, std::string>> got(vars.begin(), vars.end());
  std::vector<std::pair<std::string, std::string>> want = {
      {"CLAUDE_PID", "42"}, {"TERM_PROGRAM", "kitty"}, {"TMUX", ""}, {"WT_SESSION", "w"}};
  EXPECT_EQ(got, want);
}

// Works on a copy, because prepare_event changes the event it is given.
std::string prepared(const json& in) {
  json event = in;
  prepare_event(event);
  return event.dump();
}

TEST(PrepareEvent, RemovalsMoveTheLastKeyIntoTheHole) {
  // Removing pebblers_check moves the last key, z, into its place, and tool_response then goes
  // from the end. That gives a, z, hook_event_name and not the original order.
  EXPECT_EQ(prepared(json::parse(
                R"({"a":1,"pebblers_check":{"danger":true},"hook_event_name":"PreToolUse","tool_response":"r","z":2})")),
            R"({"a":1,"z":2,"hook_event_name":"PreToolUse"})");
  // Task keeps its tool_response, as Agent does below, while Bash loses it. Here cwd, the last
  // key, fills the hole at the front.
  EXPECT_EQ(prepared(json::parse(
                R"({"last_assistant_message":"m","tool_name":"Task","tool_response":{"k":"v"},"permission_suggestions":[],"cwd":"/"})")),
            R"({"cwd":"/","tool_name":"Task","tool_response":{"k":"v"}})");
  EXPECT_EQ(prepared(json::parse(R"({"tool_name":"Agent","tool_response":1})")),
            R"({"tool_name":"Agent","tool_response":1})");
  EXPECT_EQ(prepared(json::parse(R"({"tool_name":"Bash","tool_response":1,"x":0})")), R"({"tool_name":"Bash","x":0})");
}

TEST(PrepareEvent, CheckSeesTheUncutInput) {
  // 5 + 1,995 = 2,000 characters, far more than the 512 that are kept, so the input the check sees
  // and the input that is sent differ.
  std::string command = "echo " + std::string(1995, 'x');
  json event = {{"hook_event_name", "PermissionRequest"},
                {"tool_name", "Bash"},
                {"tool_input", {{"command", command}}},
                {"pebblers_check", {{"danger", true}, {"allowable", true}}},
                {"cwd", "/w"}};
  prepare_event(event);
  // The event came with both values true. They are replaced by the client's own result, so an
  // agent cannot supply its own check.
  EXPECT_EQ(event["pebblers_check"].dump(), R"({"danger":false,"allowable":false})");
  EXPECT_EQ(event["tool_input"]["command"].get<std::string>(), command.substr(0, 512));
  // The agent's own check came out first; the new one goes at the end.
  EXPECT_EQ(event.begin().key(), "hook_event_name");
  EXPECT_EQ(std::prev(event.end()).key(), "pebblers_check");

  json danger = {{"hook_event_name", "PermissionRequest"}, {"tool_name", "Bash"},
                 {"tool_input", {{"command", "rm -rf /"}}}};
  prepare_event(danger);
  EXPECT_EQ(danger["pebblers_check"]["danger"], true);
  // A request without a tool name or input still gets a check, with both values false.
  json bare = {{"hook_event_name", "PermissionRequest"}};
  prepare_event(bare);
  EXPECT_EQ(bare.dump(), R"({"hook_event_name":"PermissionRequest","pebblers_check":{"danger":false,"allowable":false}})");
}

TEST(CutStrings, LimitsByTopLevelKeyInCharacters) {
  std::string e_acute = "\xc3\xa9", snowman = "\xe2\x98\x83";
  auto repeat = [](const std::string& s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
  };
  // The top-level key sets the limit for every string below it, however deep: 1,024 characters for
  // prompt, 512 for tool_input and 4,096 for message. Numbers and nulls inside the list must come
  // through unchanged.
  json event = {{"prompt", std::string(1500, 'p')},
                {"tool_input", {{std::string(600, 'k'), {repeat(e_acute, 600), 5, nullptr, {{"deep", std::string(513, 'd')}}}}}},
                {"message", repeat(snowman, 5000)},
                {"cwd", std::string(100, 'c')}};
  cut_event_strings(event);
  EXPECT_EQ(event["prompt"].get<std::string>().size(), 1024u);
  const json& input = event["tool_input"];
  ASSERT_EQ(input.begin().key().size(), 600u);  // keys are never cut
  const json& list = input.begin().value();
  // 512 characters of two bytes each, so 1,024 bytes remain; a limit counted in bytes would keep
  // only half of them.
  EXPECT_EQ(list[0].get<std::string>(), repeat(e_acute, 512));
  EXPECT_EQ(list[1], 5);
  EXPECT_TRUE(list[2].is_null());
  EXPECT_EQ(list[3]["deep"].get<std::string>().size(), 512u);
  EXPECT_EQ(event["message"].get<std::string>(), repeat(snowman, 4096));
  EXPECT_EQ(event["cwd"].get<std::string>().size(), 100u);

  json whole = {{"prompt", repeat(snowman, 1024)}};  // 3,072 bytes, 1,024 characters
  // Exactly at the limit nothing is cut, although the text has three times as many bytes as the
  // limit has characters.
  cut_event_strings(whole);
  EXPECT_EQ(whole["prompt"].get<std::string>().size(), 3072u);
}

TEST(EnvelopeLine, KeyOrderAndEscapes) {
  json event = json::parse(R"({"hook_event_name":"Stop","text":"a\"b\\c\b\f\n\r\t\u0001\u001f\u007f é ☃"})");
  std::map<std::string, std::string> term = {{"TMUX", "/t,1"}, {"CLAUDE_PID", "9"}};
  std::vector<ProcInfo> pids = {{10, "zsh"}, {1, "na\"me\x01"}};
  // Claude Code is the default and gets no agent key, while the other agents are named right after
  // v. termEnv comes out sorted because it is a std::map, and the line ends with a line feed.
  EXPECT_EQ(envelope_line(AgentKind::ClaudeCode, "/h/.claude", pids, term, 1700000000123, event),
            "{\"v\":1,\"configDir\":\"/h/.claude\",\"pids\":[{\"pid\":10,\"name\":\"zsh\"},{\"pid\":1,\"name\":"
            "\"na\\\"me\\u0001\"}],\"termEnv\":{\"CLAUDE_PID\":\"9\",\"TMUX\":\"/t,1\"},\"receivedAtMs\":1700000000123,"
            "\"event\":{\"hook_event_name\":\"Stop\",\"text\":\"a\\\"b\\\\c\\b\\f\\n\\r\\t\\u0001\\u001f\x7f é ☃\"}}\n");
  EXPECT_EQ(envelope_line(AgentKind::Codex, "c\\d", {}, {}, 0, json::object()),
            "{\"v\":1,\"agent\":\"codex\",\"configDir\":\"c\\\\d\",\"pids\":[],\"termEnv\":{},\"receivedAtMs\":0,"
            "\"event\":{}}\n");
  EXPECT_TRUE(envelope_line(AgentKind::Gemini, "", {}, {}, 0, json::object()).starts_with(
      "{\"v\":1,\"agent\":\"gemini\",\"configDir\":\"\","));
}

TEST(ParseVersion, VersionNames) {
  // A name needs at least two numeric parts separated by dots, and may have one suffix after a
  // hyphen, made of letters, digits and dots.
  for (const char* yes : {"2.1.14", "1.0-beta.2", "0.0", "10.20.30-RC1"}) EXPECT_TRUE(parse_version(yes)) << yes;
  // Among those refused are a lone number, an empty part, a leading v, an underscore in the suffix
  // and a second hyphen.
  for (const char* no : {"2", "2.", "v2.1", "2.1-", "2.1-rc_1", "", ".1", "1..2", "1.2-a-b", "1.x"}) {
    EXPECT_FALSE(parse_version(no)) << no;
  }
}

// ---- the real executable against a listener ----

class HookRun : public ::testing::Test {
 protected:
  TempHome home;

  // The variables of a run; a name given in `extra` replaces the default.
  std::vector<std::string> env(std::vector<std::string> extra = {}) const {
    std::vector<std::string> out = std::move(extra);
    for (std::string fallback : {"HOME=" + home.path().string(), std::string("PEBBLERS_SOCKET=test.sock")}) {
      // The equals sign stays in the compared name, so a variable whose name merely begins with
      // HOME does not replace the default HOME.
      std::string name = fallback.substr(0, fallback.find('=') + 1);
      bool given = false;
      for (const std::string& e : out) given = given || e.starts_with(name);
      if (!given) out.push_back(fallback);
    }
    return out;
  }

  testing::RunResult hook(std::string_view input, std::vector<std::string> extra_env = {},
                          std::vector<std::string> args = {"hook"}, testing::RunOptions options = {}) {
    return testing::run_program(PEBBBBLERS_EXE, args, env(std::move(extra_env)), input, options);
  }

  static json envelope_of(const testing::Seen& seen) {
    EXPECT_TRUE(seen.line.ends_with("\n")) << seen.line;
    auto value = parse_json_value(seen.line);
    EXPECT_TRUE(value && value->is_object()) << seen.line;
    // The expectation above records a failure but does not stop the helper, so a line that did not
    // parse gives null here and the empty result is not read.
    return value ? *value : json();
  }
};

TEST_F(HookRun, NoAppMeansNoOutput) {
  auto run = hook(R"({"hook_event_name":"Stop"})");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out + run.err, "");
  // A relative HOME and no socket variable: the client must still end with status 0 and print
  // nothing.
  auto broken_home = testing::run_program(PEBBBBLERS_EXE, {"hook"}, {"HOME=relative"}, "{}");
  EXPECT_EQ(broken_home.status, 0);
  EXPECT_EQ(broken_home.out + broken_home.err, "");
}

TEST_F(HookRun, ForwardsOneEnvelopeLine) {
  TestListener listener(home.socket());
  listener.serve();
  // The input carries its own pebblers_check, two variables hold bytes that are not UTF-8, and the
  // agent is spelt "Codex" with a capital letter. The checks below show that the spelling is not
  // recognised and the run counts as Claude Code.
  auto run = hook(R"({"session_id":"s1","hook_event_name":"PreToolUse","tool_name":"Read","pebblers_check":{}})",
                  {"TMUX=", "TERM_PROGRAM=iTerm.app", "CLAUDE_CONFIG_DIR=/cfg", "BAD=\xff", "TERM_SESSION_ID=\xfe"},
                  {"hook", "--agent", "Codex"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out + run.err, "");
  auto seen = listener.seen();
  // Compared as raw text, because the order of the keys matters here; an agent key would stand
  // between v and configDir.
  ASSERT_TRUE(seen.line.starts_with("{\"v\":1,\"configDir\":\"/cfg\",\"pids\":[{\"pid\":")) << seen.line;
  json line = envelope_of(seen);
  EXPECT_FALSE(line.contains("agent"));
  ASSERT_FALSE(line["pids"].empty());
  EXPECT_EQ(line["pids"][0]["pid"], ::getpid());  // the test started it directly
  EXPECT_LE(line["pids"].size(), 32u);
  // TERM_SESSION_ID is dropped for its invalid byte, while the empty TMUX is kept.
  EXPECT_EQ(line["termEnv"].dump(), R"({"CLAUDE_CONFIG_DIR":"/cfg","TERM_PROGRAM":"iTerm.app","TMUX":""})");
  // The check that came with the event is gone, and since this is no permission request no new one
  // is added.
  EXPECT_EQ(line["event"].dump(), R"({"session_id":"s1","hook_event_name":"PreToolUse","tool_name":"Read"})");
  std::uint64_t now = wall_clock_ms();
  // The clock is read after the run, so the recorded time must not be later, and at most a minute
  // may have passed.
  EXPECT_LE(line["receivedAtMs"].get<std::uint64_t>(), now);
  EXPECT_GT(line["receivedAtMs"].get<std::uint64_t>(), now - 60'000);
  EXPECT_TRUE(seen.ended);

  // The app's own decoder takes the line as it is.
  auto decoded = decode_envelope(seen.line);
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(decoded->agent, AgentKind::ClaudeCode);
  EXPECT_EQ(decoded->config_dir, "/cfg");
  EXPECT_EQ(decoded->pids.size(), line["pids"].size());
  EXPECT_EQ(decoded->term_env.size(), 3u);
}

TEST_F(HookRun, VariablesThatAreNotUtf8AreNeverUsed) {
  TestListener listener(home.socket());
  listener.serve();
  auto run = hook(R"({"hook_event_name":"Stop"})", {"CLAUDE_CONFIG_DIR=/c\xff", "TMUX=\xfe"});
  EXPECT_EQ(run.status, 0);
  json line = envelope_of(listener.seen());
  // A folder variable with an invalid byte counts as unset, so the default under HOME is used and
  // not a repaired form of the text.
  EXPECT_EQ(line["configDir"], home.path().string() + "/.claude");
  EXPECT_EQ(line["termEnv"].dump(), "{}");
}

TEST_F(HookRun, AnythingButAnObjectClosesWithoutALine) {
  int n = 0;
  for (const char* input : {"", "[1,2]", "{\"a\":1} x", "{\"a\":", "\"text\""}) {
    // Each input gets a socket name of its own, t0.sock, t1.sock and so on, so no listener can see
    // the connection of another case.
    std::string id = "t" + std::to_string(n++) + ".sock";
    TestListener listener(home.socket(id));
    listener.serve();
    auto run = hook(input, {"PEBBLERS_SOCKET=" + id});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    auto seen = listener.seen();
    // The client does connect, but input that is no single JSON object makes it close the
    // connection without writing a byte.
    EXPECT_TRUE(seen.accepted) << input;
    EXPECT_EQ(seen.line, "") << input;
    EXPECT_TRUE(seen.ended) << input;
  }
}

TEST_F(HookRun, AnEventDroppedByRuleMakesNoConnection) {
  TestListener listener(home.socket());
  // Whether a connection is waiting to be accepted; the client has ended by now.
  auto waiting = [&] {
    // The timeout of 0 makes poll answer at once. serve() is not called in this test, so a
    // connection would stay in the queue and be seen here.
    pollfd p{listener.fd(), POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
  };
  struct Case {
    const char* agent;
    const char* event;
  };
  // Two rules are covered: an automatic compression from Gemini, and a Codex prompt that carries
  // an agent_id.
  const Case dropped[] = {
      {"gemini", R"({"session_id":"g","hook_event_name":"PreCompress","trigger":"auto"})"},
      {"codex", R"({"session_id":"c","hook_event_name":"UserPromptSubmit","agent_id":"a1","prompt":"p"})"},
  };
  for (const Case& c : dropped) {
    SCOPED_TRACE(c.event);
    auto run = hook(c.event, {}, {"hook", "--agent", c.agent});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out + run.err, "");
    EXPECT_FALSE(waiting());
  }
  // The same listener does see a forwarded one.
  auto run = hook(R"({"session_id":"g","hook_event_name":"PreCompress","trigger":"manual"})", {},
                  {"hook", "--agent", "gemini"});
  EXPECT_EQ(run.status, 0);
  // Only the trigger differs from the first dropped case. Without this check, a listener that
  // could not be reached at all would also pass the test.
  EXPECT_TRUE(waiting());
}

TEST_F(HookRun, CodexPermissionRequestOnlyRaisesTheAlarm) {
  TestListener listener(home.socket());
  listener.serve();  // no reply: the client must not wait for one
  // CODEX_HOME is set but empty, so the config folder falls back to .codex under HOME.
  auto run = hook(R"({"hook_event_name":"PermissionRequest","tool_name":"shell","tool_input":{"command":"ls"}})",
                  {"CODEX_HOME="}, {"hook", "--agent", "codex"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  auto seen = listener.seen();
  ASSERT_TRUE(seen.line.starts_with("{\"v\":1,\"agent\":\"codex\",\"configDir\":\"" + home.path().string() +
                                    "/.codex\",")) << seen.line;
  // The command the agent wanted to run is not sent, only the message naming the tool.
  EXPECT_EQ(envelope_of(seen)["event"].dump(),
            R"({"hook_event_name":"Notification","notification_type":"permission_prompt","message":"Codex needs your permission to use Bash"})");
}

TEST_F(HookRun, PermissionRequestPrintsTheAnswer) {
  const std::string ask =
      R"({"session_id":"s","hook_event_name":"PermissionRequest","tool_name":"Bash","tool_input":{"command":"ls -la"},"permission_suggestions":[{"type":"addRules"}]})";
  struct Case {
    std::string reply;
    std::string output;
  };
  // Only a complete, valid reply produces output. A missing, unknown or badly encoded one prints
  // nothing, and so does one that lies behind 70,000 spaces, but the exit status stays 0.
  const Case cases[] = {
      {"{\"decision\":\"allowUnseen\"}\n",
       R"({"hookSpecificOutput":{"hookEventName":"PermissionRequest","decision":{"behavior":"allow"}}})"
       "\n"},
      {"{\"decision\":\"allow\"}\n",
       R"({"hookSpecificOutput":{"hookEventName":"PermissionRequest","decision":{"behavior":"allow"}}})"
       "\n"},
      {"{\"decision\":\"deny\"}",  // end of file instead of a newline
       R"({"hookSpecificOutput":{"hookEventName":"PermissionRequest","decision":{"behavior":"deny","message":"The user denied this from Pebbbblers."}}})"
       "\n"},
      {"", ""},                                     // the app closed without answering
      {"{\"decision\":\"maybe\"}\n", ""},           // not a reply
      {"{\"decision\":\"deny\",\"x\":\"\xff\"}\n", ""},  // not UTF-8
      {std::string(70'000, ' ') + "{\"decision\":\"deny\"}\n", ""},  // past the read limit
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string id = "p" + std::to_string(n++) + ".sock";
    TestListener listener(home.socket(id));
    listener.serve(c.reply);
    auto run = hook(ask, {"PEBBLERS_SOCKET=" + id});
    EXPECT_EQ(run.status, 0);
    // The label is shortened because one of the replies is over 70,000 characters long.
    EXPECT_EQ(run.out, c.output) << c.reply.substr(0, 40);
    EXPECT_EQ(run.err, "");
    auto seen = listener.seen();
    // The same event is sent whatever the reply is: the suggestions are removed and the client's
    // check is added at the end.
    EXPECT_EQ(envelope_of(seen)["event"].dump(),
              R"({"session_id":"s","hook_event_name":"PermissionRequest","tool_name":"Bash","tool_input":{"command":"ls -la"},"pebblers_check":{"danger":false,"allowable":true}})");
  }
}

TEST_F(HookRun, AnswerIsBuiltFromTheEventAsReceived) {
  // Longer than the 512 characters allowed inside tool_input, so the copy that is sent and the
  // original can be told apart.
  std::string label(600, 'L');
  json ask = {{"hook_event_name", "PermissionRequest"},
              {"tool_name", "AskUserQuestion"},
              {"tool_input",
               {{"questions",
                 {{{"question", "Which?"},
                   {"header", "H"},
                   {"options", {{{"label", label}, {"description", "d"}}, {{"label", "b"}, {"description", "e"}}}},
                   {"multiSelect", false}}}}}}};
  TestListener listener(home.socket());
  // The reply names the choice by position only: option 0 of question 0. The client has to look up
  // the text of the label itself.
  listener.serve("{\"decision\":\"answer\",\"answers\":[[0]]}\n");
  auto run = hook(ask.dump());
  EXPECT_EQ(run.status, 0);
  auto seen = listener.seen();
  EXPECT_EQ(envelope_of(seen)["event"]["tool_input"]["questions"][0]["options"][0]["label"].get<std::string>().size(),
            512u);
  // The full label of 600 characters is found, so the output is made from the event as it was read
  // and not from the shortened copy.
  EXPECT_NE(run.out.find(label), std::string::npos) << run.out;
  EXPECT_TRUE(run.out.ends_with("}\n"));
}

TEST_F(HookRun, ClosedStandardOutputNeverBecomesTheSocket) {
  TestListener listener(home.socket());
  listener.serve("{\"decision\":\"allowUnseen\"}\n");
  // A new descriptor takes the lowest free number, so with standard output closed the socket could
  // become descriptor 1, and the printed answer would then go to the app. The check on seen.after
  // shows that nothing follows the envelope.
  auto run = hook(R"({"hook_event_name":"PermissionRequest","tool_name":"Read","tool_input":{"file_path":"/a"}})", {},
                  {"hook"}, {.close_stdin = false, .close_stdout = true});
  EXPECT_EQ(run.status, 0);
  auto seen = listener.seen();
  EXPECT_TRUE(seen.line.starts_with("{\"v\":1,"));
  EXPECT_EQ(seen.after, "");
}

TEST_F(HookRun, InputIsReadThroughEightMebibytes) {
  std::string event = R"({"hook_event_name":"Stop"})";
  // Spaces fill the input to exactly the limit. The words added after it would make the JSON
  // invalid, so an envelope arriving shows that reading stopped at the limit.
  std::string input = event + std::string(kHookInputLimit - event.size(), ' ');
  TestListener listener(home.socket());
  listener.serve();
  auto run = hook(input + "trailing bytes that are never read");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(envelope_of(listener.seen())["event"].dump(), event);
}

TEST_F(HookRun, PeerOfAnotherUserCountsAsNoApp) {
  // Only root can change to another user id, which the child does below.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
  std::string path = home.socket();
  // The child writes to this pipe once it is listening. Without that wait the client could run
  // first, find no listener, and pass the test without meeting the other user.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  if (child == 0) {
    // Bound as root in our folder, listening as nobody: the kernel records
    // the listener's credentials at listen().
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The address was zeroed and one byte is left free, so the path always ends with a zero byte.
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::setresuid(65534, 65534, 65534) != 0 ||
        ::listen(fd, 4) != 0) {
      ::_exit(1);
    }
    (void)!::write(ready[1], "x", 1);
    // Waits for the hook's connection. The child then counts bytes until the client closes, and
    // ends with 0 only if none came.
    int c = ::accept(fd, nullptr, nullptr);
    char buf[4096];
    std::size_t total = 0;
    ssize_t n;
    while ((n = ::read(c, buf, sizeof buf)) > 0) total += static_cast<std::size_t>(n);
    ::_exit(total == 0 ? 0 : 2);  // 2: the client sent something
  }
  char x;
  ASSERT_EQ(::read(ready[0], &x, 1), 1);
  // A permission request is used because it is the event that waits for an answer and could print
  // one; here it must print nothing.
  auto run = hook(R"({"hook_event_name":"PermissionRequest","tool_name":"Read","tool_input":{"file_path":"/a"}})");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  int status = 0;
  ::waitpid(child, &status, 0);
  // Checked first, because the exit status has a meaning only if the child ended by itself and not
  // by a signal.
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the hook sent its event to another user's listener";
  ::close(ready[0]);
  ::close(ready[1]);
}

}  // namespace
}  // namespace pebbbblers
