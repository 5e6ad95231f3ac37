/*
 * Tests a streaming JSON reader by checking decoded values and exact error texts. Small decoders
 * describe a record with a table of fields, and read_record calls back with a field's index so
 * that the callback reads the value straight into a struct. decode_env and decode_probe run this
 * over text through decode_text, while read_patch is a template that also runs over values that
 * are already parsed. Errors from text carry a line and column, which the tests build with at(),
 * so a change in wording or in where the reader stops shows up as a failure. Other tests cover
 * parse_json, the number and value descriptions, and calls made on a reader directly.
 */
#include "core/json_reader.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pebbbblers {
namespace {

using json::JsonReader;
using json::ordered_json;

// A record shaped like the hook envelope, to exercise the record reader the
// way real decoders use it.
struct Proc {
  uint32_t pid = 0;
  std::string name;
};
struct Env {
  uint32_t v = 0;
  // An index into kAgents, not a name. The field is optional, so a record without it keeps 0,
  // which is the same result as an explicit "claude-code".
  size_t agent = 0;
  std::string config_dir;
  std::vector<Proc> pids;
  std::map<std::string, std::string> term_env;
  uint64_t received_at_ms = 0;
  ordered_json event;
};

// The position in this table is the index handed to the read_record callback, and also the
// element's place in the array form. Entries are required unless marked false: below, a missing
// configDir is an error while a missing pids is not.
constexpr json::Field kProcFields[] = {{"pid"}, {"name"}};
constexpr json::Record kProc{"ProcInfo", kProcFields};
constexpr json::Field kEnvFields[] = {{"v"},         {"agent", false},   {"configDir"}, {"pids", false},
                                      {"termEnv", false}, {"receivedAtMs"}, {"event"}};
constexpr json::Record kEnv{"Envelope", kEnvFields};
constexpr json::Field kProbeFields[] = {{"v"}};
constexpr json::Record kProbe{"VersionProbe", kProbeFields};
constexpr std::string_view kAgents[] = {"claude-code", "codex", "gemini"};

// With two fields in kProcFields, index 0 is pid and the other branch can only be name. A third
// field would need a branch of its own, or it would be read into name.
Result<void> read_proc(JsonReader& r, Proc& p) {
  return r.read_record(kProc, [&](JsonReader& r, size_t f) {
    return f == 0 ? r.read_u32(p.pid) : r.read_string(p.name);
  });
}

// The case numbers follow the order of kEnvFields, so inserting or moving a field there means
// renumbering the switch. A half-filled Env never reaches the caller, because a failure returns
// the error instead of e.
Result<Env> decode_env(std::string_view text) {
  Env e;
  auto done = json::decode_text(text, [&](JsonReader& r) {
    return r.read_record(kEnv, [&](JsonReader& r, size_t f) -> Result<void> {
      switch (f) {
        case 0: return r.read_u32(e.v);
        case 1: {
          // Returns the index of the matched name. Its result holds a number while the callback
          // returns Result<void>, so the error has to be moved out and rewrapped rather than
          // returned as it is.
          auto a = r.read_unit_variant(kAgents);
          if (!a) return std::move(a).take_error();
          e.agent = *a;
          return {};
        }
        case 2: return r.read_string(e.config_dir);
        // The element is appended first and then filled in place. The reference stays valid during
        // the read because nothing else is appended until read_proc returns.
        case 3: return r.read_seq([&](JsonReader& r) { return read_proc(r, e.pids.emplace_back()); });
        case 4:
          // A repeated key lands in the same map slot and is overwritten, so the last value wins.
          // A decoder that wants to refuse repeats has to check for them here.
          return r.read_map([&](JsonReader& r, std::string key) {
            return r.read_string(e.term_env[std::move(key)]);
          });
        case 5: return r.read_u64(e.received_at_ms);
        // Index 6, the event, takes a value of any type, null included. A null event is therefore
        // present and valid, unlike a missing one.
        default: return r.read_value(e.event);
      }
    });
  });
  if (!done) return make_error(done.error());
  return e;
}

// The callback ignores the index because kProbe has a single field. Other keys are skipped without
// a look at their types, so the version can be read from a record that decode_env would refuse,
// such as one with "pids":null.
Result<uint32_t> decode_probe(std::string_view text) {
  uint32_t v = 0;
  auto done = json::decode_text(text, [&](JsonReader& r) {
    return r.read_record(kProbe, [&](JsonReader& r, size_t) { return r.read_u32(v); });
  });
  if (!done) return make_error(done.error());
  return v;
}

// Builds the position suffix of the expected errors. Lines count from 1, but a column can be 0: at
// the start of empty input, or when the error is on a newline that has just been counted.
std::string at(std::string_view msg, size_t line, size_t column) {
  return std::string(msg) + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// Has no newline, although the literal is split in two, so a column in it equals a byte count. The
// trailing-characters case below relies on that: after a space, the extra brace stands at
// kGood.size() + 2.
const std::string kGood =
    R"({"v":1,"agent":"codex","configDir":"/c","pids":[{"pid":7,"name":"zsh"}],)"
    R"("termEnv":{"b":"2","a":"1"},"receivedAtMs":1700000000000,"event":{"z":1,"a":[true,null]}})";

TEST(JsonRecord, DecodesBothFormsWithDefaults) {
  auto e = decode_env(kGood);
  ASSERT_TRUE(e.ok()) << e.error();
  EXPECT_EQ(e->v, 1u);
  EXPECT_EQ(e->agent, 1u);
  EXPECT_EQ(e->config_dir, "/c");
  ASSERT_EQ(e->pids.size(), 1u);
  EXPECT_EQ(e->pids[0].pid, 7u);
  EXPECT_EQ(e->received_at_ms, 1700000000000u);
  EXPECT_EQ(e->event.dump(), R"({"z":1,"a":[true,null]})");  // key order kept

  // Keys in any order, unknown keys (even deeply nested) skipped, optional ones absent.
  std::string deep = "[" + std::string(5000, '[') + std::string(5000, ']') + "]";
  // The value of x is 5001 arrays deep, far beyond the 128 levels at which parse_json gives up. It
  // passes because x is unknown and its value is skipped, not built.
  auto f = decode_env(R"({"event":null,"x":)" + deep + R"(,"receivedAtMs":2,"configDir":"d","v":1})");
  ASSERT_TRUE(f.ok()) << f.error();
  EXPECT_EQ(f->agent, 0u);
  EXPECT_TRUE(f->pids.empty());
  EXPECT_TRUE(f->term_env.empty());
  EXPECT_TRUE(f->event.is_null());

  // Array form, and the object form of a unit variant.
  auto g = decode_env(R"([1,{"gemini":null},"d",[[5,"bash"]],{},3,{}])");
  ASSERT_TRUE(g.ok()) << g.error();
  // A variant may also be written as an object with one key and a null value, so {"gemini":null}
  // gives index 2 just as "gemini" would.
  EXPECT_EQ(g->agent, 2u);
  EXPECT_EQ(g->pids[0].name, "bash");

  // Map entries arrive in order with repeats; the decoder decides.
  auto h = decode_env(R"({"v":1,"configDir":"d","receivedAtMs":1,"event":1,"termEnv":{"a":"x","a":"y"}})");
  ASSERT_TRUE(h.ok()) << h.error();
  EXPECT_EQ(h->term_env.at("a"), "y");
}

TEST(JsonRecord, MessagesAndPositions) {
  struct Case {
    std::string text;
    std::string message;
  };
  const std::string agents = "expected one of `claude-code`, `codex`, `gemini`";
  // Columns show where the reader stood. A wrong scalar is reported at its last character:
  // 4294967296 fills columns 6 to 15, hence 15. A duplicate key is reported just before its colon,
  // so two spaces after the second "v" move the column from 10 to 12. A short array names the
  // index of the first missing required field: "[1]" gives length 2, because agent at index 1 may
  // be absent and configDir at index 2 may not.
  const Case cases[] = {
      {R"({"v":1})", at("missing field `configDir`", 1, 7)},
      {R"({"v":1,"configDir":"c","receivedAtMs":5})", at("missing field `event`", 1, 40)},
      {R"({"v":1,"v":2})", at("duplicate field `v`", 1, 10)},
      {R"({"v":1,"v"  :2})", at("duplicate field `v`", 1, 12)},
      {R"({"agent":"Codex"})", at("unknown variant `Codex`, " + agents, 1, 16)},
      {R"({"agent":null})", at("expected value", 1, 10)},
      {R"({"agent":5})", at("expected value", 1, 10)},
      {R"({"agent":{"codex":1}})", at("invalid type: integer `1`, expected unit", 1, 19)},
      {R"({"agent":{"codex":null,"x":1}})", at("expected value", 1, 22)},
      {R"({"agent":{5:null}})", at("invalid type: integer `5`, expected variant identifier", 1, 11)},
      {R"({"pids":null})", at("invalid type: null, expected a sequence", 1, 12)},
      {R"({"pids":{}})", at("invalid type: map, expected a sequence", 1, 8)},
      {R"({"pids":[[5]]})", at("invalid length 1, expected struct ProcInfo with 2 elements", 1, 12)},
      {R"({"pids":[[5,"a",1]]})", at("trailing characters", 1, 17)},
      {R"({"termEnv":null})", at("invalid type: null, expected a map", 1, 15)},
      {R"({"termEnv":{"a":1}})", at("invalid type: integer `1`, expected a string", 1, 17)},
      {R"({"v":4294967296})", at("invalid value: integer `4294967296`, expected u32", 1, 15)},
      {R"({"v":-1})", at("invalid value: integer `-1`, expected u32", 1, 7)},
      {R"({"v":-0})", at("invalid type: floating point `-0.0`, expected u32", 1, 7)},
      {R"({"v":1.0})", at("invalid type: floating point `1.0`, expected u32", 1, 8)},
      {R"({"v":1e2})", at("invalid type: floating point `100.0`, expected u32", 1, 8)},
      {R"({"v":18446744073709551616})",
       at("invalid type: floating point `1.8446744073709552e19`, expected u32", 1, 25)},
      {R"({"v":"1\"x"})", at(R"(invalid type: string "1\"x", expected u32)", 1, 11)},
      {R"({"v":true})", at("invalid type: boolean `true`, expected u32", 1, 9)},
      {R"({"v":[]})", at("invalid type: sequence, expected u32", 1, 5)},
      {R"({"v":nul})", at("expected ident", 1, 9)},
      {R"({"v":1,"configDir":"c","receivedAtMs":-5})", at("invalid value: integer `-5`, expected u64", 1, 40)},
      {"5", at("invalid type: integer `5`, expected struct Envelope", 1, 1)},
      {R"("abc")", at(R"(invalid type: string "abc", expected struct Envelope)", 1, 5)},
      {"null", at("invalid type: null, expected struct Envelope", 1, 4)},
      {"[1]", at("invalid length 2, expected struct Envelope with 7 elements", 1, 3)},
      {"[]", at("invalid length 0, expected struct Envelope with 7 elements", 1, 2)},
      {kGood + " {}", at("trailing characters", 1, kGood.size() + 2)},
      {R"({"x":[1,2,}})", at("expected value", 1, 11)},
      {R"({"x":01})", at("invalid number", 1, 7)},
      {R"({"x":{"a" 1}})", at("expected `:`", 1, 11)},
      {R"({"x":{"a":1,}})", at("key must be a string", 1, 13)},
      {R"({"x":"a)", at("EOF while parsing a string", 1, 7)},
      {R"({"x":[)", at("EOF while parsing a list", 1, 6)},
      {"{\"x\":\"a\x01\"}", at("control character (\\u0000-\\u001F) found while parsing a string", 1, 7)},
      {"{\"configDir\":\"a\x01\"}", at("control character (\\u0000-\\u001F) found while parsing a string", 1, 16)},
      {"{\n  \"v\": x}", at("expected value", 2, 8)},
  };
  for (const auto& c : cases) {
    auto e = decode_env(c.text);
    ASSERT_FALSE(e.ok()) << c.text;
    EXPECT_EQ(e.error(), c.message) << c.text;
  }
}

TEST(JsonRecord, VersionProbeReadsOnlyV) {
  // Both pids and agent are invalid for an Envelope here, yet the probe succeeds because it skips
  // them.
  EXPECT_EQ(decode_probe(R"({"v":2,"pids":null,"agent":"Codex"})").value(), 2u);
  EXPECT_EQ(decode_probe("[1]").value(), 1u);
  // An extra element and a dangling comma are told apart, though both are reported at column 4:
  // the first at the 2, the second at the closing bracket.
  EXPECT_EQ(decode_probe("[1,2]").error(), at("trailing characters", 1, 4));
  EXPECT_EQ(decode_probe("[1,]").error(), at("trailing comma", 1, 4));
  EXPECT_EQ(decode_probe("[]").error(), at("invalid length 0, expected struct VersionProbe with 1 element", 1, 2));
  EXPECT_EQ(decode_probe(R"({"v":1,"v":1})").error(), at("duplicate field `v`", 1, 10));
  EXPECT_EQ(decode_probe(R"({"w":1})").error(), at("missing field `v`", 1, 7));
}

TEST(JsonParse, SyntaxErrors) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"", at("EOF while parsing a value", 1, 0)},
      {"   ", at("EOF while parsing a value", 1, 3)},
      {"{", at("EOF while parsing an object", 1, 1)},
      {"[", at("EOF while parsing a list", 1, 1)},
      {"[1", at("EOF while parsing a list", 1, 2)},
      {"[1 2]", at("expected `,` or `]`", 1, 4)},
      {"[1,]", at("trailing comma", 1, 4)},
      {R"({"a":1,})", at("trailing comma", 1, 8)},
      {R"({"a":1 "b":2})", at("expected `,` or `}`", 1, 8)},
      {R"({"a" 1})", at("expected `:`", 1, 6)},
      {"{1:2}", at("key must be a string", 1, 2)},
      {"x", at("expected value", 1, 1)},
      {"]", at("expected value", 1, 1)},
      {"tru", at("EOF while parsing a value", 1, 3)},
      {"trux", at("expected ident", 1, 4)},
      {"1 2", at("trailing characters", 1, 3)},
      {"{} x", at("trailing characters", 1, 4)},
      {"01", at("invalid number", 1, 2)},
      {"-", at("EOF while parsing a value", 1, 1)},
      {"-x", at("invalid number", 1, 2)},
      {"1.", at("EOF while parsing a value", 1, 2)},
      {"1.x", at("invalid number", 1, 3)},
      {"1e", at("EOF while parsing a value", 1, 2)},
      {"1e+x", at("invalid number", 1, 4)},
      {"1e400", at("number out of range", 1, 5)},
      {"-1.5e309", at("number out of range", 1, 8)},
      {"1e99999999999", at("number out of range", 1, 12)},
      {R"("\x")", at("invalid escape", 1, 3)},
      {R"("\u12G4")", at("invalid escape", 1, 7)},
      {R"("\u12)", at("EOF while parsing a string", 1, 5)},
      {R"("\ud800")", at("unexpected end of hex escape", 1, 8)},
      {R"("\ud800\n")", at("unexpected end of hex escape", 1, 9)},
      {R"("\ud800\u0041")", at("lone leading surrogate in hex escape", 1, 13)},
      {R"("\udc00")", at("lone leading surrogate in hex escape", 1, 7)},
      {"\"a\nb\"", at("control character (\\u0000-\\u001F) found while parsing a string", 2, 0)},
      {"\"\xff\"", at("invalid unicode code point", 1, 3)},
      {"\"abc", at("EOF while parsing a string", 1, 4)},
  };
  for (const auto& c : cases) {
    auto v = json::parse_json(c.text);
    ASSERT_FALSE(v.ok()) << c.text;
    EXPECT_EQ(v.error(), c.message) << testing::PrintToString(c.text);
  }
}

