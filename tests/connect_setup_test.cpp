// Connecting and disconnecting the app's hooks in fixture homes holding a
// Claude Code, a Codex and a Gemini setup.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "app/install/agent_hooks.hpp"
#include "app/install/connect.hpp"
#include "app/install/file_access.hpp"
#include "app/setups/discovery.hpp"
#include "tests/setups_fixture.hpp"

namespace pebbbblers {
namespace {

using nlohmann::ordered_json;
using setups_test::read_text;
using setups_test::write_text;
namespace fs = std::filesystem;

constexpr const char* kProgram = "/opt/My App/pebbbblers";

struct Home {
  setups_test::TempFolder tmp;
  std::string home = fs::canonical(tmp.path).string();
  std::string claude = home + "/.claude";
  std::string codex = home + "/.codex";
  std::string gemini = home + "/.gemini";
  Guarded<Registry> registry{"registry", make_registry(home, std::nullopt)};

  Home() {
    fs::create_directories(claude + "/projects");
    fs::create_directories(codex + "/sessions");
    write_text(codex + "/config.toml", "model = \"o3\"\n");
    fs::create_directories(gemini + "/tmp");
  }
  Result<std::string> connect(const std::string& folder, const std::string& program = kProgram) {
    return connect_setup_with(registry, folder, program);
  }
  Result<std::string> disconnect(const std::string& folder, std::optional<std::string_view> own = std::nullopt) {
    return disconnect_setup_with(registry, folder, kProgram, own);
  }
};

std::string keys_of(const ordered_json& o) {
  std::string out;
  for (auto it = o.begin(); it != o.end(); ++it) out += it.key() + ",";
  return out;
}

ordered_json read_json(const std::string& path) { return ordered_json::parse(read_text(path)); }

ordered_json user_stop_group() {
  return {{"hooks", ordered_json::array({{{"type", "command"}, {"command", "notify-send done"}}})}};
}

// ---- Claude Code ----

TEST(ConnectClaude, NewFileHoldsTheElevenEventsAndNoBackup) {
  Home h;
  auto got = h.connect(h.claude);
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(*got, "connected");
  auto root = read_json(h.claude + "/settings.json");
  EXPECT_EQ(keys_of(root), "hooks,");
  EXPECT_EQ(keys_of(root["hooks"]),
            "SessionStart,UserPromptSubmit,PreToolUse,PermissionRequest,PostToolUse,Notification,SubagentStart,"
            "SubagentStop,PreCompact,Stop,SessionEnd,");
  EXPECT_EQ(root["hooks"]["PermissionRequest"].dump(),
            R"([{"matcher":"*","hooks":[{"type":"command","command":"/opt/My App/pebbbblers",)"
            R"("args":["hook","--config-dir",")" +
                h.claude + R"("],"timeout":86400}]}])");
  EXPECT_EQ(root["hooks"]["Stop"][0].dump(), R"({"hooks":[{"type":"command","command":"/opt/My App/pebbbblers",)"
                                             R"("args":["hook","--config-dir",")" +
                                                 h.claude + R"("],"timeout":5}]})");
  EXPECT_FALSE(fs::exists(h.claude + "/settings.json.pebblers-backup"));
}

TEST(ConnectClaude, UserKeysAndHooksStayAndOursComeLast) {
  Home h;
  ordered_json before = {{"permissions", {{"allow", {"Bash(ls)"}}}},
                         {"model", "opus"},
                         {"hooks", {{"Stop", ordered_json::array({user_stop_group()})}}},
                         {"z-last", 1}};
  write_text(h.claude + "/settings.json", before.dump());
  ASSERT_EQ(*h.connect(h.claude), "connected");
  auto root = read_json(h.claude + "/settings.json");
  EXPECT_EQ(keys_of(root), "permissions,model,hooks,z-last,");
  EXPECT_EQ(root["permissions"], before["permissions"]);
  ASSERT_EQ(root["hooks"]["Stop"].size(), 2u);
  EXPECT_EQ(root["hooks"]["Stop"][0], user_stop_group());
  EXPECT_EQ(root["hooks"]["Stop"][1]["hooks"][0]["command"], kProgram);
  const std::string once = read_text(h.claude + "/settings.json");

  // Again: always written, same content, and the backup now holds it too.
  ASSERT_EQ(*h.connect(h.claude), "connected");
  EXPECT_EQ(read_text(h.claude + "/settings.json"), once);
  EXPECT_EQ(read_text(h.claude + "/settings.json.pebblers-backup"), once);

  // Disconnecting gives back the user's content, pretty-printed.
  ASSERT_EQ(*h.disconnect(h.claude), "notConnected");
  EXPECT_EQ(read_json(h.claude + "/settings.json").dump(), before.dump());
}

