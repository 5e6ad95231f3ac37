/*
 * Exercises the rules that keep a session's asks and subagents in step with incoming hook events.
 * An open ask makes the session need the user and shows its line in the bubble; the state and line
 * from before return once the last ask is gone. Subagents come from task calls or recovered
 * records, receive an agent id by binding, response or merge, and leave once they are both stopped
 * and returned, or when a notification names them. Tests build sessions directly, apply calls in
 * the order events could come, and inspect the resulting state. A few use tens of thousands of
 * entries, because these functions run while the sessions are locked.
 */
#include "core/subagents.hpp"

#include <gtest/gtest.h>

#include "core/apply.hpp"

namespace pebbbblers {
namespace {

using Json = nlohmann::ordered_json;

// An absent agent makes this a request of the main agent, a present one that of a subagent. The
// default check has both of its flags off.
HookEvent request(std::string tool, Json input, std::optional<std::string> agent = std::nullopt,
                  AskCheck check = {}) {
  HookEvent e;
  e.kind = HookKind::PermissionRequest;
  e.tool_name = std::move(tool);
  e.tool_input = std::move(input);
  e.agent_id = std::move(agent);
  e.check = check;
  return e;
}

Json bash(std::string_view command) { return {{"command", command}}; }

// The given bubble text is what should come back after the last ask closes, so tests can recognise
// it.
Session working_session(std::string_view bubble) {
  Session s;
  s.id = "s1";
  s.state = SessionState::Working;
  s.bubble = Line{std::string(bubble), false, false};
  return s;
}

TEST(Asks, SecondAskQueuesBehindTheFirst) {
  Sessions sessions;
  Session& s = session_entry(sessions, "s1");
  // Assigns into the stored entry through the reference, so the later calls on sessions see this
  // state.
  s = working_session("Read a");
  s.order = 1;
  // The second check flag is what makes this ask allowable; the next request leaves it off and is
  // not.
  open_ask(s, 1, request("Bash", bash("make"), std::nullopt, {false, true}));
  open_ask(s, 2, request("Bash", bash("make install")));
  EXPECT_EQ(s.state, SessionState::NeedsYou);
  ASSERT_EQ(s.asks.size(), 2u);
  EXPECT_EQ(s.bubble, s.asks[0].line);
  // The first ask saves the working line. The second must not save again, or the first ask's own
  // line would be restored at the end.
  EXPECT_EQ(s.pre_ask, (Line{"Read a", false, false}));
  EXPECT_TRUE(s.asks[0].allowable);
  EXPECT_FALSE(s.asks[1].allowable);
  EXPECT_EQ(open_ask_ids(sessions), (std::set<std::uint64_t>{1, 2}));

  // Removing the shown ask moves ask 2 to the front and puts its line in the bubble, while the
  // session still needs the user.
  EXPECT_TRUE(remove_ask(sessions, 1));
  EXPECT_EQ(s.state, SessionState::NeedsYou);
  EXPECT_EQ(s.bubble, s.asks[0].line);
  EXPECT_EQ(s.asks[0].id, 2u);
  // Only the last removal brings back the working state and line and clears the saved one.
  EXPECT_TRUE(remove_ask(sessions, 2));
  EXPECT_EQ(s.state, SessionState::Working);
  EXPECT_EQ(s.bubble, (Line{"Read a", false, false}));
  EXPECT_FALSE(s.pre_ask);

  const Sessions unchanged = sessions;
  // An id nobody holds gives false, and the comparison of the whole collection shows that nothing
  // else moved.
  EXPECT_FALSE(remove_ask(sessions, 7));
  EXPECT_EQ(sessions, unchanged);
}

TEST(Asks, RemoveAskChangesOnlyTheFirstHolder) {
  Sessions sessions;
  Session& a = session_entry(sessions, "a");
  Session& b = session_entry(sessions, "b");
  open_ask(b, 5, request("Bash", bash("ls")));
  open_ask(a, 5, request("Bash", bash("ls")));  // cannot happen; the rule still picks one
  // Session b opened its ask first, yet a loses its own: the pick follows the order of the
  // sessions, not the order of opening.
  EXPECT_TRUE(remove_ask(sessions, 5));
  EXPECT_TRUE(a.asks.empty());
  EXPECT_EQ(b.asks.size(), 1u);
}

TEST(Asks, SettleToolAsksMatchesToolAndAgent) {
  Session s = working_session("x");
  open_ask(s, 1, request("Bash", bash("ls")));
  open_ask(s, 2, request("Bash", bash("ls"), "a1"));
  open_ask(s, 3, request("Edit", {{"file_path", "/f"}}));
  // Both parts have to match. Ask 1 goes; ask 2 is the same tool but belongs to a1, and ask 3 is
  // the main agent's but a different tool.
  settle_tool_asks(s, std::nullopt, "Bash");
  ASSERT_EQ(s.asks.size(), 2u);
  EXPECT_EQ(s.asks[0].id, 2u);
  EXPECT_EQ(s.needs_agent, "a1");  // the subagent's ask is shown now
  EXPECT_EQ(s.state, SessionState::NeedsYou);
  // Drops what is left without an agent, here ask 3, and keeps the subagent's ask.
  drop_main_asks(s);
  ASSERT_EQ(s.asks.size(), 1u);
  EXPECT_EQ(s.asks[0].id, 2u);
  // The session has no subagent entry for a1, yet its asks still go. As the list is then empty,
  // the earlier bubble returns.
  stop_subagent(s, "a1");
  EXPECT_TRUE(s.asks.empty());
  EXPECT_EQ(s.state, SessionState::Working);
  EXPECT_EQ(s.bubble->text, "x");
}

// A question is shown exactly as written, outer spaces included, while spoken text loses its
// markup tags and outer spaces and gets the "Say: " prefix. The first Bash row sets a check flag
// and the second sets none, and both expect the same line flags.
TEST(Asks, AskLines) {
  struct Case {
    const char* tool;
    const char* input;
    AskCheck check;
    Line expected;
  } cases[] = {
      {"AskUserQuestion", R"({"questions":[{"question":"  Which one? "}]})", {}, {"  Which one? ", false, false}},
      // The first question is found as a pointer finds it: an object's "0" member too.
      {"AskUserQuestion", R"({"questions":{"0":{"question":"Keyed?"}}})", {}, {"Keyed?", false, false}},
      {"mcp__pebblers__say", R"({"text":" <wave>Hello</wave> there "})", {}, {"Say: Hello there", false, false}},
      {"mcp__pebblers-overlay__say", R"({"text":"<bold><shake>Hi</shake></bold> <bounce>!</bounce>"})", {},
       {"Say: Hi !", false, false}},
      {"Bash", R"({"command":"ls -la"})", {true, false}, {"Bash ls -la", true, false}},
      {"Bash", R"({"command":"sudo ls"})", {}, {"Bash sudo ls", true, false}},
  };
  for (const Case& c : cases) {
    Session s = working_session("x");
    open_ask(s, 1, request(c.tool, Json::parse(c.input), std::nullopt, c.check));
    EXPECT_EQ(s.asks.at(0).line, c.expected) << c.tool << " " << c.input;
  }
  // Without usable text the call's own detail stands.
  Line blank_say = ask_line("mcp__pebblers__say", Json::parse(R"({"text":"   "})"), "/");
  // Searching backwards from position 0 tests only the start of the text, so npos means the prefix
  // is absent.
  EXPECT_EQ(blank_say.text.rfind("Say: ", 0), std::string::npos);
  Line no_question = ask_line("AskUserQuestion", Json::parse(R"({"questions":[{"question":3}]})"), "/");
  EXPECT_FALSE(no_question.text.empty());
  // A null input must be handled like one without questions and still give a line.
  EXPECT_EQ(ask_line("AskUserQuestion", Json(nullptr), "/").speech, false);
}

// The result is all or nothing: one unusable question empties the whole list, so a caller never
// gets a part of what was asked.
TEST(Asks, Questions) {
  auto q = [](const char* input) { return ask_questions("AskUserQuestion", Json::parse(input)); };
  auto full = q(R"({"questions":[{"question":"A?","header":"H","multiSelect":true,
      "options":[{"label":"x","description":" d "},{"label":3,"description":""},7]}]})");
  ASSERT_EQ(full.size(), 1u);
  EXPECT_EQ(full[0].question, "A?");
  EXPECT_EQ(full[0].header, "H");
  EXPECT_TRUE(full[0].multi_select);
  ASSERT_EQ(full[0].options.size(), 3u);
  EXPECT_EQ(full[0].options[0], (QuestionOption{"x", " d "}));
  // A label of the wrong type becomes empty and an empty description counts as absent. Even the
  // bare 7 keeps its place, so positions still match the input.
  EXPECT_EQ(full[0].options[1], (QuestionOption{"", std::nullopt}));
  EXPECT_EQ(full[0].options[2], (QuestionOption{"", std::nullopt}));

  // None at all: a question without options, a repeated text, a non-object.
  EXPECT_TRUE(q(R"({"questions":[{"question":"A?","options":[{"label":"x"}]},{"question":"B?"}]})").empty());
  EXPECT_TRUE(q(R"({"questions":[{"question":"A?","options":[{"label":"x"}]},
                                 {"question":"A?","options":[{"label":"y"}]}]})").empty());
  EXPECT_TRUE(q(R"({"questions":[{"question":"A?","options":[{"label":"x"}]},5]})").empty());
  EXPECT_TRUE(q(R"({"questions":{}})").empty());
  // The tool name decides first: the same kind of input under another tool gives no questions.
  EXPECT_TRUE(ask_questions("Bash", Json::parse(R"({"questions":[{"question":"A?","options":[{}]}]})")).empty());

  // The line still shows the first question.
  Session s = working_session("x");
  open_ask(s, 1, request("AskUserQuestion", Json::parse(R"({"questions":[
      {"question":"First?","options":[{"label":"x"}]},{"question":"Second?","options":[]}]})")));
  // The second question has no options, so no question is kept, but the line is worked out
  // separately and still shows the first.
  EXPECT_TRUE(s.asks[0].questions.empty());
  EXPECT_EQ(s.asks[0].line.text, "First?");
}

