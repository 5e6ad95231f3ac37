/*
 * Runs decode_envelope and decode_version_probe over JSON texts and pins both the decoded fields
 * and the exact error wording. A realistic sample line goes through both decoders first; later
 * tests use tables that pair a text with its expected outcome. Small helpers turn a result into a
 * single string, so a decode that succeeds by mistake shows up as a readable mismatch. The tables
 * cut positions off the messages, and a separate test checks line and column. The last test feeds
 * in deep nesting, oversized numbers and bad bytes.
 */
#include "core/envelope.hpp"

#include <gtest/gtest.h>

#include <string>

namespace pebbbblers {
namespace {

using Json = nlohmann::ordered_json;

// The hook client's line for the first event of the fixture session.
constexpr const char* kLine =
    R"({"v":1,"agent":"claude-code","configDir":"/home/u/.claude",)"
    R"("pids":[{"pid":4242,"name":"claude"},{"pid":100,"name":"bash"}],)"
    R"("termEnv":{"TERM_PROGRAM":"kitty","CLAUDE_PID":"4242"},"receivedAtMs":1766300000000,)"
    R"("event":{"session_id":"9a70","transcript_path":"/home/u/.claude/projects/-home-u/9a70.jsonl",)"
    R"("cwd":"/home/u","hook_event_name":"SessionStart","source":"startup"}})";

// A success becomes "(decoded)", which equals none of the expected messages, so a text that is
// accepted when it should be rejected fails the comparison.
std::string message_of(const Result<Envelope>& r) { return r ? std::string("(decoded)") : r.error(); }
// A success reads "v=" plus the number, so one table column can hold either outcome: {"v":2} gives
// "v=2", while {} gives the missing field message.
std::string probe_message(std::string_view text) {
  auto r = decode_version_probe(text);
  return r ? "v=" + std::to_string(*r) : r.error();
}

// The message without its position, which the tests pin only where it matters.
std::string without_position(const std::string& message) {
  auto at = message.rfind(" at line ");
  return at == std::string::npos ? message : message.substr(0, at);
}

TEST(Envelope, DecodesTheHookClientsLine) {
  auto probe = decode_version_probe(kLine);
  // ASSERT leaves the test on an error, so the dereference below runs only when there is a value.
  ASSERT_TRUE(probe) << probe.error();
  EXPECT_EQ(*probe, 1u);
  auto e = decode_envelope(kLine);
  ASSERT_TRUE(e) << e.error();
  EXPECT_EQ(e->v, 1u);
  EXPECT_EQ(e->agent, AgentKind::ClaudeCode);
  EXPECT_EQ(e->config_dir, "/home/u/.claude");
  EXPECT_EQ(e->pids, (std::vector<ProcInfo>{{4242, "claude"}, {100, "bash"}}));
  ASSERT_EQ(e->term_env.size(), 2u);
  EXPECT_EQ(e->term_env.begin()->first, "CLAUDE_PID");  // ordered by key
  EXPECT_EQ(e->received_at_ms, 1766300000000u);
  ASSERT_TRUE(e->event.is_object());
  EXPECT_EQ(e->event.begin().key(), "session_id");  // the event keeps its key order
  // The dumped texts match only if the keys come in the same order all through the event, which
  // the check of the first key cannot show.
  EXPECT_EQ(e->event.dump(), Json::parse(kLine)["event"].dump());
}

TEST(Envelope, KeyOrderDefaultsAndExtraKeys) {
  // `agent`, `pids` and `termEnv` are left out and take their defaults, and the unknown `newer` is
  // skipped. A null `event` counts as present.
  auto e = decode_envelope(
      R"( {"event":null,"receivedAtMs":5,"newer":{"x":[1,{"y":2}]},"configDir":"c","v":1} )");
  ASSERT_TRUE(e) << e.error();
  EXPECT_EQ(e->agent, AgentKind::ClaudeCode);
  EXPECT_TRUE(e->pids.empty());
  EXPECT_TRUE(e->term_env.empty());
  EXPECT_TRUE(e->event.is_null());
  EXPECT_EQ(e->received_at_ms, 5u);

  // An agent may also be written as an object with its name as the key and null as the value.
  auto codex = decode_envelope(R"({"v":1,"agent":{"codex":null},"configDir":"c","receivedAtMs":0,"event":{}})");
  ASSERT_TRUE(codex) << codex.error();
  EXPECT_EQ(codex->agent, AgentKind::Codex);
  auto gemini = decode_envelope(R"({"v":1,"agent":"gemini","configDir":"c","receivedAtMs":0,"event":{}})");
  ASSERT_TRUE(gemini);
  EXPECT_EQ(gemini->agent, AgentKind::Gemini);

  // A repeated key inside termEnv keeps the last value, so b ends as "3". A repeated field of the
  // envelope itself is an error instead.
  auto env = decode_envelope(
      R"({"v":1,"configDir":"c","termEnv":{"b":"1","a":"2","b":"3"},"receivedAtMs":0,"event":1})");
  ASSERT_TRUE(env) << env.error();
  EXPECT_EQ(env->term_env, (std::map<std::string, std::string>{{"a", "2"}, {"b", "3"}}));

  // A process may be a [pid, name] pair or an object. In the object the key order is free and the
  // extra `ppid` is dropped.
  auto pids = decode_envelope(R"({"v":1,"configDir":"c","pids":[[7,"bash"],{"name":"x","pid":8,"ppid":1}],)"
                              R"("receivedAtMs":0,"event":1})");
  ASSERT_TRUE(pids) << pids.error();
  EXPECT_EQ(pids->pids, (std::vector<ProcInfo>{{7, "bash"}, {8, "x"}}));
}

TEST(Envelope, Messages) {
  // Null is not the same as absent: `pids` may be left out, but `"pids":null` is an error. In the
  // array form the fields go by place: v, agent, configDir, pids, termEnv, receivedAtMs, event.
  // `[1]` reports length 2, not 1, because agent in second place has a default and configDir in
  // third is the first required one missing. 18446744073709551616 is 2^64, one above the largest
  // u64, and `-0` reads as a float.
  struct Case {
    const char* text;
    const char* message;  // without position
  } cases[] = {
      {R"({"v":1,"pids":[],"event":{}})", "missing field `configDir`"},
      {R"({"v":1,"configDir":"c","receivedAtMs":1})", "missing field `event`"},
      {R"({"configDir":"c","receivedAtMs":1,"event":1})", "missing field `v`"},
      {R"({"v":1,"configDir":"c","event":1})", "missing field `receivedAtMs`"},
      {R"({"v":1,"v":1,"configDir":"c","receivedAtMs":1,"event":1})", "duplicate field `v`"},
      {R"({"v":1,"configDir":"c","receivedAtMs":1,"event":1,"event":2})", "duplicate field `event`"},
      {R"({"v":1,"agent":null,"configDir":"c","receivedAtMs":1,"event":1})", "expected value"},
      {R"({"v":1,"agent":"Codex","configDir":"c","receivedAtMs":1,"event":1})",
       "unknown variant `Codex`, expected one of `claude-code`, `codex`, `gemini`"},
      {R"({"v":1,"agent":{"codex":1},"configDir":"c","receivedAtMs":1,"event":1})",
       "invalid type: integer `1`, expected unit"},
      {R"({"v":1,"configDir":null,"receivedAtMs":1,"event":1})", "invalid type: null, expected a string"},
      {R"({"v":1,"configDir":"c","pids":null,"receivedAtMs":1,"event":1})",
       "invalid type: null, expected a sequence"},
      {R"({"v":1,"configDir":"c","pids":{},"receivedAtMs":1,"event":1})",
       "invalid type: map, expected a sequence"},
      {R"({"v":1,"configDir":"c","termEnv":null,"receivedAtMs":1,"event":1})",
       "invalid type: null, expected a map"},
      {R"({"v":1,"configDir":"c","termEnv":{"A":1},"receivedAtMs":1,"event":1})",
       "invalid type: integer `1`, expected a string"},
      {R"({"v":1,"configDir":"c","pids":[[7]],"receivedAtMs":1,"event":1})",
       "invalid length 1, expected struct ProcInfo with 2 elements"},
      {R"({"v":1,"configDir":"c","pids":[{"pid":7}],"receivedAtMs":1,"event":1})", "missing field `name`"},
      {R"({"v":1,"configDir":"c","pids":[{"pid":-7,"name":"x"}],"receivedAtMs":1,"event":1})",
       "invalid value: integer `-7`, expected u32"},
      {R"({"v":1,"configDir":"c","pids":["x"],"receivedAtMs":1,"event":1})",
       "invalid type: string \"x\", expected struct ProcInfo"},
      {R"({"v":1,"configDir":"c","receivedAtMs":-1,"event":1})", "invalid value: integer `-1`, expected u64"},
      {R"({"v":1,"configDir":"c","receivedAtMs":18446744073709551616,"event":1})",
       "invalid value: integer `18446744073709551616`, expected u64"},
      {R"({"v":1,"configDir":"c","receivedAtMs":-99999999999999999999,"event":1})",
       "invalid value: integer `-99999999999999999999`, expected u64"},
      {R"({"v":1,"configDir":"c","receivedAtMs":-0,"event":1})", "invalid type: floating point `-0.0`, expected u64"},
      {R"({"v":1,"configDir":"c","receivedAtMs":1e3,"event":1})", "invalid type: floating point `1000.0`, expected u64"},
      {R"({"v":1,"configDir":"c","pids":[[99999999999999999999,"x"]],"receivedAtMs":1,"event":1})",
       "invalid value: integer `99999999999999999999`, expected u32"},
      {R"({"v":1,"configDir":"c","receivedAtMs":1.5,"event":1})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"v":"1","configDir":"c","receivedAtMs":1,"event":1})", "invalid type: string \"1\", expected u32"},
      {R"({"v":1,"configDir":"c","receivedAtMs":1,"event":1} {})", "trailing characters"},
      {R"([1])", "invalid length 2, expected struct Envelope with 7 elements"},
      {R"([1,"codex","c",[],{}])", "invalid length 5, expected struct Envelope with 7 elements"},
      {R"([1,"codex","c",[],{},0,null,9])", "trailing characters"},
      {R"("envelope")", "invalid type: string \"envelope\", expected struct Envelope"},
      {"", "EOF while parsing a value"},
      {R"({"v":1,)", "EOF while parsing a value"},
      {R"({"v":1)", "EOF while parsing an object"},
  };
  // The input is streamed after the check so that a failing row names itself; all rows share this
  // one line.
  for (const Case& c : cases)
    EXPECT_EQ(without_position(message_of(decode_envelope(c.text))), c.message) << c.text;
}

TEST(Envelope, MessagesCarryTheirPosition) {
  // Columns count from 1. The object fills columns 1 to 50, the space is 51, and the second
  // opening brace, the first surplus character, is 52.
  EXPECT_EQ(message_of(decode_envelope(R"({"v":1,"configDir":"c","receivedAtMs":1,"event":1} {})")),
            "trailing characters at line 1 column 52");
  // The position is the closing quote of the second key, the third character after the line break,
  // so the repeat is reported before its value is read.
  EXPECT_EQ(message_of(decode_envelope("{\"v\":1,\n\"v\":2}")), "duplicate field `v` at line 2 column 3");
  EXPECT_EQ(message_of(decode_envelope("[1]")),
            "invalid length 2, expected struct Envelope with 7 elements at line 1 column 3");
  // A missing field is known only once the object ends, so the position is the closing brace,
  // character 23.
  EXPECT_EQ(message_of(decode_envelope(R"({"v":1,"configDir":"c"})")),
            "missing field `receivedAtMs` at line 1 column 23");
  // 4294967296 is 2^32, one too big for u32. Five characters come before its ten digits, so the
  // last digit is in column 15.
  EXPECT_EQ(probe_message(R"({"v":4294967296})"), "invalid value: integer `4294967296`, expected u32 at line 1 column 15");
  EXPECT_EQ(probe_message("{\n \"v\": 184467440737095516160 }"),
            "invalid value: integer `184467440737095516160`, expected u32 at line 2 column 27");
  // 400 digits exceed what a double can hold, so the message has to quote the digits as written.
  // The column is 5 + 400 = 405.
  const std::string huge(400, '9');
  EXPECT_EQ(probe_message(R"({"v":)" + huge + "}"),
            "invalid value: integer `" + huge + "`, expected u32 at line 1 column 405");
}

TEST(Envelope, VersionProbe) {
  // The probe ignores what other fields hold, so `"configDir":null` passes here though the
  // envelope decoder rejects it. The text must still be whole and name v once. Its array form has
  // one element, which makes a second one trailing characters.
  struct Case {
    const char* text;
    const char* result;  // "v=N" or the message without position
  } cases[] = {
      {R"({"v":2})", "v=2"},
      {R"({"x":[1,2,{"deep":true}],"v":1,"agent":"nobody"})", "v=1"},  // only v is read
      {R"({"v":1,"configDir":null})", "v=1"},
      {R"([1])", "v=1"},
      {R"({"v":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"v":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"v":1,"v":1})", "duplicate field `v`"},
      {R"({})", "missing field `v`"},
      {R"([])", "invalid length 0, expected struct VersionProbe with 1 element"},
      {R"([1,"claude-code"])", "trailing characters"},
      {R"(null)", "invalid type: null, expected struct VersionProbe"},
      {R"({"v":1}x)", "trailing characters"},
  };
  for (const Case& c : cases) EXPECT_EQ(without_position(probe_message(c.text)), c.result) << c.text;
  // The writer's whole array passes the envelope decoder, not the probe.
  const char* array = R"([1,"claude-code","c",[[1,"x"]],{"A":"b"},7,{"k":1}])";
  EXPECT_EQ(without_position(probe_message(array)), "trailing characters");
  auto e = decode_envelope(array);
  ASSERT_TRUE(e) << e.error();
  EXPECT_EQ(e->received_at_ms, 7u);
  EXPECT_EQ(e->pids, (std::vector<ProcInfo>{{1, "x"}}));
}

TEST(Envelope, HostileInputNeverCrashes) {
  // Wraps `inner` in `depth` pairs of brackets. An empty `inner` leaves an empty array in the
  // middle, so the text is still valid JSON.
  auto nested = [](int depth, std::string_view inner) {
    return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
  };
  auto in_event = [](const std::string& event) {
    return R"({"v":1,"configDir":"c","receivedAtMs":1,"event":)" + event + "}";
  };
  // The envelope object is level 1; the event may reach level 127.
  EXPECT_TRUE(decode_envelope(in_event(nested(126, "1"))));
  // The envelope plus 127 arrays makes 128 levels, one past the limit.
  EXPECT_EQ(without_position(message_of(decode_envelope(in_event(nested(127, "1"))))),
            "recursion limit exceeded");
  EXPECT_EQ(without_position(message_of(decode_envelope(in_event(nested(100000, ""))))),
            "recursion limit exceeded");
  // Unknown values are skipped however deep, and still checked.
  EXPECT_TRUE(decode_version_probe(R"({"x":)" + nested(100000, "") + R"(,"v":1})"));
  // The object's closing brace is left off here: skipping a deep value must not hide a broken end
  // of the text.
  EXPECT_FALSE(decode_version_probe(R"({"x":)" + nested(100000, "") + R"(,"v":1)"));
  EXPECT_FALSE(decode_version_probe(R"({"x":)" + std::string(100000, '[') + R"(,"v":1})"));
  // The exponent puts this number far beyond the range of a double, so it has to be refused rather
  // than turned into infinity.
  EXPECT_FALSE(decode_envelope(in_event("1" + std::string(5000, '0') + "e99999")));
  // JSON allows control characters in a string only when escaped, and this one is a raw byte.
  EXPECT_FALSE(decode_envelope("{\"v\":1,\"configDir\":\"a\x01\"}"));
  // Bytes that are not UTF-8 never reach the model.
  EXPECT_EQ(without_position(message_of(decode_envelope(in_event("\"a\xff\"")))), "invalid unicode code point");
}

}  // namespace
}  // namespace pebbbblers