TEST(ConnectClaude, RepairsOwnEntriesAndDropsEmptiedGroups) {
  Home h;
  ordered_json mixed = {{"hooks", ordered_json::array({{{"type", "command"}, {"command", "say hi"}},
                                                       {{"type", "command"},
                                                        {"command", "/old/place/pebblers"},
                                                        {"args", {"hook", "--config-dir", "/x"}}}})}};
  ordered_json root = {{"hooks",
                        {{"Stop", ordered_json::array({mixed})},
                         {"SessionStart", ordered_json::array({{{"hooks", ordered_json::array()}}})}}}};
  write_text(h.claude + "/settings.json", root.dump());
  ASSERT_EQ(*h.connect(h.claude), "connected");
  auto after = read_json(h.claude + "/settings.json");
  ASSERT_EQ(after["hooks"]["Stop"].size(), 2u);
  EXPECT_EQ(after["hooks"]["Stop"][0]["hooks"].dump(), R"([{"type":"command","command":"say hi"}])");
  EXPECT_EQ(after["hooks"]["SessionStart"].size(), 1u);  // the empty user group is gone
  EXPECT_EQ(after["hooks"]["SessionStart"][0]["hooks"][0]["command"], kProgram);
}

TEST(ConnectClaude, ShapesThatCannotBeEditedWriteNothing) {
  struct Case {
    const char* name;
    std::string text;
    const char* connect_error;
    const char* disconnect;  // status word, or the error text
  };
  const Case cases[] = {
      {"hooks is a list", R"({"hooks": []})", R"(settings.json has a "hooks" value that is not an object)",
       R"(settings.json has a "hooks" value that is not an object)"},
      {"Stop is an object", R"({"hooks": {"Stop": {}}})",
       R"(settings.json has a "hooks.Stop" value that is not an array)", "notConnected"},
      {"a list", "[]", "settings.json is not a JSON object", "settings.json is not a JSON object"},
      {"null", "null", "settings.json is not a JSON object", "settings.json is not a JSON object"},
      {"a text", "\"x\"", "settings.json is not a JSON object", "settings.json is not a JSON object"},
      {"not UTF-8", "{\"a\": \"\xff\"}", "settings.json could not be read: stream did not contain valid UTF-8",
       "settings.json could not be read: stream did not contain valid UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Home h;
    write_text(h.claude + "/settings.json", c.text);
    auto got = h.connect(h.claude);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), c.connect_error);
    auto off = h.disconnect(h.claude);
    EXPECT_EQ(off.ok() ? *off : off.error(), c.disconnect);
    EXPECT_EQ(read_text(h.claude + "/settings.json"), c.text);
    EXPECT_FALSE(fs::exists(h.claude + "/settings.json.pebblers-backup"));
  }
  Home h;
  write_text(h.claude + "/settings.json", "{");
  auto got = h.connect(h.claude);
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(got.error().starts_with("settings.json is not valid JSON: ")) << got.error();
}

