#include "core/asks.hpp"

#include <gtest/gtest.h>

#include <string>

namespace pebbbblers {
namespace {

using Json = nlohmann::ordered_json;

const Json kAllow = Json::parse(R"({"behavior":"allow"})");

// The decision object of the hook output, or null when nothing is printed.
Json decision_of(const Json& event, const Reply& reply) {
  const auto out = hook_output(event, reply);
  if (!out) return nullptr;
  EXPECT_EQ(out->dump(), R"({"hookSpecificOutput":{"hookEventName":"PermissionRequest","decision":)" +
                             (*out)["hookSpecificOutput"]["decision"].dump() + "}}");
  return (*out)["hookSpecificOutput"]["decision"];
}

Json event(const std::string& tool, const Json& input) {
  return Json{{"hook_event_name", "PermissionRequest"}, {"tool_name", tool}, {"tool_input", input}};
}

const Reply kAllowReply{Decision::Allow, {}};
const Reply kUnseen{Decision::AllowUnseen, {}};
const Reply kDeny{Decision::Deny, {}};
Reply answer(std::vector<std::vector<std::uint64_t>> a) { return Reply{Decision::Answer, std::move(a)}; }

TEST(AskCheck, DangerAndAllowable) {
  struct Case {
    const char* tool;
    Json input;
    bool danger;
    bool allowable;
  } cases[] = {
      {"Bash", {{"command", "ls"}, {"description", "list"}, {"timeout", 5}}, false, true},
      {"Bash", {{"command", "rm -rf /"}}, true, true},
      {"Bash", {{"command", std::string(512, 'a')}}, false, true},
      {"Bash", {{"command", std::string(513, 'a')}}, false, false},
      // Characters, not bytes: 512 two-byte characters are within the limit.
      {"Bash", {{"command", [] { std::string s; for (int i = 0; i < 512; ++i) s += "\u00e9"; return s; }()}}, false, true},
      {"Bash", {{"command", "ls"}, {"dangerouslyDisableSandbox", true}}, false, false},
      {"Bash", {{"command", "ls"}, {"dangerouslyDisableSandbox", "false"}}, false, false},
      {"Bash", {{"command", "ls"}, {"dangerouslyDisableSandbox", false}}, false, true},
      {"Bash", {{"command", "ls"}, {"dangerouslyDisableSandbox", nullptr}}, false, true},
      {"Bash", {{"command", 5}}, false, true},
      {"Bash", Json::array({"rm -rf /"}), false, false},
      {"Bash", nullptr, false, true},
      {"Read", {{"file_path", "/a"}, {"extra", 1}}, false, false},
      {"Read", {{"file_path", "/a"}, {"extra", nullptr}}, false, true},
      {"Grep", {{"pattern", "x"}, {"-A", 2}, {"multiline", true}}, false, true},
      {"WebSearch", {{"query", "q"}, {"allowed_domains", Json::array({"a.org", std::string(513, 'd')})}}, false, false},
      {"mcp__pebblers__say", {{"text", "hi"}}, false, true},
      {"mcp__pebblers-overlay__say", {{"text", "hi"}}, false, true},
      {"Edit", {{"file_path", "/a"}}, false, false},
      {"bash", {{"command", "rm -rf /"}}, false, false},
  };
  for (const auto& c : cases) {
    const AskCheck check = ask_check(c.tool, c.input);
    EXPECT_EQ(check.danger, c.danger) << c.tool << " " << c.input.dump();
    EXPECT_EQ(check.allowable, c.allowable) << c.tool << " " << c.input.dump();
  }
  EXPECT_EQ(ask_check_json(AskCheck{true, false}).dump(), R"({"danger":true,"allowable":false})");
}

// A permission request as Claude Code sends it.
constexpr const char* kRealRequest =
    R"({"session_id":"9a701d8e-1b0b-4d16-8a7a-bb11b47508b8","transcript_path":"/home/u/.claude/projects/-home-u/)"
    R"(9a701d8e-1b0b-4d16-8a7a-bb11b47508b8.jsonl","cwd":"/home/u","permission_mode":"default",)"
    R"("hook_event_name":"PermissionRequest","tool_name":"Bash","tool_input":{"command":"rm -rf build",)"
    R"("description":"clean"},"permission_suggestions":[{"type":"addDirectories","directories":["/home/u/build"],)"
    R"("destination":"session"},{"type":"setMode","mode":"acceptEdits","destination":"session"}]})";

TEST(AskCheck, RealRequest) {
  const Json e = Json::parse(kRealRequest);
  EXPECT_EQ(ask_check(e["tool_name"].get<std::string>(), e["tool_input"]), (AskCheck{true, true}));
  for (const Reply& r : {kAllowReply, kUnseen}) {
    const auto out = hook_output(e, r);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->dump(), R"({"hookSpecificOutput":{"hookEventName":"PermissionRequest","decision":{"behavior":"allow"}}})");
  }
}

