/*
 * Feeds hook events through apply_event and checks both the stored session and the view built from
 * it. Replay keeps one Sessions value and a clock, so each test is a sequence in which earlier
 * events set up the later ones. The boolean that comes back tells whether something drawn changed,
 * and it is false for some events that still alter stored fields. The tests cover turns, asks,
 * subagents, speech holds, notices, leaving and process ids.
 */
#include "core/apply.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/bubbles.hpp"
#include "core/subagents.hpp"
#include "core/views.hpp"

namespace pebbbblers {
namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kSid = "9a701d8e-1b0b-4d16-8a7a-bb11b47508b8";
constexpr const char* kTranscript =
    "/home/u/.claude/projects/-home-u/9a701d8e-1b0b-4d16-8a7a-bb11b47508b8.jsonl";
// Base of the test clock in milliseconds. It is large enough that a test can step the clock back
// by 100'000 without going below zero.
constexpr std::uint64_t kStart = 1'766'300'000'000;

// Feeds events the way the hook client forwards them: the shapes of a real
// Claude Code session.
struct Replay {
  Sessions sessions;
  // Time of the latest event. After a send, r.now equals the received_at_ms that event carried,
  // which is what the time checks compare with.
  std::uint64_t now = kStart;
  std::string config_dir = "/home/u/.claude";
  std::map<std::string, std::string> term_env;

