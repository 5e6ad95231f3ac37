/*
 * Feeds parsed JSON objects to read_hook_event and checks which ones give no event and how the
 * rest fill a HookEvent. The pattern throughout is that a few required keys decide whether there
 * is an event at all, while a bad optional key only falls back to its default. Which keys are
 * required depends on the kind of event. The two tables at the end cover nested values, the
 * permission check and the background task list, which accept both objects and arrays.
 */
#include "core/events.hpp"

#include <gtest/gtest.h>

namespace pebbbblers {
namespace {

using Json = nlohmann::ordered_json;

// Json::parse throws on malformed text, so the cases must be valid JSON; an empty optional then
// comes from read_hook_event itself.
std::optional<HookEvent> read(std::string_view text) {
  return read_hook_event(Json::parse(text));
}

TEST(HookEvents, UnreadableEventsGiveNothing) {
  // Session id and event name must both be strings. Beyond that, tool and permission events need a
  // string `tool_name`, and the subagent events need a string `agent_id`. A value of the wrong
  // type counts the same as a missing one.
  const char* cases[] = {
      R"([1,2])",
      R"("SessionStart")",
      R"({"hook_event_name":"Stop"})",
      R"({"session_id":7,"hook_event_name":"Stop"})",
      R"({"session_id":"s","hook_event_name":null})",
      R"({"session_id":"s"})",
      R"({"session_id":"s","hook_event_name":"PreToolUse","tool_input":{}})",
      R"({"session_id":"s","hook_event_name":"PostToolUse","tool_name":3})",
      R"({"session_id":"s","hook_event_name":"PermissionRequest"})",
      R"({"session_id":"s","hook_event_name":"SubagentStart","agent_type":"x"})",
      R"({"session_id":"s","hook_event_name":"SubagentStop","agent_id":null})",
  };
  for (const char* text : cases) EXPECT_FALSE(read(text)) << text;
}

TEST(HookEvents, KindNamesAreCaseSensitive) {
  // An unknown name is not a failure: the event is kept as Other with the name as received, so
  // "stop" does not become Stop.
  auto event = read(R"({"session_id":"s","hook_event_name":"stop"})");
  ASSERT_TRUE(event);
  EXPECT_EQ(event->kind, HookKind::Other);
  EXPECT_EQ(event->hook_event_name, "stop");
  // These six kinds need only the two common keys, so one small object serves them all. Tool and
  // subagent names would give no event here without their extra keys.
  for (std::string_view name : {"SessionStart", "UserPromptSubmit", "Notification", "PreCompact",
                                "Stop", "SessionEnd"}) {
    auto e = read_hook_event(Json{{"session_id", "s"}, {"hook_event_name", name}});
    ASSERT_TRUE(e) << name;
    EXPECT_EQ(hook_kind_name(e->kind), name);
  }
}

TEST(HookEvents, CommonKeys) {
  // Empty `cwd` and `transcript_path` read as unset, unlike the empty agent id.
  auto event = read(
      R"({"session_id":"s","hook_event_name":"UserPromptSubmit","cwd":"","transcript_path":"",)"
      R"("agent_id":"","agent_type":5,"prompt":"hi"})");
  ASSERT_TRUE(event);
  EXPECT_FALSE(event->cwd);
  EXPECT_FALSE(event->transcript_path);
  EXPECT_EQ(event->agent_id, "");  // an empty id still marks a subagent's event
  EXPECT_FALSE(event->agent_type);
  EXPECT_EQ(event->prompt, "hi");

  // A prompt that is not a string becomes empty text, and the event survives.
  event = read(R"({"session_id":"s","hook_event_name":"UserPromptSubmit","cwd":"/w",)"
               R"("transcript_path":"/t.jsonl","agent_type":"Explore","prompt":7})");
  ASSERT_TRUE(event);
  EXPECT_EQ(event->cwd, "/w");
  EXPECT_EQ(event->transcript_path, "/t.jsonl");
  EXPECT_FALSE(event->agent_id);
  EXPECT_FALSE(event->agent_type);  // read only with an agent id
  EXPECT_EQ(event->prompt, "");
}

TEST(HookEvents, KindKeysAndDefaults) {
  // Only `tool_name` is required for a tool event: a missing use id reads as "" and missing input
  // as null.
  auto pre = read(R"({"session_id":"s","hook_event_name":"PreToolUse","tool_name":"Read"})");
  ASSERT_TRUE(pre);
  EXPECT_EQ(pre->tool_use_id, "");
  EXPECT_TRUE(pre->tool_input.is_null());

  auto post = read(R"({"session_id":"s","hook_event_name":"PostToolUse","tool_name":"Task",)"
                   R"("tool_use_id":"t1","tool_response":{"agentId":"a1","isAsync":true},"agent_id":"a9","agent_type":"x"})");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->tool_use_id, "t1");
  EXPECT_EQ(post->tool_response, Json::parse(R"({"agentId":"a1","isAsync":true})"));
  EXPECT_EQ(post->agent_id, "a9");
  EXPECT_EQ(post->agent_type, "x");

