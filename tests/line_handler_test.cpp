/*
 * Feeds raw hook lines to `handle_line` and checks their effect on the shared `AppState`: its
 * sessions, the connections it holds, its broadcasts and its log on stderr. A line goes in with
 * one end of a socket pair, and the test keeps the other end to see whether it is held, answered
 * or closed. The fixture builds the state once per test, and the helpers build the JSON. Later
 * tests end a held ask with `answer_ask`, with `dismiss` or with another event, then check that
 * the ask and its connection are both gone.
 */
#include "app/intake/line_handler.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "app/intake/answers.hpp"
#include "tests/app_fixture.hpp"
#include "core/subagents.hpp"
#include "tests/setups_fixture.hpp"

namespace pebbbblers {
namespace {

using namespace testing_support;
using nlohmann::ordered_json;

// `extra` is pasted in raw after configDir, so it must begin with its own comma. `dump()` without
// an indent writes no line breaks, which leaves the final newline as the only one in the line.
std::string envelope_line(const ordered_json& event, std::uint64_t at = 1000, const std::string& extra = "") {
  return R"({"v":1,"configDir":"/nowhere/.claude")" + extra + R"(,"receivedAtMs":)" + std::to_string(at) +
         R"(,"event":)" + event.dump() + "}\n";
}

ordered_json event(const std::string& name, const std::string& session = "s1") {
  return ordered_json{{"session_id", session}, {"cwd", "/nowhere/project"}, {"hook_event_name", name}};
}

// The default session is the same as in `event`, so a later "Stop" built with defaults ends this
// ask.
ordered_json permission_request(const std::string& session = "s1") {
  auto e = event("PermissionRequest", session);
  e["tool_name"] = "Bash";
  e["tool_input"] = {{"command", "ls"}};
  e["pebblers_check"] = {{"danger", false}, {"allowable", true}};
  return e;
}

class LineHandler : public ::testing::Test {
 protected:
  // The receiver is taken out of `state_` here, so a test can act as the reader of its channel.
  LineHandler()
      : state_(borrowed_broadcaster(broadcaster_), make_registry("/nowhere", std::nullopt)),
        readings_(std::move(*state_.take_readings_receiver())) {}

  // Handles one line; gives the client's end of its connection.
  UniqueFd send(const std::string& line) {
    // The handler gets the only server end. Whether it keeps or drops that end is what the client
    // end shows.
    auto [server, client] = socket_pair();
    handle_line(state_, IncomingLine{line, std::move(server)});
    // A structured binding is not moved implicitly on return, so the move is spelled out.
    return std::move(client);
  }
  std::string logged(const std::string& line) {
    ::testing::internal::CaptureStderr();
    // The client end stays open until the captured text is returned, so the handler never meets a
    // closed peer here.
    auto client = send(line);
    return ::testing::internal::GetCapturedStderr();
  }
  size_t held() { return waiting_->lock()->size(); }

