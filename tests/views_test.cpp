/*
 * Checks how stored sessions become the views that are drawn, and how those views become JSON. The
 * tests fill a Session or a Sessions by hand, then build views with session_view for one session
 * and a given look, or with list_session_views for the whole store, where the look comes from the
 * place of the session's folder in config_dirs. The JSON tests pin key order and nulls exactly.
 * The last test compares two lists with views_changed, which must notice drawn fields at any depth
 * tested and ignore bookkeeping ones.
 */
#include "core/views.hpp"

#include <gtest/gtest.h>

#include "core/bubbles.hpp"

using namespace pebbbblers;
using Json = nlohmann::ordered_json;

namespace {

// Both flags of the line start off and the other fields keep their defaults; a test that needs
// danger or allowable sets it afterwards.
Ask make_ask(std::uint64_t id, std::string tool, std::string text) {
  Ask ask;
  ask.id = id;
  ask.tool = std::move(tool);
  ask.line = Line{std::move(text), false, false};
  return ask;
}

// The number gives both the id and the launch time, so subagents made with rising numbers are in
// launch order, oldest first.
Subagent make_subagent(int n) {
  Subagent sub;
  sub.tool_use_id = "toolu_" + std::to_string(n);
  sub.launched_at_ms = static_cast<std::uint64_t>(n);
  return sub;
}

// ordered_json keeps insertion order, so the keys come back in the order they were written. A
// plain nlohmann::json would sort them and hide a change of order.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

}  // namespace

TEST(SessionView, ProjectIsTheLastNonEmptyPiece) {
  struct Case { const char* cwd; const char* project; };
  // Both slash kinds separate pieces, and trailing ones leave empty pieces that are skipped:
  // "C:\work/mixed\" splits into "C:", "work", "mixed" and "", which gives "mixed". A path made
  // only of separators has no piece to show and gives an empty name.
  const Case cases[] = {{"/home/u/proj/", "proj"}, {"/home/u/proj", "proj"}, {"C:\\work\\app", "app"},
                        {"C:\\work/mixed\\", "mixed"}, {"/", ""}, {"", ""}, {"//", ""}, {"solo", "solo"}};
  for (const auto& c : cases) EXPECT_EQ(project_name(c.cwd), c.project) << c.cwd;
}