TEST(ConnectClaude, DisconnectCleansEveryEventKeyAndLeavesOtherFilesAlone) {
  Home h;
  ASSERT_EQ(*h.connect(h.claude), "connected");
  auto root = read_json(h.claude + "/settings.json");
  root["hooks"]["FutureEvent"] = root["hooks"]["Stop"];
  root["hooks"]["Stop"].insert(root["hooks"]["Stop"].begin(), user_stop_group());
  root["hooks"]["Weird"] = "left alone";
  write_text(h.claude + "/settings.json", root.dump());
  ASSERT_EQ(*h.disconnect(h.claude), "notConnected");
  auto after = read_json(h.claude + "/settings.json");
  EXPECT_EQ(after["hooks"].dump(), ordered_json({{"Stop", {user_stop_group()}}, {"Weird", "left alone"}}).dump());

  // Nothing of ours: not written, no backup.
  Home other;
  write_text(other.claude + "/settings.json", "{\"hooks\":{\"Stop\":[]}}");
  ASSERT_EQ(*other.disconnect(other.claude), "notConnected");
  EXPECT_EQ(read_text(other.claude + "/settings.json"), "{\"hooks\":{\"Stop\":[]}}");
  EXPECT_FALSE(fs::exists(other.claude + "/settings.json.pebblers-backup"));
}

TEST(ConnectCommands, UnknownFolderAndProgramChecks) {
  Home h;
  auto got = h.connect(h.home + "/.nowhere");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), h.home + "/.nowhere is not a folder the app knows about; add it first");
  got = disconnect_setup_with(h.registry, "relative", kProgram, std::nullopt);
  EXPECT_EQ(got.ok() ? "" : got.error(), "relative is not a folder the app knows about; add it first");

  const std::string unknown =
      "Couldn't work out where Pebbbblers is running from, so there is nothing for Claude Code to run. Restart the "
      "app and connect again.";
  const std::string temporary =
      "Pebbbblers is running from a temporary copy. Move it somewhere permanent (on a Mac, to Applications), open "
      "it from there, and connect again.";
  for (const std::string& folder : {h.claude, h.codex, h.gemini}) {
    SCOPED_TRACE(folder);
    got = h.connect(folder, "");
    EXPECT_EQ(got.ok() ? "" : got.error(), unknown);
    got = h.connect(folder, "/tmp/.mount_AbC123/usr/bin/pebbbblers");
    EXPECT_EQ(got.ok() ? "" : got.error(), temporary);
  }
  EXPECT_FALSE(fs::exists(h.claude + "/settings.json"));
  EXPECT_FALSE(fs::exists(h.codex + "/hooks.json"));
  EXPECT_FALSE(fs::exists(h.gemini + "/settings.json"));
}

TEST(ConnectCommands, UnknownProgramStillDisconnectsByFileName) {
  Home h;
  ASSERT_EQ(*h.connect(h.claude, "/usr/lib/pebbbblers/pebblers"), "connected");
  ASSERT_EQ(*h.connect(h.codex, "/usr/lib/pebbbblers/pebblers"), "connected");
  for (const std::string& folder : {h.claude, h.codex}) {
    auto off = disconnect_setup_with(h.registry, folder, "", std::nullopt);
    ASSERT_TRUE(off.ok()) << off.error();
    EXPECT_EQ(*off, "notConnected");
  }
  EXPECT_EQ(read_text(h.claude + "/settings.json"), "{}\n");
  // A copy under another name is removed only when it is the running program.
  ASSERT_EQ(*h.connect(h.claude, "/opt/renamed-copy"), "connected");
  ASSERT_TRUE(h.disconnect(h.claude).ok());
  EXPECT_NE(read_text(h.claude + "/settings.json").find("/opt/renamed-copy"), std::string::npos);
  ASSERT_TRUE(h.disconnect(h.claude, "/opt/./renamed-copy").ok());
  EXPECT_EQ(read_text(h.claude + "/settings.json"), "{}\n");
}

// ---- Codex and Gemini ----