TEST(JsonParse, NestingIsLimitedWithoutRecursingTooDeep) {
  const auto nest = [](size_t n) { return std::string(n, '[') + std::string(n, ']'); };
  // 127 levels are the most that parse, and the 128th opening bracket is the one refused. The run
  // of 100000 brackets below fails at the same column, so the depth of the input does not decide
  // how deep the parser goes.
  EXPECT_TRUE(json::parse_json(nest(127)).ok());
  EXPECT_EQ(json::parse_json(nest(128)).error(), at("recursion limit exceeded", 1, 128));
  // Braces fail long before the depth limit, since the second one stands where a key must be.
  EXPECT_EQ(json::parse_json(std::string(100000, '{')).error(), at("key must be a string", 1, 2));
  EXPECT_EQ(json::parse_json(nest(100000)).error(), at("recursion limit exceeded", 1, 128));
  // Inside a record the record itself is the first level.
  const std::string head = R"({"v":1,"configDir":"c","receivedAtMs":1,"event":)";
  // The record uses one of the 127 levels, which leaves 126 for the event. With 127 arrays, the
  // last opening bracket is the 128th level, at head.size() + 127.
  EXPECT_TRUE(decode_env(head + nest(126) + "}").ok());
  EXPECT_EQ(decode_env(head + nest(127) + "}").error(), at("recursion limit exceeded", 1, head.size() + 127));
  // Skipped values have no limit, however deep.
  EXPECT_EQ(decode_probe(R"({"x":)" + nest(200000) + R"(,"v":1})").value(), 1u);
  // The prefix {"x": takes 5 columns and the brackets 200000, so the brace at column 200006 is met
  // where an element should start.
  EXPECT_EQ(decode_probe(R"({"x":)" + std::string(200000, '[') + "}").error(),
            at("expected value", 1, 200006));
}