// One request of 20,000 questions fits under the line limit; comparing every
// pair of them under the sessions lock took most of a second.
TEST(Asks, ManyQuestionsFindARepeatAtTheEnd) {
  Json questions = Json::array();
  for (int i = 0; i < 20'000; ++i) {
    questions.push_back({{"question", "Q" + std::to_string(i) + "?"}, {"options", Json::array({{{"label", "x"}}})}});
  }
  Json input = {{"questions", questions}};
  EXPECT_EQ(ask_questions("AskUserQuestion", input).size(), 20'000u);
  // Repeats the eighth question at the far end of the list. The different label does not help, as
  // only the question text has to be unique.
  input["questions"].push_back({{"question", "Q7?"}, {"options", Json::array({{{"label", "y"}}})}});
  EXPECT_TRUE(ask_questions("AskUserQuestion", input).empty());
}

// A missing, empty or "inherit" input in any letter case falls back to the session's model. A
// named model is judged alone, so "gpt-5" gives Sonnet even in a Haiku session, and Sonnet is also
// the answer when neither value names a family.
TEST(Subagents, FamilyAndTaskText) {
  using M = std::optional<std::string>;
  struct Case {
    M input;
    M session;
    ModelFamily expected;
  } cases[] = {
      {"inherit", "claude-haiku-4-5", ModelFamily::Haiku},
      {"INHERIT", "claude-opus-4-1", ModelFamily::Opus},
      {"", "claude-opus-4-1", ModelFamily::Opus},
      {std::nullopt, std::nullopt, ModelFamily::Sonnet},
      {"inherit", std::nullopt, ModelFamily::Sonnet},
      {"opus", "claude-haiku-4-5", ModelFamily::Opus},
      {"gpt-5", "claude-haiku-4-5", ModelFamily::Sonnet},  // names no family: no fallback
      {std::nullopt, "gpt-5", ModelFamily::Sonnet},
  };
  for (const Case& c : cases)
    EXPECT_EQ(subagent_family(c.input, c.session), c.expected)
        << c.input.value_or("-") << " / " << c.session.value_or("-");

  // U+3000 is a wide space, so trimming covers Unicode blanks as well, and a text with nothing
  // left gives no value.
  EXPECT_FALSE(task_text(" \t\u3000 "));
  EXPECT_EQ(task_text("  Fix it\n"), "Fix it");
  auto long_text = task_text(std::string(60, 'a'));
  ASSERT_TRUE(long_text);
  // A long text is cut to 48 characters in total: 47 of its own and the ellipsis.
  EXPECT_EQ(*long_text, std::string(47, 'a') + "\u2026");
}

TEST(Subagents, TaskCallsAndResponses) {
  Session s = working_session("x");
  add_task_subagent(s, "t1", "Explore", ModelFamily::Haiku, "find", 10);
  // The same call id a second time is ignored: the first type stays and no entry is added.
  add_task_subagent(s, "t1", "Plan", ModelFamily::Opus, "again", 11);
  ASSERT_EQ(s.subagents.size(), 1u);
  EXPECT_EQ(s.subagents[0].subagent_type, "Explore");
  add_task_subagent(s, "t2", "Plan", ModelFamily::Opus, std::nullopt, 12);
  // Puts a1 on the wrong entry on purpose, so that the response has something to take it away
  // from.
  s.subagents[1].agent_id = "a1";

  // The response's agent id moves to the subagent of that call.
  apply_task_response(s, "t1", Json::parse(R"({"agentId":"a1","resolvedModel":"mystery","isAsync":true})"));
  EXPECT_EQ(s.subagents[0].agent_id, "a1");
  // An agent id has one holder at a time, so t2 loses it when t1 receives it.
  EXPECT_FALSE(s.subagents[1].agent_id);
  // The resolved model replaces the family given at the call, and a name without a known family
  // counts as Sonnet, so Haiku is gone.
  EXPECT_EQ(s.subagents[0].family, ModelFamily::Sonnet);
  EXPECT_TRUE(s.subagents[0].call_returned);
  EXPECT_TRUE(s.subagents[0].is_async);

  // A response that is not an object: returned, not async.
  apply_task_response(s, "t2", Json("text"));
  EXPECT_TRUE(s.subagents[1].call_returned);
  EXPECT_FALSE(s.subagents[1].is_async);

  // A done subagent goes when its call returns, unless the response says async.
  s.subagents[1].done = true;
  // Sets up a stop that came before the call returned.
  s.subagents[1].call_returned = false;
  // Only a real boolean true means async. The text "yes" does not, so the finished subagent is
  // removed.
  apply_task_response(s, "t2", Json::parse(R"({"isAsync":"yes"})"));
  ASSERT_EQ(s.subagents.size(), 1u);
  s.subagents[0].done = true;
  // An async call returns while the agent may still be at work, so even a done entry is kept here;
  // the same response with false removes it.
  apply_task_response(s, "t1", Json::parse(R"({"isAsync":true})"));
  EXPECT_EQ(s.subagents.size(), 1u);
  apply_task_response(s, "t1", Json::parse(R"({"isAsync":false})"));
  EXPECT_TRUE(s.subagents.empty());

  const Session before = s;
  // A response for an unknown call changes nothing and does not create a subagent.
  apply_task_response(s, "nope", Json::object());
  EXPECT_EQ(s, before);
}

TEST(Subagents, BindStopAndSettle) {
  Session s = working_session("x");
  add_task_subagent(s, "t1", "Explore", ModelFamily::Sonnet, std::nullopt, 1);
  add_task_subagent(s, "t2", "Explore", ModelFamily::Sonnet, std::nullopt, 2);
  add_task_subagent(s, "t3", "Plan", ModelFamily::Sonnet, std::nullopt, 3);
  // Binding takes the first subagent of that type without an agent id, so a1 and a2 go to t1 and
  // t2 in launch order.
  bind_agent_id(s, "a1", "Explore");
  bind_agent_id(s, "a1", "Explore");  // already bound: nothing
  bind_agent_id(s, "a2", "Explore");
  bind_agent_id(s, "a9", "Review");   // no such type: never creates one
  EXPECT_EQ(s.subagents[0].agent_id, "a1");
  EXPECT_EQ(s.subagents[1].agent_id, "a2");
  EXPECT_FALSE(s.subagents[2].agent_id);
  EXPECT_EQ(s.subagents.size(), 3u);

  // Returned synchronous subagents go on their stop; others are kept done.
  s.subagents[0].call_returned = true;
  s.subagents[0].is_async = false;
  s.subagents[0].bubble = Line{"Read a", false, false};
  stop_subagent(s, "a1");
  // a1 had returned and was not async, so it is erased and the others move up: index 0 is now a2,
  // whose call is still open.
  ASSERT_EQ(s.subagents.size(), 2u);
  stop_subagent(s, "a2");
  EXPECT_TRUE(s.subagents[0].done);
  EXPECT_FALSE(s.subagents[0].bubble);

  // Settling against a task list.
  Session t = working_session("x");
  for (const char* id : {"b1", "b2", "b3"}) {
    add_task_subagent(t, std::string("t") + id, "general-purpose", ModelFamily::Sonnet, std::nullopt, 1);
    t.subagents.back().agent_id = id;
    t.subagents.back().call_returned = true;
  }
  t.subagents[2].call_returned = false;
  std::vector<BackgroundTask> tasks = {{"b1", "subagent", "running"}, {"b2", "shell", "running"}};
  // Only subagent tasks can be unknown here; the shell task is passed over whatever its id.
  EXPECT_FALSE(has_unknown_subagent_task(t, tasks));
  // Marks as done each returned subagent that no subagent task in the list names. b1 is named and
  // goes on.
  settle_background_subagents(t, tasks);
  EXPECT_FALSE(t.subagents[0].done);
  EXPECT_TRUE(t.subagents[1].done);   // named only by a non-subagent task
  EXPECT_FALSE(t.subagents[2].done);  // its call has not returned
  // An empty list names nobody, so b1 is finished too, its call having returned.
  settle_background_subagents(t, {});
  EXPECT_TRUE(t.subagents[0].done);

  EXPECT_TRUE(has_unknown_subagent_task(t, {{"zz", "subagent", ""}}));
  EXPECT_FALSE(has_unknown_subagent_task(t, {}));
  // A subagent task with an empty id still counts as unknown; it is not skipped as blank.
  EXPECT_TRUE(has_unknown_subagent_task(Session{}, {{"", "subagent", ""}}));
}

// A Stop listing tens of thousands of tasks against as many subagents: every
// pair took seconds under the sessions lock.
TEST(Subagents, StopWithManyTasksAndSubagents) {
  // Makes 30,000 subagents and 45,000 tasks: a shell task for each index, and a subagent task for
  // the even ones.
  constexpr int kCount = 30'000;
  Session s = working_session("Read a");
  std::vector<BackgroundTask> tasks;
  for (int i = 0; i < kCount; ++i) {
    Subagent sub;
    sub.tool_use_id = "toolu_" + std::to_string(i);
    sub.agent_id = "a" + std::to_string(i);
    sub.call_returned = true;
    sub.is_async = true;
    s.subagents.push_back(std::move(sub));
    // Every other agent still runs; the list also names agents nobody knows.
    if (i % 2 == 0) tasks.push_back({"a" + std::to_string(i), "subagent", "running"});
    tasks.push_back({"x" + std::to_string(i), "shell", "running"});
  }
  EXPECT_FALSE(has_unknown_subagent_task(s, tasks));
  settle_background_subagents(s, tasks);
  int done = 0;
  for (const Subagent& sub : s.subagents) done += sub.done ? 1 : 0;
  // The 15,000 odd subagents are named by no task and become done; the even ones stay open.
  EXPECT_EQ(done, kCount / 2);
  EXPECT_FALSE(s.subagents[0].done);
  EXPECT_TRUE(s.subagents[1].done);
  tasks.push_back({"a-new", "subagent", "running"});
  EXPECT_TRUE(has_unknown_subagent_task(s, tasks));
}

TEST(Subagents, Merge) {
  Session s = working_session("x");
  RecoveredSubagent rec;
  rec.agent_id = "a1";
  rec.tool_use_id = "t1";
  rec.subagent_type = "Explore";
  rec.task = "look";
  rec.launched_at_ms = 77;
  rec.is_async = false;
  rec.family = ModelFamily::Opus;
  // A recovered subagent was launched earlier, so its call counts as returned and a reading of its
  // usage is requested.
  merge_subagent(s, rec);
  ASSERT_EQ(s.subagents.size(), 1u);
  const Subagent& added = s.subagents[0];
  EXPECT_EQ(added.agent_id, "a1");
  EXPECT_EQ(added.tool_use_id, "t1");
  EXPECT_EQ(added.family, ModelFamily::Opus);
  EXPECT_TRUE(added.call_returned);
  EXPECT_TRUE(added.usage_read_wanted);
  EXPECT_FALSE(added.is_async);
  EXPECT_EQ(added.launched_at_ms, 77u);

  // Same agent id or same tool use id: nothing.
  RecoveredSubagent again = rec;
  again.tool_use_id = "t9";
  // Either id is enough to recognise an entry: this one shares only the agent id, and the next
  // only the call id.
  merge_subagent(s, again);
  again.agent_id = "a2";
  again.tool_use_id = "t1";
  merge_subagent(s, again);
  EXPECT_EQ(s.subagents.size(), 1u);

  // One known only by its agent id is completed.
  Session u = working_session("x");
  RecoveredSubagent announced;
  announced.agent_id = "a5";
  announced.subagent_type = "general-purpose";
  announced.is_async = true;
  merge_subagent(u, announced);
  // Here the known entry has no call id yet, so the record fills it in instead of being dropped:
  // call id, task, family and the async flag are taken over.
  merge_subagent(u, RecoveredSubagent{std::nullopt, "a5", "t5", "Plan", "task", 3, false, ModelFamily::Haiku});
  ASSERT_EQ(u.subagents.size(), 1u);
  EXPECT_EQ(u.subagents[0].tool_use_id, "t5");
  EXPECT_EQ(u.subagents[0].task, "task");
  EXPECT_EQ(u.subagents[0].family, ModelFamily::Haiku);
  EXPECT_FALSE(u.subagents[0].is_async);
  EXPECT_EQ(u.subagents[0].subagent_type, "general-purpose");  // not taken over
}

// The tag has to open the prompt, with only blanks before it, U+00A0 included; otherwise there is
// no notification at all. An empty TaskNotification is something else: a notification without a
// usable id. Only the first task-id element counts, so a blank one is not made up for by "a2"
// after it, and an element that is never closed gives nothing.
TEST(Subagents, TaskNotifications) {
  struct Case {
    const char* prompt;
    std::optional<TaskNotification> expected;
  } cases[] = {
      {"<task-notification><task-id> a1 </task-id><tool-use-id>t1</tool-use-id></task-notification>",
       TaskNotification{"a1", "t1"}},
      {" \n\u00a0<task-notification><tool-use-id>t1</tool-use-id>", TaskNotification{std::nullopt, "t1"}},
      {"<task-notification><task-id>  </task-id><task-id>a2</task-id>", TaskNotification{}},
      {"<task-notification></task-id>x<task-id>a1", TaskNotification{}},
      {"please read <task-notification><task-id>a1</task-id>", std::nullopt},
      {"<task-notificatio>", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_task_notification(c.prompt), c.expected) << c.prompt;

  Session s = working_session("x");
  add_task_subagent(s, "t1", "general-purpose", ModelFamily::Sonnet, std::nullopt, 1);
  add_task_subagent(s, "t2", "general-purpose", ModelFamily::Sonnet, std::nullopt, 1);
  s.subagents[1].agent_id = "a2";
  EXPECT_FALSE(remove_notified_subagent(s, TaskNotification{"zz", "zz"}));
  // The first subagent has no agent id either, but two absent ids must not count as a match.
  EXPECT_FALSE(remove_notified_subagent(s, TaskNotification{}));
  // The two ids name different subagents. The agent id decides, so t2 goes and t1 stays.
  EXPECT_TRUE(remove_notified_subagent(s, TaskNotification{"a2", "t1"}));  // agent id first
  ASSERT_EQ(s.subagents.size(), 1u);
  EXPECT_EQ(s.subagents[0].tool_use_id, "t1");
  // No subagent has the agent id "zz", so the call id is used instead.
  EXPECT_TRUE(remove_notified_subagent(s, TaskNotification{"zz", "t1"}));
  EXPECT_TRUE(s.subagents.empty());
}

}  // namespace
}  // namespace pebbbblers