TEST(ConnectCodex, NewHooksFileWithTheEntryShapeCodexRuns) {
  Home h;
  auto got = h.connect(h.codex);
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(*got, "connected");
  auto root = read_json(h.codex + "/hooks.json");
  EXPECT_EQ(keys_of(root["hooks"]),
            "SessionStart,UserPromptSubmit,PreToolUse,PermissionRequest,PostToolUse,SubagentStart,SubagentStop,"
            "PreCompact,Stop,SessionEnd,Interrupt,");
  const std::string line = "'/opt/My App/pebbbblers' hook --agent codex --config-dir '" + h.codex + "'";
  const std::string windows = "\"/opt/My App/pebbbblers\" hook --agent codex --config-dir \"" + h.codex + "\"";
  EXPECT_EQ(root["hooks"]["PreToolUse"].dump(),
            ordered_json::array({{{"matcher", "*"},
                                  {"hooks", ordered_json::array({{{"type", "command"},
                                                                  {"command", line},
                                                                  {"commandWindows", windows},
                                                                  {"timeout", 5}}})}}})
                .dump());
  EXPECT_EQ(root["hooks"]["SessionEnd"][0]["hooks"][0]["timeout"], 3);
  EXPECT_EQ(root["hooks"]["Interrupt"][0].dump(),
            ordered_json({{"hooks", ordered_json::array({{{"type", "command"},
                                                          {"command", line},
                                                          {"commandWindows", windows},
                                                          {"timeout", 3}}})}})
                .dump());
  EXPECT_FALSE(fs::exists(h.codex + "/hooks.json.pebblers-backup"));
}

TEST(ConnectGemini, EntriesInMillisecondsWithRegexMatchersAndUserKeysKept) {
  Home h;
  ordered_json before = {
      {"security", {{"auth", {{"selectedType", "gemini-api-key"}}}}},
      {"mcpServers", {{"pebblers-overlay", {{"command", kProgram}, {"args", {"mcp"}}, {"trust", true}}}}},
      {"hooks", {{"AfterAgent", ordered_json::array({user_stop_group()})}}}};
  write_text(h.gemini + "/settings.json", before.dump());
  ASSERT_EQ(*h.connect(h.gemini), "connected");
  auto root = read_json(h.gemini + "/settings.json");
  EXPECT_EQ(keys_of(root), "security,mcpServers,hooks,");
  EXPECT_EQ(root["mcpServers"], before["mcpServers"]);
  EXPECT_EQ(keys_of(root["hooks"]),
            "AfterAgent,SessionStart,BeforeAgent,BeforeTool,AfterTool,Notification,PreCompress,SessionEnd,");
  EXPECT_EQ(root["hooks"]["BeforeTool"][0]["matcher"], ".*");
  EXPECT_FALSE(root["hooks"]["SessionStart"][0].contains("matcher"));
  const ordered_json& entry = root["hooks"]["AfterAgent"][1]["hooks"][0];
  EXPECT_EQ(keys_of(entry), "type,command,timeout,");
  EXPECT_EQ(entry["timeout"], 5000);
  EXPECT_EQ(entry["command"], "'/opt/My App/pebbbblers' hook --agent gemini --config-dir '" + h.gemini + "'");
  ASSERT_EQ(*h.disconnect(h.gemini), "notConnected");
  EXPECT_EQ(read_json(h.gemini + "/settings.json").dump(), before.dump());
}

TEST(ConnectCodex, AConnectedFileIsLeftAloneAHandEditIsRepaired) {
  Home h;
  ASSERT_EQ(*h.connect(h.codex), "connected");
  const std::string written = read_text(h.codex + "/hooks.json");
  ASSERT_EQ(*h.connect(h.codex), "connected");
  EXPECT_EQ(read_text(h.codex + "/hooks.json"), written);
  EXPECT_FALSE(fs::exists(h.codex + "/hooks.json.pebblers-backup"));

  auto root = read_json(h.codex + "/hooks.json");
  root["hooks"]["Stop"][0]["hooks"][0]["timeout"] = 10;
  write_text(h.codex + "/hooks.json", root.dump());
  EXPECT_EQ(*hook_status(h.codex, kProgram), HookStatus::NeedsRepair);
  ASSERT_EQ(*h.connect(h.codex), "connected");
  EXPECT_EQ(read_text(h.codex + "/hooks.json.pebblers-backup"), root.dump());
  auto repaired = read_json(h.codex + "/hooks.json");
  EXPECT_EQ(repaired["hooks"]["Stop"].size(), 1u);
  EXPECT_EQ(repaired["hooks"]["Stop"][0]["hooks"][0]["timeout"], 5);
}