TEST(JsonParse, NumbersAndStrings) {
  EXPECT_TRUE(json::parse_json("18446744073709551615")->is_number_unsigned());
  EXPECT_EQ(json::parse_json("18446744073709551615")->get<uint64_t>(), UINT64_MAX);
  // One above the uint64_t maximum turns into a double instead of failing. The same happens below
  // to one less than INT64_MIN, so callers must check the number's type before they take it as an
  // integer.
  EXPECT_TRUE(json::parse_json("18446744073709551616")->is_number_float());
  EXPECT_DOUBLE_EQ(json::parse_json("18446744073709551616")->get<double>(), 18446744073709551616.0);
  EXPECT_EQ(json::parse_json("-9223372036854775808")->get<int64_t>(), INT64_MIN);
  EXPECT_TRUE(json::parse_json("-9223372036854775808")->is_number_integer());
  EXPECT_TRUE(json::parse_json("-9223372036854775809")->is_number_float());
  EXPECT_TRUE(json::parse_json("123456789012345678901234567890e-10")->is_number_float());
  // Minus zero becomes a float because an integer cannot keep the sign. That is why the u32 case
  // above reports it as floating point `-0.0`.
  EXPECT_TRUE(json::parse_json("-0")->is_number_float());
  // A number too small for a double becomes 0, while one too large, such as 1e400, is an error. In
  // the next check a zero mantissa stays 0 however large the exponent is.
  EXPECT_EQ(json::parse_json("1e-400")->get<double>(), 0.0);
  EXPECT_EQ(json::parse_json("0e999999999999")->get<double>(), 0.0);
  EXPECT_EQ(json::parse_json("-12.5E+1")->get<double>(), -125.0);
  EXPECT_EQ(json::parse_json(R"(" \u00e9\ud83d\ude00\/\b\f\n\r\t\"\\ ")")->get<std::string>(),
            " \xC3\xA9\xF0\x9F\x98\x80/\b\f\n\r\t\"\\ ");
  // A repeated key keeps its first place and the later value; many keys too.
  EXPECT_EQ(json::parse_json(R"({"a":1,"b":2,"a":3})")->dump(), R"({"a":3,"b":2})");
  // Writes k0 to k39 and then repeats k3 and k39, which makes 42 entries but 40 keys. Both repeats
  // must change the value in place, so k39 is still last because it was last the first time.
  std::string many = "{";
  for (int i = 0; i < 40; ++i) many += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  many += R"("k3":"x","k39":"y"})";
  auto m = json::parse_json(many);
  ASSERT_TRUE(m.ok()) << m.error();
  EXPECT_EQ(m->size(), 40u);
  EXPECT_EQ(m->begin().key(), "k0");
  EXPECT_EQ((*m)["k3"], "x");
  EXPECT_EQ((*m)["k39"], "y");
  EXPECT_EQ(std::prev(m->end()).key(), "k39");
}