  Envelope envelope(Json event) const {
    Envelope e;
    e.config_dir = config_dir;
    // With no CLAUDE_PID in term_env, session_pid takes 4242 from this list.
    e.pids = {{4242, "claude"}, {100, "bash"}};
    e.term_env = term_env;
    e.received_at_ms = now;
    e.event = std::move(event);
    return e;
  }
  // One event `after_ms` after the last one; `extra` keys go on the event.
  bool send(std::string_view name, Json extra = Json::object(), std::uint64_t after_ms = 1000) {
    // The clock moves before the envelope is built. An after_ms of 0 therefore gives two events
    // the same time.
    now += after_ms;
    Json event = {{"session_id", kSid}, {"transcript_path", kTranscript}, {"cwd", "/home/u"},
                  {"hook_event_name", name}};
    // Extra keys are assigned by name, so one that matches a common key such as cwd replaces it.
    for (auto& [key, value] : extra.items()) event[key] = value;
    return apply_event(sessions, envelope(std::move(event)));
  }
  bool has() const { return sessions.sessions.count(kSid) != 0; }
  // at() throws for an unknown session, so tests that expect none must ask has() or look at the
  // map instead.
  Session& s() { return sessions.sessions.at(kSid); }
  SessionView view() const {
    auto views = list_session_views(sessions);
    // ASSERT_EQ cannot be used in a function that returns a value. The check is recorded as a
    // failure and an empty view is returned, so front() is not called on an empty list.
    EXPECT_EQ(views.size(), 1u);
    return views.empty() ? SessionView{} : views.front();
  }
};

Json bash(std::string_view command) { return {{"command", command}, {"description", "x"}}; }

// Walks one session from start to leaving and back. Saved lines and times are compared across
// events, so the sends cannot be reordered.
TEST(ApplyEvent, ReplayOfOneTurnWithAPermissionRequest) {
  Replay r;
  EXPECT_TRUE(r.send("SessionStart", {{"source", "startup"}, {"model", "claude-opus-4-1"}}));
  ASSERT_TRUE(r.has());
  EXPECT_EQ(r.s().state, SessionState::Idle);
  // The order counter starts at 0 and is raised before use, so the first session gets 1.
  EXPECT_EQ(r.s().order, 1u);
  EXPECT_EQ(r.s().model, "claude-opus-4-1");
  EXPECT_EQ(r.s().claude_pid, 4242u);
  EXPECT_EQ(r.s().transcript_path, kTranscript);
  EXPECT_TRUE(r.s().transcript_read_wanted);
  EXPECT_EQ(r.sessions.config_dirs, std::vector<std::string>{"/home/u/.claude"});
  EXPECT_EQ(r.view().family, ModelFamily::Opus);
  // The project name is the last part of the cwd "/home/u".
  EXPECT_EQ(r.view().project, "u");

  EXPECT_TRUE(r.send("UserPromptSubmit", {{"prompt", "clean the build"}}));
  EXPECT_EQ(r.view().state, SessionState::Working);
  EXPECT_FALSE(r.view().bubble);

  EXPECT_TRUE(r.send("PreToolUse", {{"tool_name", "Bash"}, {"tool_input", bash("rm -rf build")},
                                    {"tool_use_id", "toolu_01"}}));
  // A copy, because later events replace the session's bubble and this line is compared with
  // pre_ask and with the restored bubble.
  const Line rm_line = *r.s().bubble;
  EXPECT_TRUE(rm_line.danger);
  EXPECT_EQ(r.view().bubble, rm_line.text);
  EXPECT_TRUE(r.view().bubble_danger);
  EXPECT_EQ(r.view().noticed_at_ms, r.now);
  const std::uint64_t first_notice = r.now;

  EXPECT_TRUE(r.send("PermissionRequest",
                     {{"tool_name", "Bash"},
                      {"tool_input", bash("rm -rf build")},
                      {"pebblers_check", {{"danger", true}, {"allowable", true}}}}));
  // The counter is raised first and then used, so the first ask has id 1 and next_ask_id holds the
  // last id given out.
  EXPECT_EQ(r.sessions.next_ask_id, 1u);
  EXPECT_EQ(open_ask_ids(r.sessions), std::set<std::uint64_t>{1});
  SessionView v = r.view();
  EXPECT_EQ(v.state, SessionState::NeedsYou);
  ASSERT_TRUE(v.ask);
  EXPECT_EQ(v.ask->id, 1u);
  EXPECT_EQ(v.ask->tool, "Bash");
  EXPECT_TRUE(v.ask->danger);
  EXPECT_TRUE(v.ask->allowable);
  EXPECT_TRUE(v.ask->allow_unseen);
  EXPECT_FALSE(v.ask->from_subagent);
  EXPECT_EQ(v.more_asks, 0u);
  // The ask takes over the bubble, so the line it covers is kept in pre_ask until the ask is
  // settled.
  EXPECT_EQ(r.s().pre_ask, rm_line);
  // The line was noticed at kStart + 3000 and the ask came at kStart + 4000. One second is too
  // short for a new notice, even though the state changed.
  EXPECT_EQ(v.noticed_at_ms, first_notice);  // inside the 15 s window

  // The tool's return shows that the request was answered, so the ask goes, pre_ask is put back
  // and then cleared.
  EXPECT_TRUE(r.send("PostToolUse", {{"tool_name", "Bash"}, {"tool_input", bash("rm -rf build")},
                                     {"tool_response", {{"stdout", ""}}}, {"tool_use_id", "toolu_01"}}));
  v = r.view();
  EXPECT_EQ(v.state, SessionState::Working);
  EXPECT_FALSE(v.ask);
  EXPECT_EQ(v.bubble, rm_line.text);  // the line from before the ask
  EXPECT_FALSE(r.s().pre_ask);
  EXPECT_TRUE(open_ask_ids(r.sessions).empty());

  // The 20-second step puts this Stop 22 seconds after the last notice, past the window, so the
  // turn's end counts as a new one.
  EXPECT_TRUE(r.send("Stop", {{"stop_hook_active", false}, {"background_tasks", Json::array()}},
                     20'000));
  v = r.view();
  EXPECT_EQ(v.state, SessionState::Done);
  EXPECT_EQ(v.done_at_ms, r.now);
  EXPECT_FALSE(v.bubble);  // a tool line does not outlive the turn
  EXPECT_EQ(v.noticed_at_ms, r.now);

  EXPECT_TRUE(r.send("SessionEnd", {{"reason", "other"}}));
  // An ended session is not erased at once. It stays as Leaving, with its start time and a mark
  // that it may be forgotten afterwards.
  EXPECT_EQ(r.s().state, SessionState::Leaving);
  EXPECT_TRUE(r.s().forget_after_leaving);
  EXPECT_EQ(r.s().leaving_since_ms, r.now);
  EXPECT_FALSE(r.s().done_at_ms);

  // Still leaving: a new start of the same session brings it back.
  EXPECT_TRUE(r.send("SessionStart", {{"source", "resume"}}));
  EXPECT_EQ(r.s().state, SessionState::Idle);
  EXPECT_FALSE(r.s().leaving_since_ms);
  EXPECT_FALSE(r.s().forget_after_leaving);
}

// Follows one subagent from the Task call, through its start, own tool calls, ask and stop, to the
// return of the call.
TEST(ApplyEvent, ReplayOfASynchronousTaskSubagent) {
  Replay r;
  r.send("SessionStart", {{"source", "startup"}, {"model", "claude-haiku-4-5"}});
  r.send("UserPromptSubmit", {{"prompt", "look around"}});
  EXPECT_TRUE(r.send("PreToolUse",
                     {{"tool_name", "Task"},
                      {"tool_input", {{"description", "  Find the config files  "},
                                      {"prompt", "..."},
                                      {"subagent_type", "Explore"},
                                      {"model", "inherit"}}},
                      {"tool_use_id", "toolu_task"}}));
  ASSERT_EQ(r.s().subagents.size(), 1u);
  Subagent sub = r.s().subagents[0];
  EXPECT_EQ(sub.tool_use_id, "toolu_task");
  EXPECT_EQ(sub.subagent_type, "Explore");
  // The model "inherit" takes the family of the session's own model, here Haiku from SessionStart.
  EXPECT_EQ(sub.family, ModelFamily::Haiku);
  EXPECT_EQ(sub.task, "Find the config files");
  EXPECT_EQ(sub.launched_at_ms, r.now);
  EXPECT_FALSE(sub.agent_id);
  EXPECT_FALSE(sub.call_returned);
  // Already true at launch, before a response can tell how the call was run. The completed
  // response at the end still removes the entry.
  EXPECT_TRUE(sub.is_async);
  const std::string main_line = *r.view().bubble;

  EXPECT_TRUE(r.send("SubagentStart", {{"agent_id", "a1"}, {"agent_type", "Explore"}}));
  // The start event fills in the id on the entry made by the Task call. Later events of the
  // subagent are matched by this id.
  EXPECT_EQ(r.s().subagents[0].agent_id, "a1");

  // The subagent's own calls show on its own bubble; the session keeps its line.
  const auto noticed = r.s().noticed_at_ms;
  // Cleared by hand so that the check after the next event shows whether that event set the mark
  // again.
  r.s().transcript_read_wanted = false;
  // Sent 20 seconds later, outside the notice window, so an unchanged noticed_at_ms comes from the
  // subagent path and not from the window.
  EXPECT_TRUE(r.send("PreToolUse", {{"tool_name", "Read"},
                                    {"tool_input", {{"file_path", "/home/u/.config/x.toml"}}},
                                    {"tool_use_id", "toolu_s1"},
                                    {"agent_id", "a1"},
                                    {"agent_type", "Explore"}},
                     20'000));
  EXPECT_TRUE(r.s().subagents[0].bubble);
  EXPECT_TRUE(r.s().subagents[0].usage_read_wanted);
  EXPECT_EQ(r.view().subagents.at(0).bubble, r.s().subagents[0].bubble->text);
  EXPECT_EQ(r.view().bubble, main_line);
  EXPECT_EQ(r.s().noticed_at_ms, noticed);        // no notice rule on this path
  EXPECT_FALSE(r.s().transcript_read_wanted);     // nor the transcript mark
  // The session still counts as active: a subagent's event moves last_event_ms although the main
  // line and notice time stay.
  EXPECT_EQ(r.s().last_event_ms, r.now);

  // A say call of a subagent shows nothing.
  const auto before_say = r.s();
  EXPECT_FALSE(r.send("PreToolUse", {{"tool_name", "mcp__pebblers__say"},
                                     {"tool_input", {{"text", "hi"}}},
                                     {"agent_id", "a1"}}));
  EXPECT_EQ(r.s().subagents[0].bubble, before_say.subagents[0].bubble);

  // The subagent asks; its own PostToolUse settles it.
  EXPECT_TRUE(r.send("PermissionRequest", {{"tool_name", "Bash"},
                                           {"tool_input", bash("ls -la")},
                                           {"agent_id", "a1"},
                                           {"agent_type", "Explore"}}));
  ASSERT_TRUE(r.view().ask);
  EXPECT_TRUE(r.view().ask->from_subagent);
  // needs_agent names who is waiting. The ask is settled by an event from that same agent, which
  // is why the next send carries a1.
  EXPECT_EQ(r.s().needs_agent, "a1");
  EXPECT_TRUE(r.send("PostToolUse", {{"tool_name", "Bash"}, {"agent_id", "a1"},
                                     {"tool_response", Json::object()}}));
  EXPECT_EQ(r.view().state, SessionState::Working);
  EXPECT_EQ(r.view().bubble, main_line);
  EXPECT_FALSE(r.s().needs_agent);

  // Stopped before its call returned: kept, done; the call's return removes it.
  EXPECT_TRUE(r.send("SubagentStop", {{"agent_id", "a1"}}));
  ASSERT_EQ(r.s().subagents.size(), 1u);
  EXPECT_TRUE(r.s().subagents[0].done);
  EXPECT_FALSE(r.s().subagents[0].bubble);
  EXPECT_TRUE(r.send("PostToolUse", {{"tool_name", "Task"},
                                     {"tool_use_id", "toolu_task"},
                                     {"tool_response", {{"status", "completed"}, {"agentId", "a1"}}}}));
  EXPECT_TRUE(r.s().subagents.empty());
  EXPECT_TRUE(r.view().subagents.empty());

  EXPECT_TRUE(r.send("Stop", {{"background_tasks", Json::array()}}));
  EXPECT_EQ(r.view().state, SessionState::Done);
}

// A background call returns while its subagent is still running, so neither that return nor the
// subagent's stop removes the entry. The task notification does.
TEST(ApplyEvent, ReplayOfABackgroundSubagent) {
  Replay r;
  r.send("UserPromptSubmit", {{"prompt", "run the tests in the background"}});
  r.send("PreToolUse", {{"tool_name", "Agent"},
                        {"tool_input", {{"description", "Run tests"}, {"subagent_type", "general-purpose"},
                                        {"run_in_background", true}}},
                        {"tool_use_id", "toolu_bg"}});
  r.send("SubagentStart", {{"agent_id", "a7"}, {"agent_type", "general-purpose"}});
  // An async response marks the call as returned but keeps the entry, and the resolved model sets
  // its family to Opus.
  r.send("PostToolUse", {{"tool_name", "Agent"},
                         {"tool_use_id", "toolu_bg"},
                         {"tool_response", {{"isAsync", true}, {"agentId", "a7"},
                                            {"resolvedModel", "claude-opus-4-1"}}}});
  ASSERT_EQ(r.s().subagents.size(), 1u);
  EXPECT_TRUE(r.s().subagents[0].call_returned);
  EXPECT_TRUE(r.s().subagents[0].is_async);
  EXPECT_EQ(r.s().subagents[0].family, ModelFamily::Opus);

  // The turn ends while it runs: the session waits on it.
  EXPECT_TRUE(r.send("Stop", {{"background_tasks",
                               Json::array({{{"id", "a7"}, {"type", "subagent"}, {"status", "running"}}})}}));
  // Stop would normally give Done. A task still running keeps the session Working, and
  // count_unknown stays false because a7 is a subagent the session knows.
  EXPECT_EQ(r.s().state, SessionState::Working);
  EXPECT_TRUE(r.s().waiting_on_subagents);
  EXPECT_FALSE(r.s().count_unknown);
  // The picker depends on the session id and the event time, so the test can compute the same
  // value.
  EXPECT_EQ(r.s().waiting_picker, start_picker(kSid, r.now));
  EXPECT_FALSE(r.s().subagents[0].done);
  SessionView v = r.view();
  ASSERT_TRUE(v.bubble);
  EXPECT_TRUE(v.bubble_speech);  // a canned waiting line
  const std::string waiting_line = *v.bubble;

  // Waiting lines win over the compacting marker.
  EXPECT_FALSE(r.send("PreCompact", {{"trigger", "auto"}}));
  // The marker is stored even though the view goes on showing the waiting line. Nothing drawn
  // changes, which is why the send returned false.
  EXPECT_TRUE(is_compacting_marker(*r.s().bubble));
  EXPECT_EQ(r.view().bubble, waiting_line);

  EXPECT_TRUE(r.send("SubagentStop", {{"agent_id", "a7"}}));
  ASSERT_EQ(r.s().subagents.size(), 1u);  // kept until its notification
  EXPECT_TRUE(r.s().subagents[0].done);

  // This arrives as a prompt but is read as a notification: it removes the entry for a7 and leaves
  // the turn and its waiting mark alone.
  EXPECT_TRUE(r.send("UserPromptSubmit",
                     {{"prompt", "<task-notification>\n<task-id>a7</task-id>\n<status>completed</status>\n"
                                 "</task-notification>"}}));
  EXPECT_TRUE(r.s().subagents.empty());
  EXPECT_EQ(r.s().state, SessionState::Working);
  EXPECT_TRUE(r.s().waiting_on_subagents);  // only a real prompt starts a turn

  // With no subagent left and no background tasks listed, the turn can end and the waiting mark is
  // cleared.
  EXPECT_TRUE(r.send("Stop"));
  EXPECT_EQ(r.s().state, SessionState::Done);
  EXPECT_FALSE(r.s().waiting_on_subagents);
}

TEST(ApplyEvent, StopWaitsOnAnUnknownSubagentTask) {
  Replay r;
  r.send("UserPromptSubmit", {{"prompt", "go"}});
  r.send("PermissionRequest", {{"tool_name", "Bash"}, {"tool_input", bash("make")}});
  r.send("PermissionRequest", {{"tool_name", "Bash"}, {"tool_input", bash("make")}, {"agent_id", "a2"}});
  // The task is given as an array of id, type and status instead of an object. Its id "zz" matches
  // no subagent of the session, so the session waits with count_unknown set.
  r.send("Stop", {{"background_tasks", Json::array({Json::array({"zz", "subagent", "running"})})}});
  // The main agent's ask went, the subagent's stays shown.
  ASSERT_EQ(r.s().asks.size(), 1u);
  EXPECT_EQ(r.s().asks[0].from_agent, "a2");
  // An open ask outranks waiting: the session shows NeedsYou while waiting_on_subagents is already
  // true underneath.
  EXPECT_EQ(r.s().state, SessionState::NeedsYou);
  EXPECT_TRUE(r.s().waiting_on_subagents);
  EXPECT_TRUE(r.s().count_unknown);
  EXPECT_EQ(r.s().needs_agent, "a2");
}

TEST(ApplyEvent, AskUserQuestionAndItsAnswer) {
  Replay r;
  r.send("UserPromptSubmit", {{"prompt", "pick one"}});
  r.send("PreToolUse", {{"tool_name", "Read"}, {"tool_input", {{"file_path", "/home/u/a.txt"}}}});
  const Line before = *r.s().bubble;
  // Two questions, so the test can tell what comes from the first alone. One option's description
  // is just spaces.
  Json input = Json::parse(R"({"questions":[
    {"question":"Which database?","header":"DB","multiSelect":false,
     "options":[{"label":"Postgres","description":"the usual"},{"label":"SQLite","description":"  "}]},
    {"question":"Which port?","header":"Port","options":[{"label":"5432"}],"multiSelect":true}]})");
  // The check arrives as an array here and as an object in the first replay. Neither form stops
  // the ask from being made.
  EXPECT_TRUE(r.send("PermissionRequest", {{"tool_name", "AskUserQuestion"}, {"tool_input", input},
                                           {"pebblers_check", Json::array({false, true})}}));
  SessionView v = r.view();
  ASSERT_TRUE(v.ask);
  // The first question supplies the text of the ask and the bubble, while both questions stay in
  // the list.
  EXPECT_EQ(v.ask->text, "Which database?");
  EXPECT_EQ(v.bubble, "Which database?");
  ASSERT_EQ(v.ask->questions.size(), 2u);
  EXPECT_EQ(v.ask->questions[0].options[0].description, "the usual");
  // A description of nothing but spaces counts as absent.
  EXPECT_FALSE(v.ask->questions[0].options[1].description);
  EXPECT_TRUE(v.ask->questions[1].multi_select);

  // Settles the ask by id without an event. The line from before it returns and the state goes
  // back to Working, and a second removal of the same id reports false.
  EXPECT_TRUE(remove_ask(r.sessions, 1));
  EXPECT_EQ(r.s().state, SessionState::Working);
  EXPECT_EQ(r.s().bubble, before);
  EXPECT_FALSE(remove_ask(r.sessions, 1));
}

TEST(ApplyEvent, PermissionRequestUsesUpItsIdEvenWhenIgnored) {
  Replay r;
  r.send("SessionStart");
  r.send("SessionEnd");
  ASSERT_EQ(r.s().state, SessionState::Leaving);
  // A leaving session takes no ask, but the request could be read, so it uses up id 1.
  EXPECT_FALSE(r.send("PermissionRequest", {{"tool_name", "Bash"}, {"tool_input", bash("ls")}}));
  EXPECT_EQ(r.sessions.next_ask_id, 1u);
  EXPECT_TRUE(r.s().asks.empty());
  EXPECT_EQ(r.s().state, SessionState::Leaving);

  // Unreadable requests draw no id.
  EXPECT_FALSE(r.send("PermissionRequest", {{"tool_name", 5}}));
  EXPECT_EQ(r.sessions.next_ask_id, 1u);

  r.send("SessionStart");
  r.send("PermissionRequest", {{"tool_name", "Bash"}, {"tool_input", bash("ls")}});
  ASSERT_EQ(r.s().asks.size(), 1u);
  // Id 1 went to the ignored request and is not given out again, so the first stored ask has id 2.
  EXPECT_EQ(r.s().asks[0].id, 2u);
}

TEST(ApplyEvent, UnknownSessions) {
  // None of these may create a session. The lower-case "stop" shows that event names are matched
  // with exact case, since "Stop" does create one below.
  for (std::string_view kind : {"SubagentStart", "SubagentStop", "PreCompact", "SessionEnd", "stop",
                                "Elicitation"}) {
    Replay r;
    EXPECT_FALSE(r.send(kind, {{"agent_id", "a1"}, {"agent_type", "x"}})) << kind;
    EXPECT_TRUE(r.sessions.sessions.empty()) << kind;
    EXPECT_TRUE(r.sessions.config_dirs.empty()) << kind;
    // An ignored event must not draw an order number either, or later sessions would have gaps.
    EXPECT_EQ(r.sessions.next_order, 0u) << kind;
  }
  {
    Replay r;
    EXPECT_FALSE(r.send("PostToolUse", {{"tool_name", "Read"}, {"agent_id", "a1"}}));
    EXPECT_TRUE(r.sessions.sessions.empty());
  }
  {
    Replay r;
    // A turn's end alone is enough to create the session, and it starts out as Done.
    EXPECT_TRUE(r.send("Stop"));
    EXPECT_EQ(r.s().state, SessionState::Done);
    EXPECT_EQ(r.s().done_at_ms, r.now);
  }
  {
    // A session first seen through a subagent's call.
    Replay r;
    EXPECT_TRUE(r.send("PreToolUse", {{"tool_name", "Grep"}, {"tool_input", {{"pattern", "TODO"}}},
                                      {"agent_id", "a3"}, {"agent_type", "Explore"}}));
    const Session& s = r.s();
    EXPECT_EQ(s.state, SessionState::Working);
    EXPECT_EQ(s.cwd, "/home/u");
    EXPECT_EQ(s.config_dir, "/home/u/.claude");
    EXPECT_EQ(s.claude_pid, 4242u);
    // The session was first met in the middle of its work and a transcript path came with the
    // event, so it is marked for recovery. Without a path, as in the next block, it is not.
    EXPECT_TRUE(s.recovery_wanted);
    EXPECT_FALSE(s.transcript_read_wanted);
    EXPECT_FALSE(s.noticed_at_ms);
    ASSERT_EQ(s.subagents.size(), 1u);
    EXPECT_EQ(s.subagents[0].agent_id, "a3");
    EXPECT_EQ(s.subagents[0].subagent_type, "Explore");
    // Neither the session nor the event names a model, so the family falls back to Sonnet.
    EXPECT_EQ(s.subagents[0].family, ModelFamily::Sonnet);
    // No launching call was seen for this subagent, so its entry starts as if that call had
    // already returned.
    EXPECT_TRUE(s.subagents[0].call_returned);
    EXPECT_TRUE(s.subagents[0].is_async);
    EXPECT_TRUE(s.subagents[0].usage_read_wanted);
    ASSERT_TRUE(s.subagents[0].bubble);
    EXPECT_EQ(s.subagents[0].bubble->text, "Grep \"TODO\"");
  }
  {
    Replay r;
    // Built by hand because send would add transcript_path and cwd, which this case needs to be
    // absent.
    Json event = {{"session_id", kSid}, {"hook_event_name", "PreToolUse"},
                  {"tool_name", "mcp__pebblers-overlay__say"}, {"tool_input", {{"text", "hi"}}},
                  {"agent_id", "a3"}};
    // The result is true because a subagent was added, although its say call puts no line on the
    // bubble.
    EXPECT_TRUE(apply_event(r.sessions, r.envelope(event)));
    EXPECT_FALSE(r.s().recovery_wanted);  // no transcript path given
    // With no agent_type in the event, the type defaults to general-purpose.
    EXPECT_EQ(r.s().subagents.at(0).subagent_type, "general-purpose");
    EXPECT_FALSE(r.s().subagents.at(0).bubble);
  }
}

// A spoken line holds the bubble for 60 seconds. The steps show what waits behind the hold, what
// replaces it, what cuts it short and what happens when it runs out.
TEST(ApplyEvent, SpeechHold) {
  Replay r;
  r.send("UserPromptSubmit", {{"prompt", "talk"}});
  auto say = [](std::string_view text) {
    return Json{{"tool_name", "mcp__pebblers__say"}, {"tool_input", {{"text", text}}}};
  };
  EXPECT_TRUE(r.send("PreToolUse", say("Hello there")));
  EXPECT_EQ(r.s().speech_until_ms, r.now + 60'000);
  EXPECT_TRUE(r.view().bubble_speech);
  // A second spoken line does not wait. It replaces the first after 10 seconds and starts a full
  // 60 seconds of its own.
  EXPECT_TRUE(r.send("PreToolUse", say("Second"), 10'000));
  EXPECT_EQ(r.s().bubble->text, "Second");
  EXPECT_EQ(r.s().speech_until_ms, r.now + 60'000);

  // A plain tool line during the hold waits; nothing drawn changes.
  EXPECT_FALSE(r.send("PreToolUse", {{"tool_name", "Read"}, {"tool_input", {{"file_path", "/home/u/a"}}}},
                      5'000));
  EXPECT_EQ(r.s().bubble->text, "Second");
  ASSERT_TRUE(r.s().queued);
  // The file is under /home/u, the session's cwd, and is shown without that prefix.
  EXPECT_EQ(r.s().queued->text, "Read a");

  // The compacting marker waits behind the hold too.
  EXPECT_FALSE(r.send("PreCompact"));
  // One line can wait at a time: the marker has taken the place of "Read a".
  EXPECT_TRUE(is_compacting_marker(*r.s().queued));
  EXPECT_EQ(r.s().bubble->text, "Second");

  // A dangerous line cuts the hold short.
  EXPECT_TRUE(r.send("PreToolUse", {{"tool_name", "Bash"}, {"tool_input", bash("sudo rm x")}}));
  EXPECT_TRUE(r.s().bubble->danger);
  // Cutting the hold short clears its end time and drops the waiting line, so the old marker
  // cannot come up later.
  EXPECT_FALSE(r.s().speech_until_ms);
  EXPECT_FALSE(r.s().queued);

  // The hold ends by itself once its time has passed.
  r.send("PreToolUse", say("Again"));
  // This comes exactly 60'000 ms after the spoken line, when now equals speech_until_ms. The hold
  // is over at that moment, not one millisecond later.
  EXPECT_TRUE(r.send("PreToolUse", {{"tool_name", "Read"}, {"tool_input", {{"file_path", "/home/u/b"}}}},
                     60'000));
  EXPECT_EQ(r.s().bubble->text, "Read b");
  EXPECT_FALSE(r.s().speech_until_ms);

  // A spoken line survives the turn's end.
  r.send("PreToolUse", say("Bye"));
  r.send("Stop");
  EXPECT_EQ(r.s().state, SessionState::Done);
  ASSERT_TRUE(r.s().bubble);
  EXPECT_EQ(r.s().bubble->text, "Bye");
  EXPECT_TRUE(r.s().bubble->speech);

  // The hold saturates at the end of time.
  Replay late;
  // Ten below the maximum, so adding 60'000 would wrap round to 59'989 and end the hold at once.
  // The sum is capped at UINT64_MAX instead.
  late.now = UINT64_MAX - 10;
  late.send("PreToolUse", say("Late"), 0);
  EXPECT_EQ(late.s().speech_until_ms, UINT64_MAX);
}

TEST(ApplyEvent, CompactingMarker) {
  Replay r;
  r.send("UserPromptSubmit", {{"prompt", "x"}});
  EXPECT_TRUE(r.send("PreCompact", {{"trigger", "manual"}}));
  EXPECT_TRUE(is_compacting_marker(*r.s().bubble));
  // The picker is fixed when the marker is set, from the same inputs as the waiting picker, so the
  // choice can be repeated.
  EXPECT_EQ(r.s().compacting_picker, start_picker(kSid, r.now));
  ASSERT_TRUE(r.view().bubble);
  // The stored marker contains the byte 0x01, and the view must replace it with readable text.
  EXPECT_EQ(r.view().bubble->find('\x01'), std::string::npos);  // the pages never see the marker
  // A start with source "compact" means compacting is over, so it clears the marker. The next step
  // shows that it leaves other lines alone.
  EXPECT_TRUE(r.send("SessionStart", {{"source", "compact"}}));
  EXPECT_FALSE(r.s().bubble);

  // A say line is no marker: it stays.
  r.send("PreToolUse", {{"tool_name", "mcp__pebblers__say"}, {"tool_input", {{"text", "Hi"}}}});
  r.send("SessionStart", {{"source", "compact"}});
  EXPECT_EQ(r.s().bubble->text, "Hi");

  // Not while the session needs the user.
  r.send("PermissionRequest", {{"tool_name", "Bash"}, {"tool_input", bash("ls")}});
  // A full copy, so both the bubble and the picker can be shown to be untouched by the ignored
  // event.
  const Session asking = r.s();
  EXPECT_FALSE(r.send("PreCompact"));
  EXPECT_EQ(r.s().bubble, asking.bubble);
  EXPECT_EQ(r.s().compacting_picker, asking.compacting_picker);
}

// A changed line gives a new notice once 15 seconds have passed since the last one. The steps
// cover a change inside the window, a repeated line outside it and a clock that runs backwards.
TEST(ApplyEvent, NoticeWindow) {
  Replay r;
  r.send("UserPromptSubmit", {{"prompt", "x"}});
  r.send("PreToolUse", {{"tool_name", "Read"}, {"tool_input", {{"file_path", "/a"}}}}, 20'000);
  const std::uint64_t first = r.now;
  EXPECT_EQ(r.s().noticed_at_ms, first);
  // Ten seconds after the first notice, so the line changes but the notice time stays.
  r.send("PreToolUse", {{"tool_name", "Read"}, {"tool_input", {{"file_path", "/b"}}}}, 10'000);
  EXPECT_EQ(r.s().noticed_at_ms, first);
  // The same line again is no change.
  r.send("PreToolUse", {{"tool_name", "Read"}, {"tool_input", {{"file_path", "/b"}}}}, 20'000);
  EXPECT_EQ(r.s().noticed_at_ms, first);
  // One millisecond later, yet 30'001 ms after the last notice, and the line is new. The repeat
  // just before it must not have used up the notice.
  r.send("PreToolUse", {{"tool_name", "Read"}, {"tool_input", {{"file_path", "/c"}}}}, 1);
  EXPECT_EQ(r.s().noticed_at_ms, r.now);
  // A clock that went back counts as no time passed.
  const std::uint64_t noticed = r.now;
  // The event is now earlier than the last notice. An unsigned subtraction would wrap to a huge
  // gap and pass for an open window.
  r.now -= 100'000;
  r.send("PreToolUse", {{"tool_name", "Read"}, {"tool_input", {{"file_path", "/d"}}}}, 0);
  EXPECT_EQ(r.s().noticed_at_ms, noticed);
}

TEST(ApplyEvent, IdlePromptAndPermissionPromptNotices) {
  Replay r;
  r.send("UserPromptSubmit", {{"prompt", "x"}});
  // The open Task entry is what keeps the idle_prompt notice from ending the turn.
  r.send("PreToolUse", {{"tool_name", "Task"}, {"tool_input", {{"description", "d"}}},
                        {"tool_use_id", "t1"}});
  EXPECT_FALSE(r.send("Notification", {{"notification_type", "idle_prompt"}, {"message", "waiting"}}));
  EXPECT_EQ(r.s().state, SessionState::Working);

  // A subagent's notice holds the session until that subagent goes on.
  r.send("PreToolUse", {{"tool_name", "Read"}, {"tool_input", {{"file_path", "/a"}}}});
  const Line before = *r.s().bubble;
  EXPECT_TRUE(r.send("Notification", {{"notification_type", "permission_prompt"},
                                      {"message", "Claude needs your permission to use Bash"},
                                      {"agent_id", "a1"}}));
  EXPECT_EQ(r.s().state, SessionState::NeedsYou);
  EXPECT_EQ(r.s().needs_agent, "a1");
  EXPECT_EQ(r.view().bubble, "Claude needs your permission to use Bash");
  // The main agent's call does not release a hold that belongs to a1. Its line is dropped, not
  // queued, since "Read /a" returns when the hold ends.
  EXPECT_FALSE(r.send("PreToolUse", {{"tool_name", "Read"}, {"tool_input", {{"file_path", "/b"}}}}));
  EXPECT_EQ(r.s().state, SessionState::NeedsYou);
  // A Task call while held still adds its subagent; the line stays.
  EXPECT_TRUE(r.send("PreToolUse", {{"tool_name", "Task"}, {"tool_input", {{"description", "more"}}},
                                    {"tool_use_id", "t2"}}));
  EXPECT_EQ(r.s().subagents.size(), 2u);
  EXPECT_EQ(r.s().state, SessionState::NeedsYou);
  EXPECT_EQ(r.view().bubble, "Claude needs your permission to use Bash");
  // The release is matched by agent id alone: the main line saved before the notice comes back
  // when a1 reports.
  EXPECT_TRUE(r.send("PostToolUse", {{"tool_name", "Bash"}, {"agent_id", "a1"}}));
  EXPECT_EQ(r.s().state, SessionState::Working);
  EXPECT_EQ(r.s().bubble, before);

  // A main agent's notice ends on the main agent's next PreToolUse.
  r.send("Notification", {{"notification_type", "permission_prompt"}, {"message", "m"}});
  EXPECT_EQ(r.s().state, SessionState::NeedsYou);
  EXPECT_FALSE(r.s().needs_agent);
  r.send("PreToolUse", {{"tool_name", "Read"}, {"tool_input", {{"file_path", "/c"}}}});
  EXPECT_EQ(r.s().state, SessionState::Working);
  // The path "/c" is outside the cwd, so it is shown in full.
  EXPECT_EQ(r.s().bubble->text, "Read /c");

  // No notice over a pending ask; other types do nothing.
  r.send("PermissionRequest", {{"tool_name", "Bash"}, {"tool_input", bash("ls")}});
  const Session asking = r.s();
  r.send("Notification", {{"notification_type", "permission_prompt"}, {"message", "m2"}});
  r.send("Notification", {{"notification_type", "auth_success"}, {"message", "m3"}});
  Session after = r.s();
  // The ignored notices still move last_event_ms. It is set equal first, so the comparison covers
  // the rest of the session.
  after.last_event_ms = asking.last_event_ms;
  EXPECT_EQ(after, asking);

  // Working with every subagent done: the turn ends.
  Replay idle;
  idle.send("UserPromptSubmit", {{"prompt", "x"}});
  // The same notice that was ignored above ends the turn here, because no subagent is open.
  EXPECT_TRUE(idle.send("Notification", {{"notification_type", "idle_prompt"}}));
  EXPECT_EQ(idle.s().state, SessionState::Done);
}

TEST(ApplyEvent, LeavingAndComingBack) {
  Replay r;
  r.send("SessionStart");
  // The state is set by hand to reach Gone directly. SessionEnd then erases the session instead of
  // marking it as leaving.
  r.s().state = SessionState::Gone;
  EXPECT_TRUE(r.send("SessionEnd"));
  EXPECT_FALSE(r.has());

  // Dismissed (forget false): a new start leaves it leaving.
  Replay d;
  d.send("SessionStart");
  // With false as the last argument the session is not marked to be forgotten, and that mark
  // decides whether a later SessionStart may bring it back.
  leave_session(d.s(), d.now, false);
  EXPECT_FALSE(d.send("SessionStart", {{"source", "resume"}}));
  EXPECT_EQ(d.s().state, SessionState::Leaving);

  // A leaving session ignores tool lines and turn ends.
  d.send("PreToolUse", {{"tool_name", "Read"}, {"tool_input", {{"file_path", "/a"}}}});
  d.send("Stop");
  EXPECT_EQ(d.s().state, SessionState::Leaving);
  EXPECT_FALSE(d.s().bubble);

  // A gone session's Stop drops its subagents only.
  Replay g;
  g.send("PreToolUse", {{"tool_name", "Task"}, {"tool_input", Json::object()}, {"tool_use_id", "t"}});
  g.s().state = SessionState::Gone;
  // The entry would still be open in a live session. Here Stop removes it and leaves the state as
  // Gone.
  g.send("Stop");
  EXPECT_EQ(g.s().state, SessionState::Gone);
  EXPECT_TRUE(g.s().subagents.empty());
}

TEST(ApplyEvent, CommonUpdates) {
  Replay r;
  r.send("SessionStart");
  // The cwd is empty and transcript_path is missing, so this event offers no usable value for
  // either and the known ones must stay.
  Json event = {{"session_id", kSid}, {"hook_event_name", "UserPromptSubmit"}, {"cwd", ""},
                {"prompt", "x"}};
  // The session moves to a second setup folder, which is added after the first in config_dirs.
  r.config_dir = "/home/u/.claude-work";
  r.now += 5;
  apply_event(r.sessions, r.envelope(event));
  EXPECT_EQ(r.s().cwd, "/home/u");
  EXPECT_EQ(r.s().transcript_path, kTranscript);
  EXPECT_EQ(r.s().config_dir, "/home/u/.claude-work");
  EXPECT_EQ(r.s().last_event_ms, r.now);
  EXPECT_EQ(r.sessions.config_dirs,
            (std::vector<std::string>{"/home/u/.claude", "/home/u/.claude-work"}));
  // The colour follows the setup folder's position.
  EXPECT_EQ(r.view().appearance.color, palette_color(1));
}

// CLAUDE_PID is used when it reads as a 32-bit number. Otherwise the process list decides, and
// with neither there is no pid.
TEST(ApplyEvent, SessionPid) {
  struct Case {
    // Spaces around the number are dropped, including the Unicode ones U+00A0 and U+3000, and a
    // leading plus is allowed. A minus, trailing letters or a lone plus make the text unusable.
    // The limit is 4294967295: one more does not fit 32 bits and falls back to 7 from the list.
    std::optional<std::string> claude_pid;
    std::vector<ProcInfo> pids;
    std::optional<std::uint32_t> expected;
  } cases[] = {
      {" 4242 ", {{7, "bash"}}, 4242},
      {"+17", {{7, "bash"}}, 17},
      {"\u00a04242\u3000", {}, 4242},
      {"-5", {{7, "bash"}}, 7},
      {"42x", {{7, "bash"}}, 7},
      {"+", {{7, "bash"}}, 7},
      {"", {}, std::nullopt},
      {"4294967295", {}, 4294967295u},
      {"4294967296", {{7, "bash"}}, 7},
      {"99999999999999999999999", {{7, "bash"}}, 7},
      {std::nullopt, {{9, "claude"}, {7, "bash"}}, 9},
      {std::nullopt, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    Envelope e;
    if (c.claude_pid) e.term_env["CLAUDE_PID"] = *c.claude_pid;
    e.pids = c.pids;
    EXPECT_EQ(session_pid(e), c.expected) << c.claude_pid.value_or("(absent)");
  }
  // An unusable pid keeps the one the session knows.
  Replay r;
  r.send("SessionStart");
  Envelope e = r.envelope({{"session_id", kSid}, {"hook_event_name", "UserPromptSubmit"}});
  // With the list empty and CLAUDE_PID absent, the event yields no pid, and that must not erase
  // the stored one.
  e.pids.clear();
  apply_event(r.sessions, e);
  EXPECT_EQ(r.s().claude_pid, 4242u);
}

// Fills the session with leftovers of a turn, then checks that a real prompt clears them but keeps
// a subagent that is still running.
TEST(ApplyEvent, PromptStartsAFreshTurn) {
  Replay r;
  r.send("PreToolUse", {{"tool_name", "Task"}, {"tool_input", {{"subagent_type", "Plan"}}},
                        {"tool_use_id", "t1"}});
  r.send("PreToolUse", {{"tool_name", "Task"}, {"tool_input", {{"subagent_type", "Explore"}}},
                        {"tool_use_id", "t2"}});
  r.send("SubagentStart", {{"agent_id", "a1"}, {"agent_type", "Plan"}});
  // The call t1 has not returned, so this stop marks its entry done and keeps it. The prompt below
  // is what removes it.
  r.send("SubagentStop", {{"agent_id", "a1"}});
  r.send("PermissionRequest", {{"tool_name", "Bash"}, {"tool_input", bash("ls")}});
  // Set by hand, so the check below shows the prompt clearing it without a whole background run.
  r.s().waiting_on_subagents = true;
  EXPECT_TRUE(r.send("UserPromptSubmit", {{"prompt", "next"}}));
  EXPECT_EQ(r.s().state, SessionState::Working);
  EXPECT_TRUE(r.s().asks.empty());
  ASSERT_EQ(r.s().subagents.size(), 1u);  // the done one went
  EXPECT_EQ(r.s().subagents[0].tool_use_id, "t2");
  EXPECT_FALSE(r.s().bubble || r.s().queued || r.s().pre_ask || r.s().needs_agent);
  EXPECT_FALSE(r.s().waiting_on_subagents);

  // A notification naming nothing known changes nothing.
  const Session s = r.s();
  // The id "zz" belongs to no subagent, so the entry for t2 must survive the notification.
  EXPECT_FALSE(r.send("UserPromptSubmit",
                      {{"prompt", "  <task-notification><task-id>zz</task-id></task-notification>"}}));
  EXPECT_EQ(r.s().subagents, s.subagents);
}

}  // namespace
}  // namespace pebbbblers