  // A wrong type drops just that key: `model` 4 is left unset while `source` is still read. An
  // absent `source` gives "", not an unset value.
  auto start = read(R"({"session_id":"s","hook_event_name":"SessionStart","source":"compact","model":4})");
  ASSERT_TRUE(start);
  EXPECT_EQ(start->source, "compact");
  EXPECT_FALSE(start->model);
  start = read(R"({"session_id":"s","hook_event_name":"SessionStart","model":"claude-opus-4-1"})");
  EXPECT_EQ(start->model, "claude-opus-4-1");
  EXPECT_EQ(start->source, "");

  auto note = read(R"({"session_id":"s","hook_event_name":"Notification","notification_type":"permission_prompt","message":"Claude needs your permission"})");
  ASSERT_TRUE(note);
  EXPECT_EQ(note->notification_type, "permission_prompt");
  EXPECT_EQ(note->message, "Claude needs your permission");

  // With an agent id present but no type, the type is "" rather than unset. The stop event below
  // has an empty id, and there the type stays unset although one was sent.
  auto sub = read(R"({"session_id":"s","hook_event_name":"SubagentStart","agent_id":"a1"})");
  ASSERT_TRUE(sub);
  EXPECT_EQ(sub->agent_id, "a1");
  EXPECT_EQ(sub->agent_type, "");
  auto stop = read(R"({"session_id":"s","hook_event_name":"SubagentStop","agent_id":"","agent_type":"x"})");
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop->agent_id, "");
  EXPECT_FALSE(stop->agent_type);

  auto end = read(R"({"session_id":"s","hook_event_name":"SessionEnd","reason":"other"})");
  ASSERT_TRUE(end);
  EXPECT_EQ(end->reason, "other");
}

TEST(HookEvents, AskCheckForms) {
  // A malformed check clears both flags, even a valid one beside it: `"danger":"yes"` also loses
  // `"allowable":true`. In an array the order is danger, allowable; missing trailing entries are
  // false, and a third entry spoils the whole check.
  struct Case {
    const char* check;  // nullptr: absent
    bool danger;
    bool allowable;
  } cases[] = {
      {nullptr, false, false},
      {R"({"danger":true,"allowable":true})", true, true},
      {R"({"allowable":true,"extra":1})", false, true},
      {R"({"danger":"yes","allowable":true})", false, false},
      {R"({"danger":null})", false, false},
      {R"([true])", true, false},
      {R"([false,true])", false, true},
      {R"([])", false, false},
      {R"([true,true,true])", false, false},
      {R"([true,1])", false, false},
      {R"(true)", false, false},
      {R"(null)", false, false},
  };
  for (const Case& c : cases) {
    Json event = {{"session_id", "s"}, {"hook_event_name", "PermissionRequest"},
                  {"tool_name", "Bash"}, {"tool_input", {{"command", "ls"}}}};
    if (c.check) event["pebblers_check"] = Json::parse(c.check);
    auto read_event = read_hook_event(event);
    // Even a malformed check must leave the event itself readable.
    ASSERT_TRUE(read_event) << (c.check ? c.check : "absent");
    EXPECT_EQ(read_event->check, (AskCheck{c.danger, c.allowable})) << (c.check ? c.check : "absent");
    EXPECT_EQ(read_event->tool_input, Json::parse(R"({"command":"ls"})"));
  }
}

TEST(HookEvents, BackgroundTaskLists) {
  using Tasks = std::vector<BackgroundTask>;
  // An unset list and an empty one are different results: "[]" gives an empty list, while an
  // absent or malformed value gives none. One bad entry discards the whole list, so
  // `[{"id":"a1"},7]` does not keep a1. Array entries go id, type, status; missing ones read as
  // "", and a fourth is an error.
  struct Case {
    const char* tasks;  // nullptr: absent
    std::optional<Tasks> expected;
  } cases[] = {
      {nullptr, std::nullopt},
      {"[]", Tasks{}},
      {R"([{"id":"a1","type":"subagent","status":"running","more":0}])",
       Tasks{{"a1", "subagent", "running"}}},
      {R"([{"type":"shell"},["b2","subagent"]])", Tasks{{"", "shell", ""}, {"b2", "subagent", ""}}},
      {R"([{"id":5,"type":"subagent"}])", std::nullopt},
      {R"([["a","b","c","d"]])", std::nullopt},
      {R"([["a",null]])", std::nullopt},
      {R"([{"id":"a1"},7])", std::nullopt},
      {R"({"id":"a1"})", std::nullopt},
      {"null", std::nullopt},
  };
  for (const Case& c : cases) {
    Json event = {{"session_id", "s"}, {"hook_event_name", "Stop"}};
    if (c.tasks) event["background_tasks"] = Json::parse(c.tasks);
    auto read_event = read_hook_event(event);
    ASSERT_TRUE(read_event) << (c.tasks ? c.tasks : "absent");
    EXPECT_EQ(read_event->background_tasks, c.expected) << (c.tasks ? c.tasks : "absent");
  }
}

}  // namespace
}  // namespace pebbbblers
