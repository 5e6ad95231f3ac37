// The speech server in Claude Code setups, through a stand-in `claude` that
// records registrations as Claude Code does; and the runner's deadline.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/install/claude_speech.hpp"
#include "tests/setups_fixture.hpp"

namespace pebbbblers {
namespace {

using nlohmann::ordered_json;
using setups_test::read_text;
using setups_test::write_text;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kProgram = "/opt/p/pebbbblers";
constexpr const char* kAppDir = "/home/u/.config/dev.vombat.pebbbblers";
const std::string kFake = std::string(PEBBBBLERS_SOURCE_DIR) + "/tests/fixtures/fake_claude/claude";

struct ClaudeHome {
  // Members are initialised in the order they are declared, and each path is built from the one
  // before it, so tmp, home, folder and log must keep this order.
  setups_test::TempFolder tmp;
  std::string home = fs::canonical(tmp.path).string();
  std::string folder = home + "/.claude-work";
  std::string log = home + "/claude.log";
  ClaudeHome() {
    fs::create_directories(folder);
    fs::create_directories(home + "/.local/bin");
    // copy_file carries the permission bits over, so the copy can be executed like the fixture.
    fs::copy_file(kFake, home + "/.local/bin/claude");
    ::setenv("FAKE_CLAUDE_LOG", log.c_str(), 1);
    ::unsetenv("FAKE_CLAUDE_MODE");
  }
  ~ClaudeHome() { ::unsetenv("FAKE_CLAUDE_LOG"); }
  ClaudeSpeechRequest request(bool wanted) const {
    ClaudeSpeechRequest r;
    r.home = home;
    r.setup_folder = folder;
    r.program = kProgram;
    r.app_dir = kAppDir;
    r.wanted = wanted;
    r.own_program = kProgram;
    return r;
  }
  std::string connect() { return word(install_claude_speech(request(true))); }
  std::string remove() { return word(install_claude_speech(request(false))); }
  ordered_json servers() const { return read_claude_json(folder, home); }
  // Counts the lines in the log. A log that was never created fails to open and gives 0, which is
  // how the tests show that claude was not started.
  std::size_t runs() const {
    std::ifstream in(log);
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  }
  // Puts success and failure into one string, so a test can compare either outcome with a plain
  // EXPECT_EQ.
  static std::string word(const Result<SpeechStatus>& s) {
    return s.ok() ? std::string(speech_status_word(*s)) : s.error();
  }
};

TEST(ClaudeSpeech, ConnectRegistersAddsTheRuleAndRemoveUndoesBoth) {
  ClaudeHome h;
  write_text(h.folder + "/settings.json", R"({"model":"opus"})");
  EXPECT_EQ(h.connect(), "connected");
  // If the registration were missing, this would be null and the lookup of "command" below would
  // throw, which also fails the test.
  const ordered_json entry = h.servers()["pebblers-overlay"];
  EXPECT_EQ(entry["command"], kProgram);
  EXPECT_EQ(entry["args"], ordered_json(mcp_server_args(h.folder, kAppDir)));
  // Compared as text, not as parsed JSON, to pin the two-space layout, the user's key staying
  // first and the final line break.
  EXPECT_EQ(read_text(h.folder + "/settings.json"),
            "{\n  \"model\": \"opus\",\n  \"permissions\": {\n    \"allow\": [\n      \"mcp__pebblers-overlay__say\"\n"
            "    ]\n  }\n}\n");
  // Already exact: no claude run, nothing written.
  const std::size_t runs = h.runs();
  // Kept to compare after the second connect: a needless rewrite could leave settings.json looking
  // the same and still replace the backup.
  const std::string backup = read_text(h.folder + "/settings.json.pebblers-backup");
  EXPECT_EQ(h.connect(), "connected");
  EXPECT_EQ(h.runs(), runs);
  EXPECT_EQ(read_text(h.folder + "/settings.json.pebblers-backup"), backup);

  EXPECT_EQ(h.remove(), "notConnected");
  EXPECT_FALSE(h.servers().contains("pebblers-overlay"));
  // Removing takes out the rule but leaves the containers that connecting added, so the user's
  // file ends with an empty "allow" list.
  EXPECT_EQ(ordered_json::parse(read_text(h.folder + "/settings.json")),
            ordered_json::parse(R"({"model":"opus","permissions":{"allow":[]}})"));
}

TEST(ClaudeSpeech, LegacyEntriesRulesAndForeignNames) {
  {
    ClaudeHome h;  // the app's own legacy entry and rule go
    write_text(h.folder + "/.claude.json",
               ordered_json({{"mcpServers", {{"pebblers", {{"command", "/old/pebblers"}, {"args", {"mcp"}}}}}}}).dump());
    // The raw string needs the j delimiter because "Bash(ls)" contains a parenthesis followed by a
    // quote, which would end a plain one early.
    write_text(h.folder + "/settings.json", R"j({"permissions":{"allow":["mcp__pebblers__say","Bash(ls)"]}})j");
    EXPECT_EQ(ClaudeHome::word(claude_speech_status(h.servers(), h.folder, kProgram, kAppDir)), "needsRepair");
    EXPECT_EQ(h.connect(), "connected");
    EXPECT_FALSE(h.servers().contains("pebblers"));
    // The old rule is dropped, the user's own rule keeps its place and the new rule is appended
    // last.
    EXPECT_EQ(ordered_json::parse(read_text(h.folder + "/settings.json"))["permissions"]["allow"],
              ordered_json({"Bash(ls)", "mcp__pebblers-overlay__say"}));
  }
  {
    ClaudeHome h;  // another program's legacy entry and its rule stay
    write_text(h.folder + "/.claude.json", R"({"mcpServers":{"pebblers":{"command":"/usr/bin/node"}}})");
    write_text(h.folder + "/settings.json", R"({"permissions":{"allow":["mcp__pebblers__say"]}})");
    EXPECT_EQ(h.connect(), "connected");
    EXPECT_TRUE(h.servers().contains("pebblers"));
    // The old rule still belongs to the node server, so here it survives next to the new one.
    EXPECT_EQ(ordered_json::parse(read_text(h.folder + "/settings.json"))["permissions"]["allow"],
              ordered_json({"mcp__pebblers__say", "mcp__pebblers-overlay__say"}));
  }
  {
    ClaudeHome h;  // the name taken by another server
    write_text(h.folder + "/.claude.json", R"({"mcpServers":{"pebblers-overlay":{"command":"npx"}}})");
    EXPECT_EQ(h.connect(), "Another MCP server is already named pebblers-overlay in this setup.");
    // Connecting over a foreign entry is an error, while removing succeeds and reports the status
    // "foreign". Neither starts claude.
    EXPECT_EQ(h.remove(), "foreign");
    EXPECT_EQ(h.runs(), 0u);
  }
  // Four unusable files: a repeated key, broken JSON, a list where an object belongs, and text
  // after the end. The first would yield an entry under a parser that lets the last duplicate win,
  // so the empty result shows that duplicates are refused.
  for (const char* bad : {R"({"mcpServers":{},"mcpServers":{"pebblers-overlay":{"command":"/opt/p/pebbbblers"}}})",
                          "{not json", R"({"mcpServers":[]})", R"({"mcpServers":{}} x)"}) {
    ClaudeHome h;
    write_text(h.folder + "/.claude.json", bad);
    EXPECT_EQ(h.servers(), ordered_json::object()) << bad;
  }
}

TEST(ClaudeSpeech, SettingsThatCannotTakeTheRule) {
  for (const char* text : {R"({"permissions":[]})", R"({"permissions":{"allow":"x"}})"}) {
    ClaudeHome h;
    write_text(h.folder + "/settings.json", text);
    EXPECT_EQ(h.connect(), "settings.json has a \"permissions\" value we cannot add a rule to");
    // The settings are checked before anything is registered, so a refusal leaves no registration
    // to undo.
    EXPECT_EQ(h.runs(), 0u);
    // Removing has no rule to add, so the same odd value is no obstacle, and the file keeps its
    // exact bytes.
    EXPECT_EQ(h.remove(), "notConnected");
    EXPECT_EQ(read_text(h.folder + "/settings.json"), text);
  }
  ClaudeHome h;
  write_text(h.folder + "/settings.json", "{");
  // rfind with position 0 tests for a prefix, which leaves the JSON parser's own wording after it
  // unpinned.
  EXPECT_EQ(h.connect().rfind("settings.json is not valid JSON: ", 0), 0u);
  EXPECT_EQ(h.remove().rfind("settings.json is not valid JSON: ", 0), 0u);
  EXPECT_EQ(h.runs(), 0u);
  // The rule cannot be written: the registration just made is taken back.
  ClaudeHome w;
  // A directory occupies the backup's path, and the file inside it keeps a plain remove from
  // clearing it. Unlike permission bits, this also blocks a test run as root.
  fs::create_directory(w.folder + "/settings.json.pebblers-backup");
  write_text(w.folder + "/settings.json.pebblers-backup/keep", "");
  write_text(w.folder + "/settings.json", "{}");
  EXPECT_EQ(w.connect().rfind("settings.json could not be written: ", 0), 0u);
  EXPECT_FALSE(w.servers().contains("pebblers-overlay"));
}

TEST(ClaudeSpeech, NoClaudeFoundAndTheDefaultFolder) {
  ClaudeHome h;
  fs::remove(h.home + "/.local/bin/claude");
  const char* shell = ::getenv("SHELL");
  // Copied because the setenv below may invalidate the pointer from getenv. An unset SHELL and an
  // empty one both become "", and the restore further down unsets the variable for either.
  const std::string saved = shell != nullptr ? shell : "";
  ::setenv("SHELL", "/bin/false", 1);
  // A claude installed on the test machine in one of these places could be found instead, so the
  // check is skipped there.
  if (!fs::exists("/usr/local/bin/claude") && !fs::exists("/opt/homebrew/bin/claude")) {
    EXPECT_EQ(h.remove(), "Couldn't find the claude command. Run a session in this setup once, then try again.");
  }
  // A login shell whose profile prints a banner first.
  write_text(h.home + "/shell", "#!/bin/sh\necho 'Welcome back!'\necho\necho '" + kFake + "'\necho '  '\n");
  ::chmod((h.home + "/shell").c_str(), 0755);
  ::setenv("SHELL", (h.home + "/shell").c_str(), 1);
  if (!fs::exists("/usr/local/bin/claude") && !fs::exists("/opt/homebrew/bin/claude")) {
    // The shell prints a banner, an empty line, the path and a line of two spaces, so taking the
    // first or the last line would give the wrong answer.
    EXPECT_EQ(find_claude_program({}, h.home), std::optional<std::string>(kFake));
  }
  // A relative home counts the same as having none.
  EXPECT_EQ(find_claude_program({}, ""), find_claude_program({}, "relative"));
  if (saved.empty()) ::unsetenv("SHELL"); else ::setenv("SHELL", saved.c_str(), 1);

  fs::create_directories(h.home + "/.claude");
  fs::create_directory_symlink(h.home + "/.claude", h.home + "/link");
  EXPECT_TRUE(is_default_claude_dir(h.home + "/link", h.home));
  EXPECT_TRUE(is_default_claude_dir(h.home + "/.claude/", h.home));
  EXPECT_FALSE(is_default_claude_dir(h.folder, h.home));
  // Joining an empty home with .claude would give this very path, yet without a home there is no
  // default folder.
  EXPECT_FALSE(is_default_claude_dir(".claude", ""));
}

TEST(ClaudeRunner, FailuresDeadlineAndTheWholeGroupKilled) {
  ClaudeHome h;
  ::setenv("FAKE_CLAUDE_MODE", "fail", 1);
  auto failed = run_claude_mcp(kFake, h.folder, h.home, mcp_remove_args("x"));
  ASSERT_FALSE(failed.ok());
  // The message is larger than a usual pipe buffer, so the runner has to read while the child
  // writes; waiting for the exit first would block both until the deadline. It also shows that
  // long output is not cut.
  EXPECT_EQ(failed.error(), "claude mcp failed: " + std::string(200000, 'x'));

  auto missing = run_claude_mcp(h.home + "/nope", h.folder, h.home, {});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().rfind("Couldn't run claude: ", 0), 0u) << missing.error();