TEST(ConnectCodex, StatusFromTheEntriesFound) {
  using Edit = std::function<void(ordered_json& hooks)>;
  struct Case {
    const char* name;
    Edit edit;
    HookStatus want;
  };
  auto entry = [](ordered_json& h, const char* event) -> ordered_json& { return h[event][0]["hooks"][0]; };
  const Case cases[] = {
      {"as written", [](ordered_json&) {}, HookStatus::Connected},
      {"no matcher, key order changed",
       [&](ordered_json& h) {
         h["PreToolUse"][0].erase("matcher");
         ordered_json& e = entry(h, "Stop");
         e = ordered_json{{"timeout", 5}, {"commandWindows", e["commandWindows"]}, {"command", e["command"]},
                          {"type", "command"}};
       },
       HookStatus::Connected},
      {"timeout 5.0", [&](ordered_json& h) { entry(h, "Stop")["timeout"] = 5.0; }, HookStatus::NeedsRepair},
      {"no commandWindows", [&](ordered_json& h) { entry(h, "Stop").erase("commandWindows"); },
       HookStatus::NeedsRepair},
      {"an event missing", [](ordered_json& h) { h.erase("Interrupt"); }, HookStatus::NeedsRepair},
      {"unquoted program, earlier place",
       [&](ordered_json& h) { entry(h, "Stop")["command"] = "/usr/bin/pebblers hook --agent codex"; },
       HookStatus::NeedsRepair},
      {"other programs only",
       [](ordered_json& h) {
         for (auto& [name, groups] : h.items()) groups[0]["hooks"][0]["command"] = "/usr/bin/other hook x";
       },
       HookStatus::NotConnected},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Home h;
    ASSERT_EQ(*h.connect(h.codex), "connected");
    auto root = read_json(h.codex + "/hooks.json");
    c.edit(root["hooks"]);
    write_text(h.codex + "/hooks.json", root.dump());
    auto got = hook_status(h.codex, kProgram);
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(ConnectAgents, ShapesThatCannotBeEditedWriteNothing) {
  struct Case {
    const char* name;
    bool codex;
    std::string text;
    const char* connect_error;
  };
  const Case cases[] = {
      {"codex hooks is a list", true, R"({"hooks": []})", R"(hooks.json has a "hooks" value that is not an object)"},
      {"codex Stop is an object", true, R"({"hooks": {"Stop": {}}})",
       R"(hooks.json has a "hooks.Stop" value that is not an array)"},
      {"codex not an object", true, "[1]", "hooks.json is not a JSON object"},
      {"gemini hooks is a text", false, R"({"hooks": "x"})",
       R"(settings.json has a "hooks" value that is not an object)"},
      {"gemini with comments", false, "{\n  // my theme\n  \"theme\": \"dark\"\n}\n", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Home h;
    const std::string folder = c.codex ? h.codex : h.gemini;
    const std::string file = folder + (c.codex ? "/hooks.json" : "/settings.json");
    write_text(file, c.text);
    auto got = h.connect(folder);
    ASSERT_FALSE(got.ok());
    if (c.connect_error != nullptr) {
      EXPECT_EQ(got.error(), c.connect_error);
    } else {
      EXPECT_TRUE(got.error().starts_with("settings.json is not valid JSON: ")) << got.error();
    }
    (void)h.disconnect(folder);
    EXPECT_EQ(read_text(file), c.text);
    EXPECT_FALSE(fs::exists(file + ".pebblers-backup"));
  }
  // A folder in the file's place, or a file nobody may read.
  Home h;
  fs::create_directory(h.codex + "/hooks.json");
  auto got = h.connect(h.codex);
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(got.error().starts_with("hooks.json could not be read: ")) << got.error();
  if (::geteuid() != 0) {
    write_text(h.gemini + "/settings.json", "{}");
    ::chmod((h.gemini + "/settings.json").c_str(), 0);
    got = h.connect(h.gemini);
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(got.error().starts_with("settings.json could not be read: ")) << got.error();
  }
}

TEST(ConnectAgents, DisconnectRemovesOwnEntriesUnderEveryKeyOnly) {
  Home h;
  ASSERT_EQ(*h.connect(h.codex), "connected");
  auto root = read_json(h.codex + "/hooks.json");
  root["hooks"]["PostCompact"] = root["hooks"]["Stop"];
  root["hooks"]["Stop"].push_back(user_stop_group());
  root["note"] = "mine";
  write_text(h.codex + "/hooks.json", root.dump());
  ASSERT_EQ(*h.disconnect(h.codex), "notConnected");
  EXPECT_EQ(read_json(h.codex + "/hooks.json").dump(),
            ordered_json({{"hooks", {{"Stop", {user_stop_group()}}}}, {"note", "mine"}}).dump());
  const std::string left = read_text(h.codex + "/hooks.json");
  fs::remove(h.codex + "/hooks.json.pebblers-backup");
  ASSERT_EQ(*h.disconnect(h.codex), "notConnected");
  EXPECT_EQ(read_text(h.codex + "/hooks.json"), left);
  EXPECT_FALSE(fs::exists(h.codex + "/hooks.json.pebblers-backup"));
}

TEST(AgentCommandLines, QuotingAndRecognition) {
  EXPECT_EQ(posix_quote("/home/u/it's"), "'/home/u/it'\\''s'");
  struct Quoted {
    const char* raw;
    const char* windows;
  } quoted[] = {
      {"/home/u/it's", R"("/home/u/it's")"},
      {"/opt/My App/pebblers", R"("/opt/My App/pebblers")"},
      {R"(/home/u/say "hi")", R"("/home/u/say \"hi\"")"},
      {R"(C:\Program Files\)", R"("C:\Program Files\\")"},
      {R"(a\"b)", R"("a\\\"b")"},
      {R"(a\\b)", R"("a\\b")"},
      {"", R"("")"},
  };
  for (const Quoted& q : quoted) EXPECT_EQ(windows_quote(q.raw), q.windows) << q.raw;
  EXPECT_EQ(hook_command_line("codex", "/opt/My App/pebblers", "/home/u/.codex", Quoting::Posix),
            "'/opt/My App/pebblers' hook --agent codex --config-dir '/home/u/.codex'");
  EXPECT_EQ(hook_command_line("gemini", "/p/\xff", "/h", Quoting::Windows),
            "\"/p/\xef\xbf\xbd\" hook --agent gemini --config-dir \"/h\"");
  struct Case {
    const char* command;
    bool own;
  } cases[] = {
      {"'/opt/My App/pebbbblers' hook --agent codex --config-dir '/h'", true},
      {"/opt/x/pebblers hook --agent codex", true},
      {"\"/opt/x/pebblers\" hook --agent codex", true},
      {"  \t/opt/x/pebblers hook x", true},
      {"/opt/x/pebblers \t hook x", true},
      {"/opt/My\\ App/pebbbblers hook x", true},
      {"'/opt/My App/pebbbblers' hook", false},
      {"/opt/x/pebblers hook\tx", false},
      {"/opt/x/pebblers hooks x", false},
      {"/opt/x/other hook x", false},
      {"/opt/My App/pebbbblers hook x", false},  // the first word is /opt/My
      {"'/opt/x/Pebbbblers-1.2-x86_64.AppImage' hook --agent gemini", true},
      {"", false},
      {"'/opt/x/pebblers", false},  // an open quote runs to the end
  };
  for (const Case& c : cases) {
    EXPECT_EQ(own_command_line(ordered_json{{"command", c.command}}, std::nullopt), c.own) << c.command;
  }
  EXPECT_FALSE(own_command_line(ordered_json{{"command", 5}}, std::nullopt));
  EXPECT_FALSE(own_command_line(ordered_json::array(), std::nullopt));
  EXPECT_TRUE(own_command_line(ordered_json{{"command", "/opt/renamed hook x"}}, "/opt//renamed"));
}

}  // namespace
}  // namespace pebbbblers