TEST(AskCheck, DeepInputDoesNotRecurse) {
  Json deep = std::string(513, 'x');
  for (int i = 0; i < 100000; ++i) {
    Json outer = Json::array();
    outer.push_back(std::move(deep));
    deep = std::move(outer);
  }
  Json input = Json::object();
  input["allowed_domains"] = std::move(deep);
  EXPECT_FALSE(ask_check("WebSearch", input).allowable);
}

TEST(DecodeReply, ObjectAndArrayForms) {
  struct Case {
    const char* line;
    std::optional<Reply> want;
  } cases[] = {
      {"{\"decision\":\"allow\"}\n", Reply{Decision::Allow, {}}},
      {"{\"decision\":\"allowUnseen\"}\r\n", Reply{Decision::AllowUnseen, {}}},
      {" {\"decision\" : \"deny\"} \n", Reply{Decision::Deny, {}}},
      {"{\"decision\":\"allow\",\"note\":1}", Reply{Decision::Allow, {}}},
      {"{\"decision\":\"allow\",\"answers\":\"x\",\"answers\":1}", Reply{Decision::Allow, {}}},
      {"{\"answers\":[[0,2],[1]],\"decision\":\"answer\"}", answer({{0, 2}, {1}})},
      {"{\"decision\":\"answer\",\"answers\":[]}", answer({})},
      {"{\"decision\":\"answer\",\"answers\":[[18446744073709551615]]}", answer({{18446744073709551615ull}})},
      {"[\"allow\"]", Reply{Decision::Allow, {}}},
      {"[\"answer\",[[1]]]\n", answer({{1}})},
      // Not a reply.
      {"", std::nullopt},
      {"\r\n", std::nullopt},
      {"{}", std::nullopt},
      {"{\"decision\":\"answer\"}", std::nullopt},
      {"{\"decision\":\"maybe\"}", std::nullopt},
      {"{\"decision\":\"Allow\"}", std::nullopt},
      {"{\"decision\":1}", std::nullopt},
      {"{\"decision\":\"allow\",\"decision\":\"allow\"}", std::nullopt},
      {"{\"decision\":\"answer\",\"answers\":[[0]],\"answers\":[[0]]}", std::nullopt},
      {"{\"decision\":\"answer\",\"answers\":[[-1]]}", std::nullopt},
      {"{\"decision\":\"answer\",\"answers\":[[1.5]]}", std::nullopt},
      {"{\"decision\":\"answer\",\"answers\":[[18446744073709551616]]}", std::nullopt},
      {"{\"decision\":\"answer\",\"answers\":[0]}", std::nullopt},
      {"{\"decision\":\"answer\",\"answers\":{}}", std::nullopt},
      {"{\"decision\":\"allow\"} x", std::nullopt},
      {"{\"decision\":\"allow\"}\n{}", std::nullopt},
      {"[]", std::nullopt},
      {"[\"allow\",1]", std::nullopt},
      {"[\"answer\"]", std::nullopt},
      {"[\"answer\",[[0]],1]", std::nullopt},
      {"\"allow\"", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = decode_reply(c.line);
    if (!c.want) {
      EXPECT_FALSE(got.ok()) << c.line;
    } else {
      ASSERT_TRUE(got.ok()) << c.line << ": " << got.error();
      EXPECT_EQ(*got, *c.want) << c.line;
    }
  }
}

TEST(DecodeReply, ReadsWhatTheAppWrites) {
  for (const Reply& r : {kAllowReply, kUnseen, kDeny, answer({{0, 2}, {}})}) {
    const std::string line = reply_line(r);
    EXPECT_EQ(line.back(), '\n');
    const auto back = decode_reply(line);
    ASSERT_TRUE(back.ok()) << line;
    EXPECT_EQ(*back, r);
  }
  EXPECT_EQ(reply_line(answer({{1}})), "{\"decision\":\"answer\",\"answers\":[[1]]}\n");
  EXPECT_EQ(reply_line(kUnseen), "{\"decision\":\"allowUnseen\"}\n");
  EXPECT_EQ(reply_line(answer({})), "{\"decision\":\"answer\",\"answers\":[]}\n");
}

TEST(HookOutput, AllowDenyAndNothing) {
  const Json deny = Json::parse(R"({"behavior":"deny","message":"The user denied this from Pebbbblers."})");
  struct Case {
    Json event;
    Reply reply;
    Json want;  // null: nothing is printed
  } cases[] = {
      {event("Bash", {{"command", std::string(512, 'a')}}), kAllowReply, kAllow},
      {event("Bash", {{"command", std::string(513, 'a')}}), kAllowReply, nullptr},
      {event("Bash", {{"command", std::string(513, 'a')}}), kUnseen, kAllow},
      {event("Bash", {{"command", "ls"}, {"dangerouslyDisableSandbox", true}}), kAllowReply, nullptr},
      {event("Bash", {{"command", "ls"}, {"dangerouslyDisableSandbox", false}}), kAllowReply, kAllow},
      {event("Bash", {{"command", "ls"}, {"dangerouslyDisableSandbox", nullptr}}), kAllowReply, kAllow},
      {event("Read", {{"file_path", "/a"}, {"x", 1}}), kAllowReply, nullptr},
      {event("Read", {{"file_path", "/a"}, {"x", nullptr}}), kAllowReply, kAllow},
      {event("Edit", {{"file_path", "/a"}}), kAllowReply, nullptr},
      {event("Edit", {{"file_path", "/a"}}), kUnseen, kAllow},
      {event("Edit", {{"file_path", "/a"}}), kDeny, deny},
      {event("AskUserQuestion", Json::object()), kAllowReply, nullptr},
      {event("AskUserQuestion", Json::object()), kUnseen, nullptr},
      {event("AskUserQuestion", Json::object()), kDeny, deny},
      {Json{{"tool_name", "Read"}}, kAllowReply, kAllow},
      {Json{{"tool_name", "Read"}, {"tool_input", nullptr}}, kAllowReply, kAllow},
      {Json{{"tool_name", "Read"}, {"tool_input", 3}}, kAllowReply, nullptr},
      {event("Read", Json::object()), answer({{0}}), nullptr},
  };
  for (const auto& c : cases) EXPECT_EQ(decision_of(c.event, c.reply), c.want) << c.event.dump();

  // Not an event with a tool name: nothing, whatever the reply.
  for (const Json& e : {Json::array({1}), Json("x"), Json{{"tool_name", 5}}, Json{{"tool_input", {}}}})
    for (const Reply& r : {kAllowReply, kUnseen, kDeny, answer({{0}})}) EXPECT_FALSE(hook_output(e, r)) << e.dump();
}

Json question(const std::string& text, std::vector<std::string> labels, const Json& multi = Json()) {
  Json q{{"question", text}, {"header", "H"}, {"options", Json::array()}};
  for (auto& l : labels) q["options"].push_back({{"label", l}, {"description", "d"}});
  if (!multi.is_null()) q["multiSelect"] = multi;
  return q;
}

TEST(HookOutput, AnswersAreMergedIntoTheInput) {
  const Json input{{"questions", Json::array({question("Which?", {"A", "B", "C"}, true), question("Sure?", {"Yes", "No"})})},
                   {"metadata", {{"k", 1}}}};
  const Json d = decision_of(event("AskUserQuestion", input), answer({{0, 2}, {1}}));
  Json want_input = input;
  want_input["answers"] = Json{{"Which?", "A, C"}, {"Sure?", "No"}};
  EXPECT_EQ(d.dump(), Json({{"behavior", "allow"}, {"updatedInput", want_input}}).dump());

  // An "answers" member already there keeps its place.
  const Json with_answers{{"answers", "old"}, {"questions", Json::array({question("Q", {"A"})})}, {"z", 1}};
  const Json d2 = decision_of(event("AskUserQuestion", with_answers), answer({{0}}));
  EXPECT_EQ(d2["updatedInput"].dump(), R"({"answers":{"Q":"A"},"questions":)" +
                                           with_answers["questions"].dump() + R"(,"z":1})");
}

TEST(HookOutput, AnswersThatDoNotFitPrintNothing) {
  const auto two = [](Json a, Json b) { return Json{{"questions", Json::array({std::move(a), std::move(b)})}}; };
  const auto one = [](Json a) { return Json{{"questions", Json::array({std::move(a)})}}; };
  struct Case {
    Json input;
    std::vector<std::vector<std::uint64_t>> answers;
  } cases[] = {
      {two(question("A?", {"x"}), question("B?", {"y"})), {{0}}},
      {one(question("A?", {"x", "y"})), {{2}}},
      {one(question("A?", {"x", "y"})), {{0, 1}}},
      {one(question("A?", {"x", "y"}, false)), {{0, 1}}},
      {one(question("A?", {"x", "y"}, "true")), {{0, 1}}},
      {one(question("A?", {"x", "y"}, true)), {{}}},
      {one(question("A?", {"x", "y"})), {{}}},
      {two(question("Same", {"x"}), question("Same", {"y"})), {{0}, {0}}},
      {two(Json(1), Json("x")), {{0}, {0}}},
      {one(Json{{"question", "A?"}}), {{0}}},
      {one(Json{{"question", "A?"}, {"options", Json::array({"x"})}}), {{0}}},
      {one(Json{{"question", "A?"}, {"options", Json::array({Json{{"label", 1}}})}}), {{0}}},
      {one(Json{{"question", 1}, {"options", Json::array({Json{{"label", "x"}}})}}), {{0}}},
      {Json{{"questions", "nope"}}, {}},
      {Json::object(), {}},
      {Json::array(), {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(decision_of(event("AskUserQuestion", c.input), answer(c.answers)), nullptr) << c.input.dump();
  // An answer for any other tool prints nothing.
  EXPECT_EQ(decision_of(event("Bash", one(question("A?", {"x"}))), answer({{0}})), nullptr);
}

}  // namespace
}  // namespace pebbbblers
