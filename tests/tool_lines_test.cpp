/*
 * Checks how a tool call turns into the line a bubble shows. The small steps come first: cutting
 * by characters, shortening paths and summing up a shell command. tool_detail joins them into a
 * text with a short and a full form, and tool_line adds the danger and speech flags and decides
 * which form and which limit apply. The larger tests are tables of input and expected text, so a
 * new rule is usually one more row.
 */
#include "core/tool_lines.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/utf8.hpp"

namespace pebbbblers {
namespace {

using Json = nlohmann::ordered_json;
}  // namespace

// gtest finds this by argument-dependent lookup in the namespace of Line. The unnamed namespace is
// closed around it for that reason; inside it, a failure would print raw bytes instead of the
// fields.
void PrintTo(const Line& l, std::ostream* os) {
  *os << "{\"" << l.text << "\", danger " << l.danger << ", speech " << l.speech << "}";
}

namespace {

// What the bubble shows for a call that is not dangerous.
std::string short_line(const std::string& tool, const Json& input, const std::string& cwd = "") {
  // The cut comes after the text is put together, so the tool name and its space use up part of
  // the limit.
  return cut_chars(tool_detail(tool, input, cwd, false), kToolLineChars);
}

// The ellipsis counts as one of the allowed characters: "abcd" cut to 3 keeps two letters. At a
// limit of 1 only the ellipsis fits, and at 0 nothing does.
TEST(CutChars, CountsCharactersAndNeverSplitsOne) {
  EXPECT_EQ(cut_chars("abc", 3), "abc");
  EXPECT_EQ(cut_chars("abcd", 3), "ab\u2026");
  EXPECT_EQ(cut_chars("", 3), "");
  EXPECT_EQ(cut_chars("abc", 0), "");
  EXPECT_EQ(cut_chars("abc", 1), "\u2026");
  // Three characters of two, three and four bytes.
  EXPECT_EQ(cut_chars("\u00e9\u20ac\U0001F600", 3), "\u00e9\u20ac\U0001F600");
  // Four characters against a limit of 3: the first two stay and the four-byte one is dropped
  // whole.
  EXPECT_EQ(cut_chars("\u00e9\u20ac\U0001F600x", 3), "\u00e9\u20ac\u2026");
  const std::string s141(141, 'a'), s140(140, 'a');
  EXPECT_EQ(cut_chars(s141, 140), std::string(139, 'a') + "\u2026");
  // 139 letters and the ellipsis make 140 characters, though the ellipsis takes three bytes in
  // UTF-8.
  EXPECT_EQ(utf8::char_count(cut_chars(s141, 140)), 140u);
  EXPECT_EQ(cut_chars(s140, 140), s140);
}

// The folder is taken off only where a separator follows it: "/home/u/pro" is a textual prefix of
// "/home/u/proj" but the next character is "j". Repeated separators after the folder go too, and
// the folder itself becomes "". A folder written with a trailing slash matches nothing here, and
// an empty one leaves the path alone, or "/a" would lose its slash.
TEST(RelativePath, NeedsASeparatorAfterTheFolder) {
  struct Case {
    const char* path;
    const char* cwd;
    const char* want;
  } cases[] = {
      {"/home/u/proj/src/main.rs", "/home/u/proj", "src/main.rs"},
      {"/home/u/proj/src/main.rs", "/home/u/pro", "/home/u/proj/src/main.rs"},
      {"/home/u/proj", "/home/u/proj", ""},
      {"/home/u/proj//a", "/home/u/proj", "a"},
      {"C:\\w\\a.txt", "C:\\w", "a.txt"},
      {"/home/u/proj/", "/home/u/proj", ""},
      {"/home/u/proj/a", "/home/u/proj/", "/home/u/proj/a"},
      {"/a", "", "/a"},
      {"/a", "/a/b", "/a"},
  };
  for (const auto& c : cases) EXPECT_EQ(relative_path(c.path, c.cwd), c.want) << c.path << " in " << c.cwd;
}

TEST(ShortPath, KeepsTheTailUnder32Characters) {
  const std::string p32 = "abcdefghij/abcdefghij/abcdefghij";  // 32 characters
  ASSERT_EQ(p32.size(), 32u);
  EXPECT_EQ(short_path(p32, ""), p32);
  // At 33 characters the path is one over, so whole leading pieces go. Two pieces with the
  // ellipsis make 24 characters; a third would make 35.
  EXPECT_EQ(short_path(p32 + "x", ""), "\u2026/abcdefghij/abcdefghijx");
  // The folder is taken off first. What is left has 34 characters, so "web" goes as well, and the
  // result is exactly 32 with the ellipsis and its separator.
  EXPECT_EQ(short_path("/home/u/proj/web/src/components/forms/Field.tsx", "/home/u/proj"),
            "\u2026/src/components/forms/Field.tsx");
  // Backslashes as the separator when the path holds one.
  EXPECT_EQ(short_path("C:\\Users\\someone\\projects\\app\\src\\main.rs", ""), "\u2026\\projects\\app\\src\\main.rs");
  // The last piece always stays.
  const std::string long_piece(50, 'x');
  // A last piece of 50 characters is kept although it breaks the limit by itself; shortening it is
  // left to the cut of the whole line.
  EXPECT_EQ(short_path("/a/b/" + long_piece, ""), "\u2026/" + long_piece);
  // The line cut then gives 48 characters: 5 for "Read ", 2 for the ellipsis and slash, 40 letters
  // and the closing ellipsis.
  EXPECT_EQ(short_line("Read", {{"file_path", "/a/b/" + long_piece}}),
            "Read \u2026/" + std::string(40, 'x') + "\u2026");
}

// There is no piece between the separators to keep as a tail, so the limit of 32 does not apply
// and the line cut alone shortens the text: 5 + 42 + 1 = 48.
TEST(ShortPath, PathOfOnlySeparatorsComesBackWhole) {
  const std::string slashes(60, '/');
  EXPECT_EQ(short_path(slashes, ""), slashes);
  EXPECT_EQ(short_path(std::string(40, '\\'), ""), std::string(40, '\\'));
  EXPECT_EQ(short_line("Read", {{"file_path", slashes}}), "Read " + std::string(42, '/') + "\u2026");
}

// The first line that is not blank counts, trimmed, and the trailing mark says that more follows;
// blank lines after it do not count as more. A single pipe outside quotes ends the summary, while
// "||" and "&&" do not, and a backslash does not protect a pipe. For git only the subcommand
// stays: options before it are skipped, along with the values of -C and -c. Where no subcommand
// follows, as in "git --version" or "git && ls", the line is kept.
TEST(CommandSummary, FirstCommandOfTheLine) {
  struct Case {
    const char* command;
    const char* want;  // nullptr: no summary
  } cases[] = {
      {"ls -la", "ls -la"},
      {"cd /repo\nnpm test", "cd /repo | \u2026"},
      {"cd /repo\r\n\r\n", "cd /repo"},
      {"\n  \n\t\n", nullptr},
      {"", nullptr},
      {"  \n  npm test  \n", "npm test"},
      {"git -C /repo commit -m 'x && y' && git push", "git commit | \u2026"},
      {"npm test && npm run build", "npm test && npm run build"},
      {"git --version", "git --version"},
      {"git -c a=b --no-pager log -1", "git log"},
      {"git status", "git status"},
      {"git status | head", "git status | \u2026"},
      {"git status\nls", "git status | \u2026"},
      {"git && ls", "git && ls"},
      {"git ;x", "git ;x"},
      {"cat log.txt | grep err", "cat log.txt | \u2026"},
      {"a || b | c", "a || b | \u2026"},
      {"echo 'a | b' \"c | d\"", "echo 'a | b' \"c | d\""},
      {"echo \"it's | here\"", "echo \"it's | here\""},
      {"echo a\\| b", "echo a\\ | \u2026"},
  };
  for (const auto& c : cases) {
    const auto got = command_summary(c.command);
    if (c.want == nullptr) {
      EXPECT_FALSE(got.has_value()) << c.command;
    } else {
      // ASSERT stops here on an empty result, since the next line would read a value that is not
      // there.
      ASSERT_TRUE(got.has_value()) << c.command;
      EXPECT_EQ(*got, c.want) << c.command;
    }
  }
}

TEST(ToolDetail, ShortAndFullModes) {
  struct Case {
    const char* tool;
    // Fields of the wrong type count as absent: a number as file_path leaves just the tool name,
    // and the string "true" does not mark a background call. An input that is not an object does
    // no harm either.
    Json input;
    // Paths are shown relative to this folder. A search in the folder itself names no place,
    // except that the full form of Glob says "in .".
    const char* cwd;
    // The short form leaves out extras such as the background note, the Grep filters, the Glob
    // folder and the WebFetch prompt. It also makes MCP names readable: mcp__github__create_issue
    // becomes "github create issue", and prefixes such as plugin_ or claude_ai_ are dropped.
    const char* short_text;
    // The full form adds those extras and keeps an MCP name exactly as it was sent.
    const char* full_text;
  } cases[] = {
      {"Read", {{"file_path", "/home/u/proj/src/main.rs"}}, "/home/u/proj", "Read src/main.rs", "Read src/main.rs"},
      {"Read", {{"file_path", "/home/u/proj"}}, "/home/u/proj", "Read", "Read"},
      {"Read", {{"file_path", 5}}, "", "Read", "Read"},
      {"Edit", Json::array({1}), "", "Edit", "Edit"},
      {"NotebookEdit", {{"notebook_path", "/p/n.ipynb"}}, "/p", "NotebookEdit n.ipynb", "NotebookEdit n.ipynb"},
      {"Bash", {{"command", "ls -la"}}, "", "Bash ls -la", "Bash ls -la"},
      {"Bash", {{"command", "\n\n"}}, "", "Bash", "Bash"},
      {"Bash", {{"command", " npm test "}, {"run_in_background", true}}, "", "Bash npm test",
       "Bash npm test (in the background)"},
      {"Bash", {{"command", "ls"}, {"run_in_background", "true"}}, "", "Bash ls", "Bash ls"},
      {"Grep", {{"pattern", "needle"}, {"path", "src"}, {"glob", "*.rs"}}, "", "Grep \"needle\" in src",
       "Grep \"needle\" in src (glob *.rs)"},
      {"Grep", {{"pattern", "n"}, {"path", "/p"}, {"type", "rs"}, {"glob", "*"}}, "/p", "Grep \"n\"",
       "Grep \"n\" (glob *, type rs)"},
      {"Grep", {{"path", "src"}}, "", "Grep", "Grep"},
      {"Glob", {{"pattern", "**/*.ts"}, {"path", "/p"}}, "/p", "Glob **/*.ts", "Glob **/*.ts in ."},
      {"Glob", {{"pattern", "*.ts"}, {"path", "/p/web"}}, "/p", "Glob *.ts", "Glob *.ts in web"},
      {"Glob", {{"pattern", "*.ts"}, {"path", ""}}, "/p", "Glob *.ts", "Glob *.ts"},
      {"Task", {{"description", "Find the bug"}}, "", "Task Find the bug", "Task Find the bug"},
      {"Agent", {{"description", " x "}}, "", "Agent x", "Agent x"},
      {"Monitor", {{"description", "logs"}}, "", "Monitor logs", "Monitor logs"},
      {"Skill", {{"skill", "pdf"}}, "", "Skill pdf", "Skill pdf"},
      {"WebFetch", {{"url", "https://x.org"}, {"prompt", " sum up "}}, "", "WebFetch https://x.org",
       "WebFetch https://x.org (asking: sum up)"},
      {"WebFetch", {{"url", "https://x.org"}, {"prompt", "  "}}, "", "WebFetch https://x.org",
       "WebFetch https://x.org"},
      {"WebFetch", {{"prompt", "p"}}, "", "WebFetch", "WebFetch"},
      {"WebSearch", {{"query", "c++ ranges"}}, "", "WebSearch c++ ranges", "WebSearch c++ ranges"},
      {"ToolSearch", {{"query", " select:Read,Edit "}}, "", "ToolSearch Read,Edit", "ToolSearch Read,Edit"},
      {"ToolSearch", {{"query", "notebook"}}, "", "ToolSearch notebook", "ToolSearch notebook"},
      {"SendMessage", {{"summary", "done"}, {"to", "lead"}}, "", "SendMessage done", "SendMessage done"},
      {"SendMessage", {{"to", "lead"}}, "", "SendMessage lead", "SendMessage lead"},
      {"Artifact", {{"file_path", "/p/a.html"}}, "/p", "Artifact publish a.html", "Artifact publish a.html"},
      {"Artifact", {{"action", "delete"}}, "", "Artifact delete", "Artifact delete"},
      {"mcp__github__create_issue", {{"title", "x"}}, "", "github create issue", "mcp__github__create_issue"},
      {"mcp__plugin_fs_files__read_text", Json::object(), "", "files read text", "mcp__plugin_fs_files__read_text"},
      {"mcp__plugin_files__read", Json::object(), "", "files read", "mcp__plugin_files__read"},
      {"mcp__claude_ai_Drive__search", {{"query", "q"}}, "", "Drive search q", "mcp__claude_ai_Drive__search q"},
      {"mcp__claude-in-chrome__open", {{"url", "u"}, {"query", "q"}}, "", "chrome open u", "mcp__claude-in-chrome__open u"},
      {"mcp__longservername__t", Json::object(), "", "longservername t", "mcp__longservername__t"},
      {"mcp__nodoubleunderscore", Json::object(), "", "mcp__nodoubleunderscore", "mcp__nodoubleunderscore"},
      {"mcp__pebblers__say", Json::object(), "", "pebblers say", "mcp__pebblers__say"},
      {"mcp__pebblers-overlay__say", {{"text", " "}}, "", "pebblers-overlay say", "mcp__pebblers-overlay__say"},
      {"Unknown", {{"file_path", "/x"}}, "", "Unknown", "Unknown"},
  };
  // The input is printed with a mismatch because several rows share a tool name.
  for (const auto& c : cases) {
    EXPECT_EQ(tool_detail(c.tool, c.input, c.cwd, false), c.short_text) << c.tool << " " << c.input.dump();
    EXPECT_EQ(tool_detail(c.tool, c.input, c.cwd, true), c.full_text) << c.tool << " " << c.input.dump();
  }
}

// A say call with real text becomes speech: trimmed, without the tool name and cut at 140
// characters. If its text is blank or not a string, it is treated as an ordinary call and reads
// "pebblers say". A dangerous command takes the full form, with its later lines and the background
// note, where an ordinary one takes the short form and the cut.
TEST(ToolLine, SayDangerAndOrdinaryCalls) {
  struct Case {
    const char* tool;
    Json input;
    // Fields in order: text, danger, speech.
    Line want;
  } cases[] = {
      {"mcp__pebblers__say", {{"text", "  Hello there  "}}, {"Hello there", false, true}},
      {"mcp__pebblers-overlay__say", {{"text", std::string(140, 'a')}}, {std::string(140, 'a'), false, true}},
      {"mcp__pebblers-overlay__say", {{"text", std::string(141, 'a')}},
       {std::string(139, 'a') + "\u2026", false, true}},
      {"mcp__pebblers__say", {{"text", " \n "}}, {"pebblers say", false, false}},
      {"mcp__pebblers__say", {{"text", 3}}, {"pebblers say", false, false}},
      {"Bash", {{"command", "ls -la"}}, {"Bash ls -la", false, false}},
      {"Bash", {{"command", "rm -rf build\nls"}}, {"Bash rm -rf build\nls", true, false}},
      {"Bash", {{"command", "sudo ls"}, {"run_in_background", true}}, {"Bash sudo ls (in the background)", true, false}},
      {"Read", {{"file_path", std::string(60, 'x')}}, {"Read \u2026/" + std::string(40, 'x') + "\u2026", false, false}},
      {"Nope", Json(), {"Nope", false, false}},
  };
  // Whole lines are compared, so a wrong flag fails the row even when the text is right.
  for (const auto& c : cases) EXPECT_EQ(tool_line(c.tool, c.input, ""), c.want) << c.tool << " " << c.input.dump();

  // A dangerous command is never cut.
  const std::string command = "rm -rf /tmp/" + std::string(188, 'x');
  // Guards the sum the next checks rest on: 12 characters of command and 188 of filler.
  ASSERT_EQ(command.size(), 200u);
  const Line line = tool_line("Bash", {{"command", command}}, "");
  EXPECT_TRUE(line.danger);
  // 5 for "Bash " and the 200 of the command, far beyond the 48 an ordinary line may have.
  EXPECT_EQ(utf8::char_count(line.text), 205u);
  const Line bg = tool_line("Bash", {{"command", command}, {"run_in_background", true}}, "");
  // The background note comes after the complete command and does not push out any part of it.
  EXPECT_EQ(bg.text, "Bash " + command + " (in the background)");
}

}  // namespace
}  // namespace pebbbblers