TEST(JsonParse, Descriptions) {
  EXPECT_EQ(json::format_float(1.5), "1.5");
  EXPECT_EQ(json::format_float(1.0), "1.0");
  EXPECT_EQ(json::format_float(100.0), "100.0");
  // The switch to exponent form lies between 1e15 and 1e16. Whole numbers in plain form keep a
  // ".0", so a float in a message can't be mistaken for an integer.
  EXPECT_EQ(json::format_float(1e15), "1000000000000000.0");
  EXPECT_EQ(json::format_float(1e16), "1e16");
  EXPECT_EQ(json::format_float(1.25e17), "1.25e17");
  EXPECT_EQ(json::format_float(1e300), "1e300");
  EXPECT_EQ(json::format_float(0.0001), "0.0001");
  EXPECT_EQ(json::format_float(1.5e-7), "1.5e-7");
  EXPECT_EQ(json::format_float(-0.0), "-0.0");
  EXPECT_EQ(json::format_float(123.456), "123.456");
  EXPECT_EQ(json::describe_value(nullptr), "null");
  EXPECT_EQ(json::describe_value(false), "boolean `false`");
  // The casts pick the unsigned and signed storage types of the JSON library, and both must be
  // described simply as an integer.
  EXPECT_EQ(json::describe_value(ordered_json(uint64_t{5})), "integer `5`");
  EXPECT_EQ(json::describe_value(ordered_json(int64_t{-5})), "integer `-5`");
  EXPECT_EQ(json::describe_value("a\nb\x01"), "string \"a\\nb\\u{1}\"");
  EXPECT_EQ(json::describe_value(ordered_json::array()), "sequence");
  EXPECT_EQ(json::describe_value(ordered_json::object()), "map");
  EXPECT_EQ(json::invalid_type_message(nullptr, "a sequence"), "invalid type: null, expected a sequence");
  const std::string_view two[] = {"a", "b"};
  // The wording depends on the count: a lone name stands by itself, two are joined by "or", and
  // three or more get "one of", as in the agent messages above.
  EXPECT_EQ(json::one_of(std::span(two).first(1)), "`a`");
  EXPECT_EQ(json::one_of(two), "`a` or `b`");
}