  // `state_` is built from this broadcaster, so it has to be declared first. Members are destroyed
  // in reverse order, which also makes it outlive `state_`.
  RecordingBroadcaster broadcaster_;
  AppState state_;
  ReadingsChannel::Receiver readings_;
  Guarded<Sessions>& sessions_ = state_.sessions;
  WaitingHooks* waiting_ = &state_.waiting;
};

// The size counts the newline: padding goes in before it, bringing the line to 1,048,577 bytes,
// one over the limit. The version 2 line lacks the other fields and is still reported for its
// version, so that is checked first. Columns count from 1: in `{"v":"1"}` column 8 is the quote
// that closes the string, and column 41 in the last case is the closing brace.
TEST_F(LineHandler, RejectedLinesAreLoggedAndChangeNothing) {
  std::string padded = envelope_line(event("SessionStart"));
  padded.insert(padded.size() - 1, std::string(1'048'577 - padded.size(), ' '));
  ASSERT_EQ(padded.size(), 1'048'577u);
  struct Case {
    std::string line;
    std::string log;
  } cases[] = {
      {padded, "[pebblers] dropped line: line of 1048577 bytes exceeds 1048576\n"},
      {"\r\n", "[pebblers] dropped line: malformed envelope: EOF while parsing a value at line 1 column 0\n"},
      {R"({"v":2,"anything":[1]})" "\n", "[pebblers] dropped line: unsupported envelope version 2\n"},
      {R"({"v":"1"})" "\n",
       "[pebblers] dropped line: malformed envelope: invalid type: string \"1\", expected u32 at line 1 column 8\n"},
      {R"({"v":1,"configDir":"/c","receivedAtMs":1})" "\n",
       "[pebblers] dropped line: malformed envelope: missing field `event` at line 1 column 41\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(logged(c.line), c.log) << c.line.substr(0, 60);
  }
  // The x lands between the closing brace and the newline, so a complete envelope is followed by
  // one stray character.
  auto trailing = envelope_line(event("SessionStart"));
  trailing.insert(trailing.size() - 1, "x");
  EXPECT_NE(logged(trailing).find("dropped line: malformed envelope: trailing characters"), std::string::npos);
  EXPECT_TRUE(sessions_.lock()->sessions.empty());
  EXPECT_EQ(broadcaster_.broadcasts(), 0u);
}

TEST_F(LineHandler, LineOfExactlyTheLimitIsDecodedAndCrLfEndsLikeLf) {
  std::string padded = envelope_line(event("SessionStart"));
  padded.insert(padded.size() - 1, std::string(1'048'576 - padded.size(), ' '));
  EXPECT_EQ(logged(padded), "");
  // A second session id makes the count of 2 below prove that both lines were handled, not just
  // the first.
  std::string crlf = envelope_line(event("SessionStart", "s2"));
  crlf.insert(crlf.size() - 1, "\r");
  EXPECT_EQ(logged(crlf), "");
  EXPECT_EQ(sessions_.lock()->sessions.size(), 2u);
  EXPECT_EQ(broadcaster_.broadcasts(), 2u);
}

TEST_F(LineHandler, PermissionRequestHoldsItsConnectionAndOtherLinesClose) {
  auto start = send(envelope_line(event("SessionStart")));
  EXPECT_EQ(read_until_closed(start.get()), "");  // closed by the handler
  auto asking = send(envelope_line(permission_request(), 2000));
  ASSERT_EQ(held(), 1u);
  auto ids = open_ask_ids(*sessions_.lock());
  ASSERT_EQ(ids.size(), 1u);
  // Held connections are keyed by ask id, which is how an answer finds its hook.
  EXPECT_EQ(waiting_->lock()->begin()->first, *ids.begin());

  // A later event that ends the ask lets its held hook go without a reply.
  auto stop = send(envelope_line(event("Stop"), 3000));
  EXPECT_EQ(held(), 0u);
  EXPECT_EQ(read_until_closed(asking.get()), "");
}

// The decision sent depends on the `paranoid` flag and not only on the reply: Allow goes out as
// allowUnseen while it is off, and AllowUnseen goes out as allow while it is on.
TEST_F(LineHandler, AnswerGoesToTheHeldHookAsAllowUnseenUnlessParanoid) {
  send(envelope_line(event("SessionStart")));
  auto asking = send(envelope_line(permission_request(), 2000));
  std::uint64_t id = *open_ask_ids(*sessions_.lock()).begin();
  // Taken after both events have broadcast, so the difference is due to the answer alone.
  size_t before = broadcaster_.broadcasts();
  EXPECT_TRUE(answer_ask(state_, id, Reply{Decision::Allow, {}}));
  EXPECT_EQ(read_until_closed(asking.get()), "{\"decision\":\"allowUnseen\"}\n");
  EXPECT_EQ(broadcaster_.broadcasts(), before + 1);
  EXPECT_TRUE(open_ask_ids(*sessions_.lock()).empty());
  // A second answer writes nothing and broadcasts nothing.
  EXPECT_FALSE(answer_ask(state_, id, Reply{Decision::Allow, {}}));
  EXPECT_EQ(broadcaster_.broadcasts(), before + 1);

  sessions_.lock()->paranoid = true;
  auto again = send(envelope_line(permission_request(), 4000));
  // The first ask was removed by its answer, so the first open id is that of the new ask.
  std::uint64_t id2 = *open_ask_ids(*sessions_.lock()).begin();
  EXPECT_TRUE(answer_ask(state_, id2, Reply{Decision::AllowUnseen, {}}));
  EXPECT_EQ(read_until_closed(again.get()), "{\"decision\":\"allow\"}\n");
}

TEST_F(LineHandler, AnswerToAGoneHookIsLoggedAndStillRemovesTheAsk) {
  send(envelope_line(event("SessionStart")));
  auto asking = send(envelope_line(permission_request(), 2000));
  std::uint64_t id = *open_ask_ids(*sessions_.lock()).begin();
  // Closing the client end first makes the write of the answer fail.
  asking.reset();
  ::testing::internal::CaptureStderr();
  bool ok = answer_ask(state_, id, Reply{Decision::Deny, {}});
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(ok);
  // Only the start of the message is compared; the reason after the colon is left open.
  EXPECT_NE(log.find("[pebblers] the hook for ask " + std::to_string(id) + " did not take its answer: "),
            std::string::npos);
  EXPECT_TRUE(open_ask_ids(*sessions_.lock()).empty());
}

TEST_F(LineHandler, DismissSendsASessionOffAndClosesItsHeldHook) {
  send(envelope_line(event("SessionStart")));
  auto asking = send(envelope_line(permission_request(), 2000));
  EXPECT_FALSE(dismiss(state_, "unknown"));
  EXPECT_TRUE(dismiss(state_, "s1"));
  EXPECT_EQ(read_until_closed(asking.get()), "");
  EXPECT_EQ(held(), 0u);
  // A dismissed session stays in the map as Leaving, and a second dismissal therefore returns
  // false.
  EXPECT_EQ(sessions_.lock()->sessions.at("s1").state, SessionState::Leaving);
  EXPECT_FALSE(dismiss(state_, "s1"));
}

TEST_F(LineHandler, ReadingsAreOfferedOnlyWhenASessionWorks) {
  std::optional<ReadingsRequest> got;
  // The worker blocks in `receive()` and writes `got`, which may be read only after the join.
  std::thread worker([&] { got = readings_.receive(); });
  while (!readings_.waiting()) std::this_thread::yield();
  send(envelope_line(event("SessionStart", "a")));  // idle: nothing offered
  EXPECT_TRUE(readings_.waiting());
  auto prompt = event("UserPromptSubmit", "b");
  prompt["prompt"] = "go";
  send(envelope_line(prompt, 2000));
  worker.join();
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->size(), 2u);
  // Both events carry the same cwd, so the two targets differ only in their second field.
  EXPECT_EQ((*got)[0], (ReadingTarget{"/nowhere/project", false}));
  EXPECT_EQ((*got)[1], (ReadingTarget{"/nowhere/project", true}));
}

TEST_F(LineHandler, ArgumentsOfTheAnswerCommandAreCheckedFirst) {
  struct Case {
    ordered_json args;
    std::string error;
  } cases[] = {
      {{{"reply", {{"decision", "deny"}}}}, "invalid args `askId` for command `answer_ask`: command answer_ask missing required key askId"},
      {{{"askId", 1.5}, {"reply", {{"decision", "deny"}}}},
       "invalid args `askId` for command `answer_ask`: invalid type: floating point `1.5`, expected u64"},
      {{{"askId", -1}, {"reply", {{"decision", "deny"}}}},
       "invalid args `askId` for command `answer_ask`: invalid value: integer `-1`, expected u64"},
      {{{"askId", 1}, {"reply", {{"decision", "maybe"}}}}, ""},
  };
  for (const auto& c : cases) {
    auto r = answer_ask_command(state_, c.args);
    ASSERT_FALSE(r.ok()) << c.args.dump();
    // An empty `error` marks a case whose full text is not pinned; the prefix check below still
    // covers it.
    if (!c.error.empty()) {
      EXPECT_EQ(r.error(), c.error);
    }
    // `rfind` with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(r.error().rfind("invalid args `", 0), 0u) << r.error();
  }
  auto ok = answer_ask_command(state_, {{"askId", 9}, {"reply", {{"decision", "deny"}}}});
  ASSERT_TRUE(ok.ok());
  // Ask 9 was never opened. The command itself succeeds and carries false as its value, unlike the
  // argument errors above.
  EXPECT_FALSE(*ok);
}

}  // namespace
}  // namespace pebbbblers