TEST(SessionView, ModelGivesFamilyOrOtherModelAndLimit) {
  struct Case {
    std::optional<std::string> model;
    std::uint64_t peak;
    std::optional<ModelFamily> family;
    std::optional<std::string> other;
    std::optional<std::uint64_t> limit;
  };
  // The limit is 200,000 unless the name ends in [1m] or the peak shows a larger window: gpt-5
  // with a peak of 250,000 cannot fit in 200,000, so it gets 1,000,000. Without a model even that
  // peak gives no limit. A name with no known family is passed on as other_model.
  const Case cases[] = {
      {"claude-opus-4-1", 0, ModelFamily::Opus, std::nullopt, 200'000},
      {"claude-sonnet-4[1m]", 0, ModelFamily::Sonnet, std::nullopt, 1'000'000},
      {"gpt-5", 0, std::nullopt, "gpt-5", 200'000},
      {"gpt-5", 250'000, std::nullopt, "gpt-5", 1'000'000},
      {std::nullopt, 250'000, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    Session s;
    s.model = c.model;
    s.peak_tokens = c.peak;
    // The token count is passed on in each case, also where no model is known and the limit is
    // empty.
    s.context_tokens = 1234;
    const auto view = session_view(s, start_appearance(0), false);
    EXPECT_EQ(view.family, c.family) << c.model.value_or("<none>");
    EXPECT_EQ(view.other_model, c.other) << c.model.value_or("<none>");
    EXPECT_EQ(view.context_limit, c.limit) << c.model.value_or("<none>");
    EXPECT_EQ(view.context_tokens, 1234u);
  }
}

TEST(SessionView, OnlyTheNewestSubagentsAreShown) {
  Session s;
  // The starting look shows at most 10, so of 12 subagents the first 12 - 10 = 2 are hidden and
  // the shown ones run from toolu_3 to toolu_12, still oldest first.
  for (int i = 1; i <= 12; ++i) s.subagents.push_back(make_subagent(i));
  Appearance look = start_appearance(0);
  auto view = session_view(s, look, false);
  ASSERT_EQ(view.subagents.size(), 10u);
  EXPECT_EQ(view.hidden_subagents, 2u);
  EXPECT_EQ(view.subagents.front().tool_use_id, "toolu_3");
  EXPECT_EQ(view.subagents.back().tool_use_id, "toolu_12");
  look.max_visible_subagents = 0;
  view = session_view(s, look, false);
  EXPECT_TRUE(view.subagents.empty());
  EXPECT_EQ(view.hidden_subagents, 12u);
  // A limit far above the list length must show all 12 and count 0 hidden. An unchecked 12 -
  // UINT64_MAX would wrap around to 13.
  look.max_visible_subagents = UINT64_MAX;
  view = session_view(s, look, false);
  EXPECT_EQ(view.subagents.size(), 12u);
  EXPECT_EQ(view.hidden_subagents, 0u);
}

// A view can be built with its look, or without one and given it later through set_view_look. Both
// ways must cut the subagents alike, or the same session would look different depending on the
// path taken.
TEST(SessionView, ALookGivenLaterHidesTheSameSubagentsAsSessionView) {
  Sessions sessions;
  Session& s = session_entry(sessions, "a");
  s.config_dir = "/c";
  remember_config_dir(sessions, "/c");
  // Together with the limits below, the counts cover an empty list, a list shorter than the limit,
  // one exactly as long (6 and 6) and one longer (12 and 10 hides 2).
  for (std::uint64_t count : {0, 1, 6, 12}) {
    s.subagents.clear();
    // s refers to the entry inside sessions, so the list built below sees these subagents without
    // storing the session again.
    for (std::uint64_t i = 1; i <= count; ++i) s.subagents.push_back(make_subagent(static_cast<int>(i)));
    for (std::uint64_t limit : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{6}, std::uint64_t{10}, UINT64_MAX}) {
      Appearance look = start_appearance(3);
      look.max_visible_subagents = limit;
      auto views = list_unlooked_session_views(sessions);
      ASSERT_EQ(views.size(), 1u);
      set_view_look(views[0], look);
      EXPECT_EQ(views[0], session_view(s, look, false)) << count << " subagents, limit " << limit;
    }
  }
}

TEST(SessionView, FirstAskIsShownAndTheRestCounted) {
  Session s;
  // The ask at the front is shown, here id 4, and the others are only counted: 3 - 1 = 2.
  s.asks = {make_ask(4, "Bash", "rm -rf /tmp/x"), make_ask(5, "Edit", "a.txt"), make_ask(9, "Write", "b.txt")};
  s.asks[0].line.danger = true;
  s.asks[0].allowable = true;
  // The view does not carry the agent's id for an ask, only the flag from_subagent saying that
  // there is one.
  s.asks[0].from_agent = "agent-1";
  auto view = session_view(s, start_appearance(0), false);
  ASSERT_TRUE(view.ask);
  EXPECT_EQ(view.ask->id, 4u);
  EXPECT_EQ(view.ask->text, "rm -rf /tmp/x");
  EXPECT_TRUE(view.ask->danger);
  EXPECT_TRUE(view.ask->allowable);
  EXPECT_TRUE(view.ask->allow_unseen);
  EXPECT_TRUE(view.ask->from_subagent);
  EXPECT_EQ(view.more_asks, 2u);
  // The third argument is the paranoid flag. It is the one difference from the call above, so it
  // alone turns allow_unseen off.
  view = session_view(s, start_appearance(0), true);
  EXPECT_FALSE(view.ask->allow_unseen);
  s.asks.clear();
  view = session_view(s, start_appearance(0), false);
  EXPECT_FALSE(view.ask);
  EXPECT_EQ(view.more_asks, 0u);
}

TEST(SessionView, BubbleComesFromTheShownLine) {
  Session s;
  // The stored line is a marker, not the text to show: the view takes the wording from
  // compacting_picker. The picker is set to fixed values so that the expected sentence does not
  // vary.
  s.bubble = compacting_marker();
  s.compacting_picker = LinePicker{37, 0, 0};
  auto view = session_view(s, start_appearance(0), false);
  EXPECT_EQ(view.bubble, "Forgetting on purpose. Compacting\xE2\x80\xA6");
  EXPECT_FALSE(view.bubble_danger);
  EXPECT_TRUE(view.bubble_speech);
  s.bubble = Line{"Bash: sudo ls", true, false};
  view = session_view(s, start_appearance(0), false);
  EXPECT_EQ(view.bubble, "Bash: sudo ls");
  EXPECT_TRUE(view.bubble_danger);
  EXPECT_FALSE(view.bubble_speech);
  // Without a line the text is empty and danger goes back to false, although the line before it
  // was dangerous.
  s.bubble.reset();
  view = session_view(s, start_appearance(0), false);
  EXPECT_EQ(view.bubble, std::nullopt);
  EXPECT_FALSE(view.bubble_danger);
}

// Compares the whole text, so a missing key, a moved key or an absent value that is left out
// instead of written as null makes it fail. It also pins the defaults of start_appearance, and a
// change to those must be made here too.
TEST(SessionViewJson, EntryWritesEveryKeyInOrderWithNulls) {
  Session s;
  s.id = "abc";
  s.config_dir = "/home/u/.claude";
  s.cwd = "/home/u/proj";
  const auto json = Json(session_view(s, start_appearance(1), false));
  EXPECT_EQ(json.dump(),
            R"({"sessionId":"abc","configDir":"/home/u/.claude","cwd":"/home/u/proj","project":"proj",)"
            R"("state":"idle","bubble":null,"bubbleDanger":false,"bubbleSpeech":false,"noticedAtMs":null,)"
            R"("doneAtMs":null,"hushed":false,"ask":null,"moreAsks":0,"claudePid":null,"family":null,)"
            R"("otherModel":null,"contextTokens":null,"contextLimit":null,"linesAdded":0,"linesRemoved":0,)"
            R"("subagents":[],"hiddenSubagents":0,"appearance":{"color":"#5E9E96","size":"M",)"
            R"("character":"crab","onDone":"sleep","sound":false,"nudgeAfterSec":6,"knockAfterSec":14,)"
            R"("maxVisibleSubagents":10,"sizeByModel":true,"subagentBubbles":true,"subagentCommands":true,)"
            R"("typewriterBubbles":true,"bubblesOnHover":false,"bubbleTextSize":"small"}})");
}

TEST(SessionViewJson, FilledEntryAskAndSubagentKeepTheirOrder) {
  Session s;
  s.id = "s";
  s.state = SessionState::NeedsYou;
  // A quote, a backslash, a newline and a two-byte character, to check the escaping below.
  s.bubble = Line{"say \"hi\"\\\n\xC3\xA9", false, true};
  // Too large for 32 bits, whose maximum is 4,294,967,295, so a narrowed field would change the
  // digits.
  s.noticed_at_ms = 1766349000123ull;
  s.done_at_ms = 7;
  s.claude_pid = 4242;
  s.model = "claude-haiku-4-5";
  s.context_tokens = 99;
  s.lines_added = 3;
  s.lines_removed = 4;
  Ask ask = make_ask(1, "AskUserQuestion", "Which one?");
  // Option B has no description and its key is left out of the JSON, unlike the absent session
  // fields, which are written as null.
  Question q{"Which one?", "Pick", {QuestionOption{"A", "first"}, QuestionOption{"B", std::nullopt}}, true};
  ask.questions = {q, Question{"Empty?", "", {}, false}};
  s.asks = {ask};
  // One subagent with its fields filled and one with the defaults, so the expected array shows
  // values beside nulls.
  Subagent sub = make_subagent(1);
  sub.agent_id = "a1";
  sub.subagent_type = "Explore";
  sub.family = ModelFamily::Fable;
  sub.done = true;
  sub.bubble = Line{"Grep: \"x\"", true, false};
  sub.task = "Find things";
  // The [1m] ending gives this subagent the limit 1000000, while the family comes from its own
  // field and not from this name.
  sub.model = "m[1m]";
  sub.context_tokens = 5;
  s.subagents = {sub, make_subagent(2)};

  const auto json = Json(session_view(s, start_appearance(0), false));
  EXPECT_EQ(keys_of(json), (std::vector<std::string>{
                               "sessionId", "configDir", "cwd", "project", "state", "bubble", "bubbleDanger",
                               "bubbleSpeech", "noticedAtMs", "doneAtMs", "hushed", "ask", "moreAsks",
                               "claudePid", "family", "otherModel", "contextTokens", "contextLimit",
                               "linesAdded", "linesRemoved", "subagents", "hiddenSubagents", "appearance"}));
  EXPECT_EQ(json["state"], "needsYou");
  EXPECT_EQ(json["family"], "haiku");
  EXPECT_EQ(json["claudePid"].dump(), "4242");
  EXPECT_EQ(json["noticedAtMs"].dump(), "1766349000123");
  EXPECT_EQ(json["bubble"].dump(-1, ' ', false, Json::error_handler_t::replace),
            "\"say \\\"hi\\\"\\\\\\n\xC3\xA9\"");
  EXPECT_EQ(json["ask"].dump(),
            R"({"id":1,"tool":"AskUserQuestion","text":"Which one?","danger":false,"allowable":false,)"
            R"("allowUnseen":true,"questions":[{"question":"Which one?","header":"Pick","options":)"
            R"([{"label":"A","description":"first"},{"label":"B"}],"multiSelect":true},)"
            R"({"question":"Empty?","header":"","options":[],"multiSelect":false}],"fromSubagent":false})");
  EXPECT_EQ(json["subagents"].dump(),
            R"([{"toolUseId":"toolu_1","agentId":"a1","subagentType":"Explore","family":"fable","state":"done",)"
            R"("bubble":"Grep: \"x\"","bubbleDanger":true,"task":"Find things","launchedAtMs":1,)"
            R"("contextTokens":5,"contextLimit":1000000},)"
            R"({"toolUseId":"toolu_2","agentId":null,"subagentType":"general-purpose","family":"sonnet",)"
            R"("state":"running","bubble":null,"bubbleDanger":false,"task":null,"launchedAtMs":2,)"
            R"("contextTokens":null,"contextLimit":null}])");
}

// Every event lists the views twice, each looking up its session's folder
// among all folders ever seen: 20,000 sessions of their own folders once
// cost seconds per event.
TEST(ListSessionViews, ManySetupFoldersEachFoundByItsPlace) {
  // With a linear search each session would pass about 10,000 folders on average, some 200 million
  // comparisons per list. No time is measured here: a slow lookup shows in how long the test runs.
  constexpr int kCount = 20'000;
  Sessions sessions;
  for (int i = 0; i < kCount; ++i) {
    const std::string folder = "/home/u/setups/" + std::to_string(i);
    remember_config_dir(sessions, folder);
    session_entry(sessions, "s" + std::to_string(i)).config_dir = folder;
  }
  // Folder i was remembered as number i and session i lives in it, so the view at i must carry
  // start_appearance(i).
  const auto views = list_session_views(sessions);
  ASSERT_EQ(views.size(), static_cast<std::size_t>(kCount));
  for (int i : {0, 1, 7, kCount - 1}) EXPECT_EQ(views[i].appearance, start_appearance(i)) << i;
}

TEST(ListSessionViews, FirstSightOrderAndColourBySetupFolder) {
  Sessions sessions;
  // Seven folders for six colours, so index 6 wraps to the colour of index 0. A folder that is not
  // listed takes the index after the last. The ids are out of alphabetical order to show that the
  // views follow arrival instead.
  sessions.config_dirs = {"/a", "/b", "/c", "/d", "/e", "/f", "/g"};
  session_entry(sessions, "zz").config_dir = "/c";       // order 1, third folder
  session_entry(sessions, "aa").config_dir = "/missing";  // order 2, 7 mod 6 = 1
  session_entry(sessions, "mm").config_dir = "/g";        // order 3, index 6
  const auto views = list_session_views(sessions);
  ASSERT_EQ(views.size(), 3u);
  EXPECT_EQ(views[0].session_id, "zz");
  EXPECT_EQ(views[0].appearance.color, "#9A86C6");
  EXPECT_EQ(views[1].session_id, "aa");
  EXPECT_EQ(views[1].appearance.color, "#5E9E96");
  EXPECT_EQ(views[2].appearance.color, "#D97757");
  EXPECT_EQ(views[0].appearance, start_appearance(2));

  // With no folder known, an unlisted one gets index 0 and so the first colour.
  Sessions empty_dirs;
  session_entry(empty_dirs, "x").config_dir = "/anything";
  EXPECT_EQ(list_session_views(empty_dirs)[0].appearance.color, "#D97757");
  EXPECT_TRUE(list_session_views(Sessions{}).empty());
}

TEST(ListSessionViews, ParanoidFlagReachesTheAskPanel) {
  Sessions sessions;
  session_entry(sessions, "s").asks = {make_ask(1, "Bash", "ls")};
  EXPECT_TRUE(list_session_views(sessions)[0].ask->allow_unseen);
  // The flag belongs to the whole store, not to a session, and is read when the views are built,
  // so it takes effect on the next list.
  sessions.paranoid = true;
  EXPECT_FALSE(list_session_views(sessions)[0].ask->allow_unseen);
}

TEST(ViewsChanged, ComparesDeeply) {
  Sessions sessions;
  Session& s = session_entry(sessions, "s");
  Ask ask = make_ask(1, "AskUserQuestion", "Q?");
  ask.questions = {Question{"Q?", "", {QuestionOption{"A", std::nullopt}}, false}};
  s.asks = {ask};
  s.subagents = {make_subagent(1)};
  const auto before = list_session_views(sessions);
  EXPECT_FALSE(views_changed(before, list_session_views(sessions)));

  // Changes a copy and compares its views with before, so one change cannot leak into the next
  // check. The callback gets session s and the whole store.
  auto touch = [&](auto change) {
    Sessions copy = sessions;
    change(copy.sessions.at("s"), copy);
    return views_changed(before, list_session_views(copy));
  };
  // The deepest value in a view: a comparison that stopped at the asks or their questions would
  // miss it.
  EXPECT_TRUE(touch([](Session& x, Sessions&) { x.asks[0].questions[0].options[0].description = "d"; }));
  EXPECT_TRUE(touch([](Session& x, Sessions&) { x.subagents[0].bubble = Line{"Read", false, false}; }));
  EXPECT_TRUE(touch([](Session& x, Sessions&) { x.lines_added = 1; }));
  // The place in config_dirs picks the look, so a session whose folder now stands second there
  // gets the second colour.
  EXPECT_TRUE(touch([](Session&, Sessions& all) { all.config_dirs = {"/x", ""}; all.sessions.at("s").config_dir = ""; }));
  EXPECT_TRUE(touch([](Session&, Sessions& all) { session_entry(all, "t"); }));
  // Clearing destroys the session that the first parameter refers to, so the callback must not use
  // it.
  EXPECT_TRUE(touch([](Session&, Sessions& all) { all.sessions.clear(); }));
  // Fields that are not drawn do not count.
  EXPECT_FALSE(touch([](Session& x, Sessions&) { x.last_event_ms = 99; x.transcript_read_wanted = true; }));
  EXPECT_FALSE(touch([](Session& x, Sessions&) { x.queued = Line{"later", false, false}; }));
  EXPECT_FALSE(touch([](Session& x, Sessions&) { x.subagents[0].usage_read_wanted = true; }));
}