  // A claude that never ends: killed at the deadline with its child.
  ::setenv("FAKE_CLAUDE_MODE", "hang", 1);
  const std::string pids = h.home + "/pids";
  ::setenv("FAKE_CLAUDE_PIDS", pids.c_str(), 1);
  auto hung = run_claude_mcp(kFake, h.folder, h.home, {}, 1500ms);
  ASSERT_FALSE(hung.ok());
  EXPECT_EQ(hung.error(), "claude did not finish in time");
  int parent = 0, child = 0;
  std::ifstream(pids) >> parent >> child;
  // A missing or short file leaves child at 0, and kill(0, 0) asks about the caller's own process
  // group, which exists, so the loop below could never succeed.
  ASSERT_GT(child, 0);
  bool gone = false;
  // Signal 0 tests for existence without sending anything. A killed process stays visible until it
  // is reaped, hence up to 250 tries 20 ms apart, about 5 seconds.
  for (int i = 0; i < 250 && !gone; ++i) {
    gone = ::kill(child, 0) != 0 && ::kill(parent, 0) != 0;
    if (!gone) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(gone) << "the claude process group outlived the deadline";

  // A child that leaves a process holding its stderr: the run still ends.
  ::setenv("FAKE_CLAUDE_MODE", "orphan", 1);
  const auto start = std::chrono::steady_clock::now();
  auto orphan = run_with_deadline(kFake, {}, {}, false, 1500ms);
  // The bound is far above the 1.5 second deadline so that a slow machine does not fail the test.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
  ::unsetenv("FAKE_CLAUDE_MODE");
  ::unsetenv("FAKE_CLAUDE_PIDS");
  // Either outcome is accepted, but a run reported as finished must have succeeded.
  if (orphan.ok()) EXPECT_TRUE(orphan->success());
}

}  // namespace
}  // namespace pebbbblers
