// The speech entry in Codex's config.toml: edits are splices that keep every
// byte the edit does not touch.
#include <gtest/gtest.h>

#include "app/install/codex_toml.hpp"

namespace pebbbblers {
namespace {

// Checks the edits that put the speech section into the text of a Codex config.toml and take it
// out again, and the reader that reports what the text holds. The tests work on strings alone,
// comparing whole texts before and after, so a stray byte anywhere shows up. with() and without()
// wrap the two edits for texts that must be accepted. kArgs and kSection describe the same entry,
// one as input and one as expected output, and have to change together.
const std::vector<std::string> kArgs = {"mcp", "--config-dir", "/home/u/.codex", "--app-dir", "/home/u/.config/app"};
const std::string kSection =
    "[mcp_servers.pebblers-overlay]\n"
    "command = \"/opt/p/pebbbblers\"\n"
    "args = [\"mcp\", \"--config-dir\", \"/home/u/.codex\", \"--app-dir\", \"/home/u/.config/app\"]\n";

// A refused edit is reported together with the text that caused it, then returned as an empty
// string so the calling test can carry on to its next case.
std::string with(const std::string& text) {
  auto got = codex_text_with_entry(text, "/opt/p/pebbbblers", kArgs);
  EXPECT_TRUE(got.ok()) << (got.ok() ? "" : got.error()) << "\n" << text;
  return got.ok() ? *got : std::string();
}

std::string without(const std::string& text) {
  auto got = codex_text_without_entry(text);
  EXPECT_TRUE(got.ok()) << (got.ok() ? "" : got.error()) << "\n" << text;
  return got.ok() ? *got : std::string();
}

TEST(CodexToml, ConnectPlacesTheSectionAndKeepsEverythingElse) {
  struct Case {
    const char* name;
    std::string before;
    std::string after;
  };
  // The string "[not a header]" sits on its own line inside a list, where a line-by-line search
  // for headers would take it for a table. In the same case the section lands above "# tools", so
  // that comment stays with its table. Replacing an old entry also cuts its env subtable; the
  // blank lines before and after that subtable both stay, which is why two precede [z].
  const Case cases[] = {
      {"empty file", "", kSection},
      {"comments and other tables, no final line break",
       "# my settings\nmodel = \"o3\"  # fast\n\n[profiles.work]\nmodel = \"o4\"",
       "# my settings\nmodel = \"o3\"  # fast\n\n[profiles.work]\nmodel = \"o4\"\n\n" + kSection},
      {"after another server's section, before later tables",
       "[mcp_servers.docs]\ncommand = \"docs\"\nargs = [\n  \"serve\",\n  \"[not a header]\",\n]\n\n# tools\n[tools]\nx = 1\n",
       "[mcp_servers.docs]\ncommand = \"docs\"\nargs = [\n  \"serve\",\n  \"[not a header]\",\n]\n\n" + kSection +
           "\n# tools\n[tools]\nx = 1\n"},
      {"an old entry is replaced where it stood, its comment above kept",
       "a = 1\n\n# speech\n[mcp_servers.\"pebblers-overlay\"]\ncommand = \"/old/pebblers\"\nargs = [\"mcp\"]\n"
       "\n[mcp_servers.pebblers-overlay.env]\nK = \"v\"\n\n[z]\nq = 2\n",
       "a = 1\n\n# speech\n" + kSection + "\n\n[z]\nq = 2\n"},
      {"dotted keys inside the servers table",
       "[mcp_servers]\npebblers-overlay.command = \"/old/pebblers\"\nother = { command = \"o\" }\n",
       "[mcp_servers]\nother = { command = \"o\" }\n\n" + kSection},
      {"an inline entry in the servers table",
       "[mcp_servers]\npebblers-overlay = { command = \"/old/pebblers\", args = [] }\n\n[x]\ny = 1\n",
       "[mcp_servers]\n\n" + kSection + "\n[x]\ny = 1\n"},
      {"root dotted keys", "mcp_servers.pebblers-overlay.command = \"/old/pebblers\"\nkeep = true\n",
       "keep = true\n\n" + kSection},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(with(c.before), c.after);
  }
}

TEST(CodexToml, CrlfFilesGetCrlfLines) {
  const std::string before = "model = \"o3\"\r\n\r\n[mcp_servers.docs]\r\ncommand = \"d\"\r\n";
  std::string section = kSection;
  // Resumes two characters on, past the line break just written. The first one is at 30: it
  // becomes a carriage return at 30 and a newline at 31, and the search goes on from 32. Starting
  // again at 31 would find the same newline forever.
  for (std::size_t at = section.find('\n'); at != std::string::npos; at = section.find('\n', at + 2)) {
    section.replace(at, 1, "\r\n");
  }
  // The text already ends in a line break, so one empty CRLF line is enough to set the section
  // off.
  EXPECT_EQ(with(before), before + "\r\n" + section);
}

// Absent covers a missing entry and also an mcp_servers that is no table. Malformed means the
// entry is there but is not a table, or its command is missing or not a string. Items in args that
// are not strings are skipped, so ["a", 1, "b"] counts as 2, and missing args count as 0.
TEST(CodexToml, ReadingTheEntry) {
  struct Case {
    const char* text;
    McpEntry::State state;
    const char* command;
    std::size_t args;
  } cases[] = {
      {"", McpEntry::State::Absent, "", 0},
      {"[mcp_servers.other]\ncommand = \"x\"\n", McpEntry::State::Absent, "", 0},
      {"mcp_servers = 3\n", McpEntry::State::Absent, "", 0},
      {"[mcp_servers.pebblers-overlay]\nargs = []\n", McpEntry::State::Malformed, "", 0},
      {"[mcp_servers]\npebblers-overlay = \"x\"\n", McpEntry::State::Malformed, "", 0},
      {"[mcp_servers.pebblers-overlay]\ncommand = 5\n", McpEntry::State::Malformed, "", 0},
      {"[mcp_servers.pebblers-overlay]\ncommand = 'p'\nargs = [\"a\", 1, \"b\"]\n", McpEntry::State::Found, "p", 2},
      {"mcp_servers = { pebblers-overlay = { command = \"q\" } }\n", McpEntry::State::Found, "q", 0},
  };
  for (const auto& c : cases) {
    auto got = read_codex_mcp_entry(c.text);
    ASSERT_TRUE(got.ok()) << c.text << got.error();
    EXPECT_EQ(got->state, c.state) << c.text;
    EXPECT_EQ(got->command, c.command) << c.text;
    EXPECT_EQ(got->args.size(), c.args) << c.text;
  }
  // Text that does not parse is an error, not Absent, so a caller can tell a broken file from one
  // without the entry.
  auto bad = read_codex_mcp_entry("[a\n");
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(bad.error().starts_with("config.toml is not valid TOML: ")) << bad.error();
}

// An inline table cannot be extended by a later header in TOML, a number has no members, and after
// [[mcp_servers]] a subtable header would belong to the last list element. Adding is therefore
// refused in all three cases, even where our entry is already present.
TEST(CodexToml, ServersThatAreNotAStandardTableAreRefused) {
  for (const char* text : {"mcp_servers = { pebblers-overlay = { command = \"p\" } }\n", "mcp_servers = 1\n",
                           "[[mcp_servers]]\nx = 1\n"}) {
    auto got = codex_text_with_entry(text, "/opt/p/pebbbblers", kArgs);
    ASSERT_FALSE(got.ok()) << text;
    EXPECT_EQ(got.error(), "config.toml has an mcp_servers value that is not a table");
  }
}

TEST(CodexToml, RemovingCutsOnlyTheEntry) {
  struct Case {
    const char* name;
    std::string before;
    std::string after;
  };
  // Blank lines on both sides of a cut section stay, so the first case ends with two in a row. In
  // an inline table one comma goes with the member: the one after it when it comes first, the one
  // before it when it comes last. Cutting the sole member leaves the two spaces that stood around
  // it.
  const Case cases[] = {
      {"own section between others",
       "# top\n[mcp_servers.a]\ncommand = \"a\"\n\n" + kSection + "\n[mcp_servers.b]\ncommand = \"b\"\n",
       "# top\n[mcp_servers.a]\ncommand = \"a\"\n\n\n[mcp_servers.b]\ncommand = \"b\"\n"},
      {"the user's own servers header stays", "[mcp_servers]\n\n" + kSection, "[mcp_servers]\n\n"},
      {"inline table, first member", "mcp_servers = { pebblers-overlay = { command = \"p\" }, o = { command = \"o\" } }\n",
       "mcp_servers = { o = { command = \"o\" } }\n"},
      {"inline table, last member", "mcp_servers = { o = { command = \"o\" }, pebblers-overlay = { command = \"p\" } }\n",
       "mcp_servers = { o = { command = \"o\" } }\n"},
      {"inline table, only member", "mcp_servers = { pebblers-overlay = { command = \"p\" } }\n",
       "mcp_servers = {  }\n"},
      {"nothing of ours", "x = 1 # c\n", "x = 1 # c\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(without(c.before), c.after);
  }
}

TEST(CodexToml, ConnectThenRemoveGivesBackTheFile) {
  // The second text holds a multi-line string with a line reading [fake], which must not be taken
  // for a table header.
  const std::string texts[] = {
      "# comment\r\nmodel = \"o3\"\r\n\r\n[mcp_servers.docs]\r\ncommand = \"d\"\r\n",
      "[tools]\nweb_search = true\n\n[mcp_servers.x]\ncommand = \"\"\"\n[fake]\n\"\"\"\n",
      // Ours the only server: the servers table the section made goes with it.
      "",
      "model = \"o3\"\n",
      "# Codex settings\n# nothing yet\n",
  };
  for (const std::string& text : texts) {
    const std::string connected = with(text);
    // Without this, an edit that did nothing would pass the checks below.
    EXPECT_NE(connected, text);
    const std::string removed = without(connected);
    // The blank line that set our section off stays behind; nothing else.
    auto again = read_codex_mcp_entry(removed);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->state, McpEntry::State::Absent);
    // A prefix test allows for the blank line left at the end. For the empty text it holds
    // trivially, so that case rests on the entry being absent.
    EXPECT_TRUE(removed.starts_with(text)) << removed;
  }
}

TEST(CodexToml, BasicStrings) {
  EXPECT_EQ(toml_basic_string("a\"b\\c\td\x7f\x01"), "\"a\\\"b\\\\c\\td\\u007F\\u0001\"");
  // Characters beyond ASCII pass through as they are, so paths stay readable in the file.
  EXPECT_EQ(toml_basic_string("/h/é"), "\"/h/é\"");
}

}  // namespace
}  // namespace pebbbblers
