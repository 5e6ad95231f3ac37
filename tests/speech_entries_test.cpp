// The speech server entry in Gemini and Codex setups: status, connecting,
// removing, and what each leaves of the user's file.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include <nlohmann/json.hpp>

#include "app/install/speech.hpp"
#include "tests/setups_fixture.hpp"

namespace pebbbblers {
namespace {

using nlohmann::ordered_json;
using setups_test::read_text;
using setups_test::write_text;
namespace fs = std::filesystem;

// No test creates this path; it serves as text that is written into entries and compared with
// them.
constexpr const char* kProgram = "/opt/p/pebbbblers";
constexpr const char* kAppDir = "/home/u/.config/dev.vombat.pebbbblers";

// Gives each test its own agent folder inside a temporary one, with the program and app folder
// fixed, so the file's content is what varies.
struct SpeechSetup {
  // Has to stay the first member: folder is built from tmp.path and file from folder, and members
  // are initialised in the order they are declared.
  setups_test::TempFolder tmp;
  AgentKind kind;
  std::string folder;
  std::string file;
  explicit SpeechSetup(AgentKind k)
      : kind(k),
        folder(fs::canonical(tmp.path).string() + (k == AgentKind::Codex ? "/.codex" : "/.gemini")),
        file(folder + (k == AgentKind::Codex ? "/config.toml" : "/settings.json")) {
    fs::create_directories(folder);
  }
  Result<SpeechStatus> status() { return speech_status(kind, folder, kProgram, kAppDir); }
  Result<SpeechStatus> connect(const std::string& program = kProgram) {
    // The fourth argument picks the direction: true adds or repairs the entry, false takes it out.
    return install_mcp_entry(folder, program, kAppDir, true, kind, std::nullopt);
  }
  Result<SpeechStatus> remove() { return install_mcp_entry(folder, kProgram, kAppDir, false, kind, std::nullopt); }
  // The full entry a connect writes for Gemini. ordered_json keeps the keys in this order, which
  // matters because some tests compare the file's text.
  ordered_json exact() const {
    return {{"command", kProgram}, {"args", mcp_server_args(folder, kAppDir)}, {"trust", true}};
  }
};

// Folds success and failure into one string, so a table row can expect either a status word or an
// error text in the same column.
std::string word(const Result<SpeechStatus>& s) { return s.ok() ? std::string(speech_status_word(*s)) : s.error(); }

TEST(GeminiSpeech, NewFileConnectedOnceAndLeftAloneAfter) {
  SpeechSetup s(AgentKind::Gemini);
  EXPECT_EQ(word(s.status()), "notConnected");
  EXPECT_EQ(word(s.connect()), "connected");
  // A new file is indented by two spaces and ends in a newline.
  EXPECT_EQ(read_text(s.file), ordered_json({{"mcpServers", {{"pebblers-overlay", s.exact()}}}}).dump(2) + "\n");
  // There was no earlier file, so there is nothing to back up. The second connect would leave a
  // backup if it had rewritten the file.
  EXPECT_FALSE(fs::exists(s.file + ".pebblers-backup"));
  EXPECT_EQ(word(s.connect()), "connected");
  EXPECT_FALSE(fs::exists(s.file + ".pebblers-backup"));  // nothing was written
}

// Each row changes the exact entry and says how it is judged. An entry whose command is recognised
// as ours but differs is repaired, even from another folder and under the name "pebblers". One
// with a different program, or one that is no object at all, is foreign and must not be touched. A
// doubled separator or an extra non-text argument does not count as a difference.
TEST(GeminiSpeech, StatusAndConnectFromWhatIsThere) {
  using Edit = std::function<void(ordered_json& entry)>;
  struct Case {
    const char* name;
    // Gets the entry by reference so that it can also replace the whole value, as the row with a
    // plain text does.
    Edit edit;
    const char* status;
    const char* after_connect;  // status word or error text
  };
  const Case cases[] = {
      {"exact", [](ordered_json&) {}, "connected", "connected"},
      {"no trust", [](ordered_json& e) { e.erase("trust"); }, "needsRepair", "connected"},
      {"trust as a text", [](ordered_json& e) { e["trust"] = "true"; }, "needsRepair", "connected"},
      {"an older install", [](ordered_json& e) { e["command"] = "/old/place/pebblers"; }, "needsRepair", "connected"},
      {"a doubled separator", [](ordered_json& e) { e["command"] = "/opt//p/pebbbblers"; }, "connected",
       "connected"},
      {"an extra element that is not a text", [](ordered_json& e) { e["args"].push_back(7); }, "connected",
       "connected"},
      {"other args", [](ordered_json& e) { e["args"] = {"mcp"}; }, "needsRepair", "connected"},
      {"another program", [](ordered_json& e) { e["command"] = "/usr/bin/node"; }, "foreign",
       "settings.json already has an MCP server called pebblers-overlay that is not ours."},
      {"a text, not an object", [](ordered_json& e) { e = "npx thing"; }, "foreign",
       "settings.json already has an MCP server called pebblers-overlay that is not ours."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SpeechSetup s(AgentKind::Gemini);
    ordered_json entry = s.exact();
    c.edit(entry);
    // Written without indentation, so even a rewrite with equal content would show up in the text
    // comparisons below.
    const std::string before = ordered_json({{"theme", "x"}, {"mcpServers", {{"pebblers-overlay", entry}}}}).dump();
    write_text(s.file, before);
    EXPECT_EQ(word(s.status()), c.status);
    EXPECT_EQ(word(s.connect()), c.after_connect);
    // For a foreign entry both connecting and removing must leave the file byte for byte as it
    // was.
    if (std::string(c.status) == "foreign") {
      EXPECT_EQ(read_text(s.file), before);
      EXPECT_EQ(word(s.remove()), "foreign");
      EXPECT_EQ(read_text(s.file), before);
    }
  }
}

TEST(GeminiSpeech, ServersThatAreNotAnObjectAndRemoval) {
  {
    SpeechSetup s(AgentKind::Gemini);
    write_text(s.file, R"({"mcpServers": []})");
    // An array cannot hold our entry, so the status is the plain "notConnected". Connecting then
    // reports the wrong type instead of replacing the user's value.
    EXPECT_EQ(word(s.status()), "notConnected");
    EXPECT_EQ(word(s.connect()), "settings.json has an mcpServers value that is not an object");
    EXPECT_EQ(read_text(s.file), R"({"mcpServers": []})");
  }
  {
    SpeechSetup s(AgentKind::Gemini);
    write_text(s.file, ordered_json({{"a", 1}, {"mcpServers", {{"pebblers-overlay", s.exact()}}}, {"z", 2}}).dump());
    EXPECT_EQ(word(s.remove()), "notConnected");
    // Ours was the only server, so the emptied mcpServers key goes as well, while "a" and "z" keep
    // their values and order.
    EXPECT_EQ(read_text(s.file), ordered_json({{"a", 1}, {"z", 2}}).dump(2) + "\n");
  }
  {
    SpeechSetup s(AgentKind::Gemini);
    write_text(s.file, ordered_json({{"mcpServers", {{"pebblers-overlay", s.exact()}, {"docs", {{"command", "d"}}}}}})
                           .dump());
    EXPECT_EQ(word(s.remove()), "notConnected");
    // With another server present mcpServers stays and loses only our entry.
    EXPECT_EQ(ordered_json::parse(read_text(s.file)), ordered_json({{"mcpServers", {{"docs", {{"command", "d"}}}}}}));
  }
  SpeechSetup s(AgentKind::Gemini);
  // Comparing find with 0 tests only how the message begins. An empty program path and one in a
  // temporary mount are both refused before a settings file is created.
  EXPECT_EQ(word(s.connect("")).find("Couldn't work out where Pebbbblers is running from"), 0u);
  EXPECT_EQ(word(s.connect("/tmp/.mount_x/pebbbblers")).find("Pebbbblers is running from a temporary copy."), 0u);
  EXPECT_FALSE(fs::exists(s.file));
}

TEST(CodexSpeech, ConnectKeepsTheFileAndRemoveTakesOnlyTheEntry) {
  SpeechSetup s(AgentKind::Codex);
  // The comment, the blank lines and a table after the servers are there to show that connecting
  // edits the text in place: our table goes between [mcp_servers.docs] and [tools].
  const std::string before = "# Codex\nmodel = \"o3\"\n\n[mcp_servers.docs]\ncommand = \"docs\"\n\n[tools]\nx = 1\n";
  write_text(s.file, before);
  EXPECT_EQ(word(s.status()), "notConnected");
  EXPECT_EQ(word(s.connect()), "connected");
  const std::string connected = read_text(s.file);
  // The check stops at the opening bracket of args because the arguments depend on the temporary
  // folder's name.
  EXPECT_TRUE(connected.starts_with("# Codex\nmodel = \"o3\"\n\n[mcp_servers.docs]\ncommand = \"docs\"\n\n"
                                    "[mcp_servers.pebblers-overlay]\ncommand = \"/opt/p/pebbbblers\"\nargs = [")) << connected;
  EXPECT_TRUE(connected.ends_with("\n\n[tools]\nx = 1\n")) << connected;
  // Unlike the new Gemini file above, this one already existed, so its earlier text is saved
  // before the change.
  EXPECT_EQ(read_text(s.file + ".pebblers-backup"), before);
  EXPECT_EQ(word(s.connect()), "connected");
  // If the second connect had written the file, the backup would now hold the connected text
  // instead of the original.
  EXPECT_EQ(read_text(s.file + ".pebblers-backup"), before);  // not written again
  EXPECT_EQ(word(s.remove()), "notConnected");
  // Reads the entry back through the parser, so its absence is judged by meaning and not by a text
  // search.
  auto entry = read_mcp_entry(AgentKind::Codex, s.folder);
  ASSERT_TRUE(entry.ok());
  EXPECT_EQ(entry->state, McpEntry::State::Absent);
  EXPECT_NE(read_text(s.file).find("[mcp_servers.docs]\ncommand = \"docs\"\n"), std::string::npos);
}

TEST(CodexSpeech, FilesThatCannotBeUsed) {
  struct Case {
    const char* name;
    std::string text;
    // A null here marks text that does not parse. Only the start of its error is compared, as the
    // parser's own detail follows it.
    const char* status;
    const char* connect;
  };
  // In the last row the status does find our entry inside the inline table and asks for repair,
  // but connecting refuses to extend a value written in that form.
  const Case cases[] = {
      {"not TOML", "[x\n", nullptr, nullptr},
      {"not UTF-8", "a = \"\xff\"\n", "config.toml could not be read: stream did not contain valid UTF-8",
       "config.toml could not be read: stream did not contain valid UTF-8"},
      {"inline servers holding ours",
       "mcp_servers = { pebblers-overlay = { command = \"/opt/p/pebbbblers\" } }\n", "needsRepair",
       "config.toml has an mcp_servers value that is not a table"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SpeechSetup s(AgentKind::Codex);
    write_text(s.file, c.text);
    if (c.status == nullptr) {
      EXPECT_EQ(word(s.status()).find("config.toml is not valid TOML: "), 0u) << word(s.status());
      EXPECT_EQ(word(s.connect()).find("config.toml is not valid TOML: "), 0u);
    } else {
      EXPECT_EQ(word(s.status()), c.status);
      EXPECT_EQ(word(s.connect()), c.connect);
    }
    // Whatever the error was, the user's file must come through unchanged.
    EXPECT_EQ(read_text(s.file), c.text);
  }
  // Removing from an inline table deletes the key there.
  SpeechSetup s(AgentKind::Codex);
  write_text(s.file, "mcp_servers = { pebblers-overlay = { command = \"/opt/p/pebbbblers\" }, o = { command = \"o\" } }\n");
  EXPECT_EQ(word(s.remove()), "notConnected");
  // Removal works on the inline form that connecting refuses. The separating comma goes with the
  // key, and the rest stays on its one line.
  EXPECT_EQ(read_text(s.file), "mcp_servers = { o = { command = \"o\" } }\n");
}

}  // namespace
}  // namespace pebbbblers