TEST(JsonReaderTypes, IntegersBoolsOptionsAndCallerErrors) {
  JsonReader r(R"([255, 256, -129, 3.5, true, null, "x", 7])");
  uint8_t u8 = 0;
  int32_t i32 = 0;
  bool b = false;
  std::vector<std::string> errors;
  int index = 0;
  // The callback stores errors and returns success, so read_seq carries on. This shows that a
  // failed integer read still leaves the reader at the end of that element: 256 fails, and -129 is
  // read next as usual.
  auto done = r.read_seq([&](JsonReader& r) -> Result<void> {
    Result<void> res;
    switch (index++) {
      case 0: res = r.read_u8(u8); break;
      case 1: res = r.read_u8(u8); break;
      case 2: {
        int64_t v;
        res = r.read_i64(v);
        // A range check by the caller, after a read that succeeded. error_here uses the current
        // position, which is the last digit of -129 at column 15, so the caller's error looks like
        // one of the reader's own.
        if (res && v < -128) res = r.error_here("out of range");
        break;
      }
      case 3: res = r.read_i32(i32); break;
      case 4: res = r.read_bool(b); break;
      case 5: {
        // True means a null was there and has been consumed. In the next case the answer is false
        // and the string is left unread, so read_string can still take it.
        auto none = r.read_null();
        EXPECT_TRUE(none.ok() && *none);
        break;
      }
      case 6: {
        auto none = r.read_null();
        EXPECT_TRUE(none.ok() && !*none);
        std::string s;
        res = r.read_string(s);
        break;
      }
      default: res = r.skip_value();
    }
    if (!res) errors.push_back(res.error());
    return {};
  });
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_TRUE(r.finish().ok());
  EXPECT_EQ(u8, 255);
  EXPECT_TRUE(b);
  const std::vector<std::string> expected = {
      at("invalid value: integer `256`, expected u8", 1, 9),
      at("out of range", 1, 15),
      at("invalid type: floating point `3.5`, expected i32", 1, 20),
  };
  EXPECT_EQ(errors, expected);
}

}  // namespace
}  // namespace pebbbblers

