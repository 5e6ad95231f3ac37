// The snapshot text, byte for byte: key order, nulls, the one key that can
// be absent, escapes, and text that is not UTF-8.
#include <gtest/gtest.h>

#include "app/overlay/snapshot.hpp"
#include "core/utf8.hpp"

namespace pebbbblers {
namespace {

// The shared starting point for the tests. kPlainEntry spells out these values and the defaults of
// the remaining fields, so a change here or to a default needs the same change there.
SessionView plain_entry() {
  SessionView v;
  v.session_id = "s-1";
  v.config_dir = "/home/u/.claude";
  v.cwd = "/home/u/src/app";
  v.project = "app";
  v.state = SessionState::Working;
  v.appearance = start_appearance(0);
  // Set by hand so that the expected text does not depend on the colour start_appearance picks.
  v.appearance.color = "#e07a5f";
  return v;
}

// Must stay above kPlainEntry, which is put together from it during start-up; within a file, such
// constants are initialised in order of definition.
const std::string kAppearance =
    R"({"color":"#e07a5f","size":"M","character":"crab","onDone":"sleep","sound":false,"nudgeAfterSec":6,)"
    R"("knockAfterSec":14,"maxVisibleSubagents":10,"sizeByModel":true,"subagentBubbles":true,)"
    R"("subagentCommands":true,"typewriterBubbles":true,"bubblesOnHover":false,"bubbleTextSize":"small"})";

const std::string kPlainEntry =
    R"({"sessionId":"s-1","configDir":"/home/u/.claude","cwd":"/home/u/src/app","project":"app",)"
    R"("state":"working","bubble":null,"bubbleDanger":false,"bubbleSpeech":false,"noticedAtMs":null,)"
    R"("doneAtMs":null,"hushed":false,"ask":null,"moreAsks":0,"claudePid":null,"family":null,)"
    R"("otherModel":null,"contextTokens":null,"contextLimit":null,"linesAdded":0,"linesRemoved":0,)"
    R"("subagents":[],"hiddenSubagents":0,"appearance":)" +
    kAppearance + "}";

TEST(SnapshotPayload, GoldenTexts) {
  SessionView asking = plain_entry();
  asking.session_id = "s-2";
  asking.state = SessionState::NeedsYou;
  asking.bubble = "say \"hi\" \\ then\nleave \xc3\xa9/\x01\x1f\b\f\r\t";
  asking.bubble_danger = true;
  asking.noticed_at_ms = 1700000000123;
  asking.done_at_ms = 1700000000000;
  asking.hushed = true;
  AskView ask;
  ask.id = 7;
  ask.tool = "AskUserQuestion";
  ask.text = "Which?";
  ask.allowable = true;
  ask.allow_unseen = true;
  // Option B has no description, and its key is left out altogether, whereas other unset fields in
  // these texts are written as null.
  ask.questions = {QuestionView{"Which?", "Pick", {{"A", "first"}, {"B", std::nullopt}}, true}};
  asking.ask = ask;
  asking.more_asks = 2;
  asking.claude_pid = 4242;
  asking.other_model = "gpt-5";
  asking.context_tokens = 1234;
  asking.context_limit = 200000;
  asking.lines_added = 12;
  asking.lines_removed = 3;
  SubagentView sub;
  sub.tool_use_id = "toolu_1";
  sub.subagent_type = "Explore";
  sub.family = ModelFamily::Haiku;
  sub.launched_at_ms = 1700000000001;
  // A copy, so both subagents share type and launch time. The first keeps its unset fields and
  // shows the nulls; the second fills them and shows the values.
  SubagentView finished = sub;
  finished.tool_use_id = "toolu_2";
  finished.agent_id = "a1";
  finished.done = true;
  finished.bubble = "ls";
  finished.task = "look";
  finished.family = ModelFamily::Opus;
  finished.context_tokens = 5;
  finished.context_limit = 200000;
  asking.subagents = {sub, finished};
  asking.hidden_subagents = 1;
  SessionView sonnet = plain_entry();
  sonnet.family = ModelFamily::Sonnet;

  struct Case {
    const char* what;
    std::vector<SessionView> entries;
    std::string want;
  };
  // The family row edits a copy of the plain text: the 13 characters of "family":null give way to
  // the sonnet word, and the rest must stay identical. The last row holds two entries, which also
  // checks the comma between them and that they keep their order.
  const Case cases[] = {
      {"no sessions", {}, R"({"pebblers":[]})"},
      {"an entry with nothing pending", {plain_entry()}, R"({"pebblers":[)" + kPlainEntry + "]}"},
      {"a family word", {sonnet}, R"({"pebblers":[)" + std::string(kPlainEntry).replace(
                                       kPlainEntry.find(R"("family":null)"), 13, R"("family":"sonnet")") + "]}"},
      {"everything set, in order",
       {plain_entry(), asking},
       R"({"pebblers":[)" + kPlainEntry +
           R"(,{"sessionId":"s-2","configDir":"/home/u/.claude","cwd":"/home/u/src/app","project":"app",)"
           R"("state":"needsYou","bubble":"say \"hi\" \\ then\nleave )"
           "\xc3\xa9"
           R"(/\u0001\u001f\b\f\r\t","bubbleDanger":true,"bubbleSpeech":false,)"
           R"("noticedAtMs":1700000000123,"doneAtMs":1700000000000,"hushed":true,)"
           R"("ask":{"id":7,"tool":"AskUserQuestion","text":"Which?","danger":false,"allowable":true,)"
           R"("allowUnseen":true,"questions":[{"question":"Which?","header":"Pick","options":[)"
           R"({"label":"A","description":"first"},{"label":"B"}],"multiSelect":true}],"fromSubagent":false},)"
           R"("moreAsks":2,"claudePid":4242,"family":null,"otherModel":"gpt-5","contextTokens":1234,)"
           R"("contextLimit":200000,"linesAdded":12,"linesRemoved":3,"subagents":[)"
           R"({"toolUseId":"toolu_1","agentId":null,"subagentType":"Explore","family":"haiku","state":"running",)"
           R"("bubble":null,"bubbleDanger":false,"task":null,"launchedAtMs":1700000000001,"contextTokens":null,)"
           R"("contextLimit":null},)"
           R"({"toolUseId":"toolu_2","agentId":"a1","subagentType":"Explore","family":"opus","state":"done",)"
           R"("bubble":"ls","bubbleDanger":false,"task":"look","launchedAtMs":1700000000001,"contextTokens":5,)"
           R"("contextLimit":200000}],"hiddenSubagents":1,"appearance":)" +
           kAppearance + "}]}"},
  };
  for (const Case& c : cases) {
    const std::string text = write_snapshot_json(c.entries);
    EXPECT_EQ(text, c.want) << c.what;
    // The same text is what any JSON reader sees as the page's payload.
    EXPECT_EQ(nlohmann::ordered_json::parse(text).dump(), text) << c.what;
  }
}

TEST(SnapshotPayload, TextThatIsNotUtf8IsReplacedNotFatal) {
  SessionView v = plain_entry();
  v.cwd = "/home/u/caf\xe9";          // Latin-1 byte
  v.bubble = "cut \xf0\x9f\x98 off";   // a truncated four-byte sequence
  v.project = "\xc0\x80";              // overlong: two replacements
  const std::string text = write_snapshot_json({v});
  // The search text is joined from pieces because raw literals do not process escapes: the three
  // bytes ef bf bd are the UTF-8 form of the replacement character U+FFFD. The three bytes of the
  // cut sequence in bubble give one replacement, the overlong pair in project gives two.
  EXPECT_NE(text.find(R"("cwd":"/home/u/caf)" "\xef\xbf\xbd" R"(")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("bubble":"cut )" "\xef\xbf\xbd" R"( off")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("project":")" "\xef\xbf\xbd\xef\xbf\xbd" R"(")"), std::string::npos) << text;
  EXPECT_NO_THROW((void)nlohmann::ordered_json::parse(text));
}

// Every kind of bad sequence is replaced as the app's own lossy reading
// replaces it, wherever it stands in a text.
TEST(SnapshotPayload, ReplacementMatchesTheLossyReading) {
  // The samples include stray continuation bytes, bytes that cannot start a character, overlong
  // forms, surrogates, values above U+10FFFF and sequences cut short. The last one puts a valid
  // euro sign before a broken one; its literal is split because the letter b would otherwise be
  // read as part of the hex escape.
  const char* bad[] = {
      "\x80",             "\x80\x80x",       "\xff",           "\xfe\xff",        "\xc2",
      "\xc2x",            "\xc0\xaf",        "\xe0\x80\xaf", "\xe0\x9f",        "\xed\xa0\x80",
      "\xed\xbf\xbf",   "\xe1\x80",        "\xe1\x80x",     "\xf0\x80\x80", "\xf0\x9f\x98",
      "\xf4\x90\x80\x80", "\xf5\x80\x80\x80", "\xf8\x88\x80\x80\x80", "a\xe2\x82\xac" "b\xe2\x82",
  };
  for (const char* raw : bad) {
    // Tries each sample alone, after an ordinary letter, and before a valid two-byte letter. In
    // the last position a sequence cut short must not swallow the lead byte that follows it.
    for (const std::string& text : {std::string(raw), "x" + std::string(raw), std::string(raw) + "\xc3\xa9"}) {
      SessionView v = plain_entry();
      v.project = text;
      SessionView clean = plain_entry();
      clean.project = utf8::lossy(text);
      // Compares whole snapshots, one from the raw text and one from text already passed through
      // utf8::lossy, so the number and place of the replacements must agree. PrintToString shows
      // the raw bytes as escapes when a case fails.
      EXPECT_EQ(write_snapshot_json({v}), write_snapshot_json({clean})) << testing::PrintToString(text);
    }
  }
}

}  // namespace
}  // namespace pebbbblers