namespace pebbbblers {
namespace {

// One decoder for texts and values, as a template over the reader.
struct Patch {
  // In all three fields an empty optional stands for both an absent key and an explicit null. The
  // two can't be told apart after decoding.
  std::optional<std::string> color;
  std::optional<size_t> size;
  std::optional<uint64_t> after;
};
constexpr json::Field kPatchFields[] = {{"color", false}, {"size", false}, {"after", false}};
constexpr json::Record kPatch{"Patch", kPatchFields};
constexpr std::string_view kSizes[] = {"S", "M", "L"};

// R is JsonReader or json::ValueReader. The inner callback takes auto& because the reader handed
// to it has whichever type is in use.
template <class R>
Result<void> read_patch(R& r, Patch& p) {
  return r.read_record(kPatch, [&](auto& r, size_t field) -> Result<void> {
    // Must come before the switch: emplace() fills the optional before the value is read, so a
    // null that got that far would no longer leave the field empty.
    auto none = r.read_null();
    if (!none) return std::move(none).take_error();
    if (*none) return {};
    switch (field) {
      // emplace() makes an empty string and the reader fills it. If the read fails the optional
      // stays set, so p is meaningful only when read_patch succeeds.
      case 0: return r.read_string(p.color.emplace());
      case 1: {
        auto s = r.read_unit_variant(kSizes);
        if (!s) return std::move(s).take_error();
        p.size = *s;
        return {};
      }
      default: return r.read_u64(p.after.emplace());
    }
  });
}

Result<Patch> patch_from_value(const ordered_json& v) {
  Patch p;
  json::ValueReader r(v);
  auto done = read_patch(r, p);
  if (!done) return make_error(done.error());
  return p;
}

TEST(JsonValueReader, SameDecoderOverValuesWithoutPositions) {
  auto p = patch_from_value(ordered_json::parse(R"({"colour":1,"color":"#112233","size":null,"after":5})"));
  ASSERT_TRUE(p.ok()) << p.error();
  EXPECT_EQ(p->color, "#112233");
  EXPECT_FALSE(p->size.has_value());
  EXPECT_EQ(p->after, 5u);
  // The array form may stop early here because the missing third field is optional.
  auto q = patch_from_value(ordered_json::parse(R"(["#1", "L"])"));
  ASSERT_TRUE(q.ok()) << q.error();
  EXPECT_EQ(q->size, 2u);
  EXPECT_FALSE(q->after.has_value());

  struct Case {
    const char* value;
    const char* message;
  };
  // No positions, since a parsed value no longer knows its text. Some wording differs from the
  // text reader too: a number as a variant gives "expected string or map" instead of "expected
  // value", and an array that is too long reports its length, 4 for three fields, instead of
  // trailing characters.
  const Case cases[] = {
      {R"({"size":"XL"})", "unknown variant `XL`, expected one of `S`, `M`, `L`"},
      {R"({"size":5})", "invalid type: integer `5`, expected string or map"},
      {R"({"size":{}})", "invalid value: map, expected map with a single key"},
      {R"({"size":{"M":1}})", "invalid type: integer `1`, expected unit"},
      {R"({"after":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"after":1.5})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"color":true})", "invalid type: boolean `true`, expected a string"},
      {R"([null,null,null,null])", "invalid length 4, expected fewer elements in array"},
      {"\"x\"", "invalid type: string \"x\", expected struct Patch"},
  };
  for (const auto& c : cases) {
    auto r = patch_from_value(ordered_json::parse(c.value));
    ASSERT_FALSE(r.ok()) << c.value;
    EXPECT_EQ(r.error(), c.message) << c.value;
  }
  // The text reader gives the same words, with positions.
  Patch t;
  auto done = json::decode_text(R"({"size":"XL"})", [&](JsonReader& r) { return read_patch(r, t); });
  EXPECT_EQ(done.error(), "unknown variant `XL`, expected one of `S`, `M`, `L` at line 1 column 12");
}

TEST(JsonReaderTypes, TagsReadByHand) {
  // A tagged object read entry by entry, as an internally tagged reply is.
  constexpr std::string_view kDecisions[] = {"allow", "allowUnseen", "deny", "answer"};
  // Returns the index of the decision in kDecisions, wherever the key stands in the object. The
  // final dereference relies on the check inside the callback, which turns a missing decision into
  // an error first.
  const auto decode = [&](std::string_view text) -> Result<size_t> {
    std::optional<size_t> decision;
    auto done = json::decode_text(text, [&](JsonReader& r) -> Result<void> {
      auto m = r.read_map([&](JsonReader& r, std::string key) -> Result<void> {
        // An entry that isn't wanted still has to be consumed, or the reader would not stand at
        // the next key.
        if (key != "decision") return r.skip_value();
        auto d = r.read_identifier(kDecisions);
        if (!d) return std::move(d).take_error();
        decision = *d;
        return {};
      });
      // A read error is returned before the check for a missing key, so a bad decision value is
      // reported as such and not as a missing field.
      if (!m) return m;
      if (!decision) return r.error_here(json::missing_field_message("decision"));
      return {};
    });
    if (!done) return make_error(done.error());
    return *decision;
  };
  EXPECT_EQ(decode(R"({"decision":"deny"})").value(), 2u);
  EXPECT_EQ(decode(R"({"x":1})").error(), at("missing field `decision`", 1, 7));
  EXPECT_EQ(decode(R"({"decision":5})").error(), at("invalid type: integer `5`, expected variant identifier", 1, 13));
  EXPECT_EQ(decode(R"({"decision":"maybe"})").error(),
            at("unknown variant `maybe`, expected one of `allow`, `allowUnseen`, `deny`, `answer`", 1, 19));
  // A repeated tag is reported at its colon.
  JsonReader r(R"({"decision":"deny", "decision"  :"allow"})");
  int n = 0;
  auto e = r.read_map([&](JsonReader& r, std::string) -> Result<void> {
    // Raised on the second entry before its value is read. The colon is at column 33, and the
    // error names 32, the last space before it, which matches how read_record places its duplicate
    // errors.
    if (n++ == 1) return r.error_at_colon(json::duplicate_field_message("decision"));
    return r.skip_value();
  });
  EXPECT_EQ(e.error(), at("duplicate field `decision`", 1, 32));
}

}  // namespace
}  // namespace pebbbblers
