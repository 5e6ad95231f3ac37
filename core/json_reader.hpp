#pragma once
// The one strict JSON reader. Every record the system decodes from text
// (envelope, reply, settings patches, app files, command arguments) goes
// through it, so that all of them report faults in the same words and at the
// same places as the rest of the system expects:
//
//   "EOF while parsing a value at line 1 column 0"
//   "missing field `configDir` at line 1 column 7"
//   "invalid type: null, expected a sequence at line 1 column 12"
//   "unknown variant `Codex`, expected one of `claude-code`, `codex`, `gemini` at line 1 column 16"
//   "invalid length 2, expected struct Envelope with 7 elements at line 1 column 3"
//   "trailing characters at line 1 column 9"
//
// Positions: line 1-based; column = bytes of that line before the index the
// fault was detected at. Syntax faults at the next byte point at it (column
// of that byte, 1-based); type and value faults point just past the value
// that was read; a bracket that is the wrong kind of value is not consumed.
//
// Nesting: arrays and objects that are decoded nest at most 127 levels (the
// outer value is level 1); the 128th fails with "recursion limit exceeded".
// Values that a record skips are walked without recursion and without limit.
//
// Numbers: an integer that fits u64 (or, negative, i64) stays an integer;
// a bigger one becomes a float; "-0" is the float -0.0; a float beyond the
// f64 range fails with "number out of range". Floats are rounded correctly
// (the last digit of a 20-digit integer may round where other readers cut).
//
// Usage (a record with fields in order; defaults are set by the caller):
//
//   struct ProcInfo { uint32_t pid = 0; std::string name; };
//   constexpr json::Field kProcInfoFields[] = {{"pid"}, {"name"}};
//   constexpr json::Record kProcInfo{"ProcInfo", kProcInfoFields};
//
//   Result<void> read_proc_info(json::JsonReader& r, ProcInfo& out) {
//     return r.read_record(kProcInfo, [&](json::JsonReader& r, size_t field) {
//       return field == 0 ? r.read_u32(out.pid) : r.read_string(out.name);
//     });
//   }
//
//   Result<std::vector<ProcInfo>> decode_pids(std::string_view text) {
//     std::vector<ProcInfo> pids;
//     auto done = json::decode_text(text, [&](json::JsonReader& r) {
//       return r.read_seq([&](json::JsonReader& r) {
//         return read_proc_info(r, pids.emplace_back());
//       });
//     });
//     if (!done) return make_error(done.error());
//     return pids;
//   }
//
// A field marked {"agent", false} is optional: when absent (or when an array
// form ends before it) it keeps the value the caller gave it. An optional
// value that may also be null: `auto none = r.read_null();`
// gives an error, or whether a null was consumed (mind: `if (r.read_null())`
// tests success, not nullness).
// A record form that is an array gives its fields in order, without keys.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/result.hpp"

namespace pebbbblers::json {

using ordered_json = nlohmann::ordered_json;

// 128 levels remaining: the 128th opening bracket fails.
inline constexpr int kRecursionLimit = 128;

struct Field {
  std::string_view key;
  bool required = true;
};

struct Record {
  std::string_view name;            // "Envelope": "struct Envelope" in messages
  std::span<const Field> fields;    // in field order (the array form's order)
};

// A non-owning reference to a callable, for the callbacks below.
template <class Sig>
class FunctionRef;
template <class R, class... A>
class FunctionRef<R(A...)> {
 public:
  template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, FunctionRef> &&
             std::is_invocable_v<F&, A...>)
  FunctionRef(F&& f)  // NOLINT: implicit by design
      : obj_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
        call_([](void* o, A... a) -> R {
          return static_cast<R>((*static_cast<std::remove_reference_t<F>*>(o))(std::forward<A>(a)...));
        }) {}
  R operator()(A... a) const { return call_(obj_, std::forward<A>(a)...); }

 private:
  void* obj_;
  R (*call_)(void*, A...);
};

struct Position {
  size_t line = 1;
  size_t column = 0;
};

class JsonReader;
using ElementFn = FunctionRef<Result<void>(JsonReader&)>;
using EntryFn = FunctionRef<Result<void>(JsonReader&, std::string&&)>;
using FieldFn = FunctionRef<Result<void>(JsonReader&, size_t)>;

class JsonReader {
 public:
  // `text` must outlive the reader; decoded values own their data.
  explicit JsonReader(std::string_view text) : text_(text) {}
  JsonReader(const JsonReader&) = delete;
  JsonReader& operator=(const JsonReader&) = delete;

  // Each reader skips white space (space, tab, line feed, carriage return)
  // before its value and reads exactly one value.

  // Any JSON value; objects keep their key order (a repeated key keeps its
  // first place and takes the later value).
  Result<void> read_value(ordered_json& out);
  // Any JSON value, checked and dropped, iteratively.
  Result<void> skip_value();

  Result<void> read_bool(bool& out);          // expected "a boolean"
  Result<void> read_u8(uint8_t& out);         // "u8"
  Result<void> read_u16(uint16_t& out);       // "u16"
  Result<void> read_u32(uint32_t& out);       // "u32"
  Result<void> read_u64(uint64_t& out);       // "u64"
  Result<void> read_i32(int32_t& out);        // "i32"
  Result<void> read_i64(int64_t& out);        // "i64"
  Result<void> read_f64(double& out);         // "f64"; integers convert
  Result<void> read_string(std::string& out); // "a string"

  // When the next value is null, consumes it and gives true; otherwise
  // consumes nothing and gives false (null stands for none). A
  // broken literal ("nul") is an error.
  Result<bool> read_null();

  // An array; `element` is called once per element and must read exactly
  // one value. Any other value fails with "invalid type: {}, expected {}".
  Result<void> read_seq(ElementFn element, std::string_view expected = "a sequence");
  // An object; `entry` gets each key (escapes decoded, in order, repeats
  // included) and must read exactly one value.
  Result<void> read_map(EntryFn entry, std::string_view expected = "a map");
  // A record from an object or an array (see the header comment).
  // `field(r, i)` reads the value of field i. Unknown keys are skipped; a
  // field key given twice fails with "duplicate field `{}`"; the first
  // absent required field fails with "missing field `{}`" (object form) or
  // "invalid length {i}, expected struct {Name} with {n} elements" (array
  // form); extra array elements fail with "trailing characters".
  Result<void> read_record(const Record& record, FieldFn field);
  // A unit variant: the string "name", or the object {"name": null}.
  // Gives the index of the name in `names`. Unknown names fail with
  // "unknown variant `{}`, expected one of `a`, `b`, `c`"; a value that is
  // neither a string nor an object with "expected value".
  Result<size_t> read_unit_variant(std::span<const std::string_view> names);
  // A string naming one of `names` (a variant tag such as "decision"), by
  // index. A non-string fails with "invalid type: {}, expected variant
  // identifier"; an unknown name as in read_unit_variant.
  Result<size_t> read_identifier(std::span<const std::string_view> names);

  // Only white space may remain: else "trailing characters".
  Result<void> finish();

  // The first byte of the next value ('{', '[', '"', 't', 'f', 'n', '-', a
  // digit, or anything a broken text holds there), or -1 at the end. Only
  // the white space before it is consumed.
  int peek_value_start() { return skip_ws(); }

  // A fault found by the caller after reading a value (for example a value
  // out of the caller's range), positioned just past what was read, as
  // a field's own error is placed: "{message} at line L column C".
  Error error_here(std::string_view message) const;
  // Positioned at the colon of the read_map entry being read: where a
  // repeated key of a map read by hand is reported.
  Error error_at_colon(std::string_view message) const { return error_at(message, colon_index_); }
  Position position() const { return position_of(index_); }
  size_t offset() const { return index_; }

 private:
  enum class NumKind { U64, I64, F64 };
  struct Number {
    NumKind kind;
    uint64_t u = 0;
    int64_t i = 0;
    double f = 0;
  };

  int peek() const { return index_ < text_.size() ? static_cast<unsigned char>(text_[index_]) : -1; }
  int skip_ws();
  Position position_of(size_t index) const;
  Error error_at(std::string_view message, size_t index) const;
  Error error(std::string_view message) const { return error_at(message, index_); }
  Error peek_error(std::string_view message) const;
  Error peek_invalid_type(std::string_view expected);
  Result<void> parse_ident(std::string_view rest);
  Result<void> parse_str(std::string& out);
  Result<void> ignore_str();
  Result<void> parse_escape(std::string& out);
  Result<uint32_t> decode_hex_escape();
  Result<Number> parse_number(bool positive);
  Result<Number> parse_number_token();
  Result<void> ignore_number();
  Result<void> read_value_at(ordered_json& out);
  Result<bool> next_element(bool& first);
  Result<bool> next_key(bool& first);
  Result<void> parse_colon();
  Result<void> end_seq();
  Result<void> end_map();
  Result<void> enter();
  void leave() { ++remaining_depth_; }
  template <class T>
  Result<void> read_unsigned(T& out, std::string_view expected);
  template <class T>
  Result<void> read_signed(T& out, std::string_view expected);

  std::string_view text_;
  size_t index_ = 0;
  int remaining_depth_ = kRecursionLimit;
  size_t colon_index_ = 0;
};

// The same readers over a value already parsed: the same messages,
// without positions. Decoders written as a
// template over the reader type serve both texts and values:
//
//   template <class R> Result<void> read_patch(R& r, Patch& p);
//   ... r.read_record(kPatch, [&](auto& r, size_t field) { ... });
class ValueReader {
 public:
  explicit ValueReader(const ordered_json& value) : v_(&value) {}

  Result<void> read_value(ordered_json& out);
  Result<void> skip_value() { return {}; }
  Result<void> read_bool(bool& out);
  Result<void> read_u8(uint8_t& out);
  Result<void> read_u16(uint16_t& out);
  Result<void> read_u32(uint32_t& out);
  Result<void> read_u64(uint64_t& out);
  Result<void> read_i32(int32_t& out);
  Result<void> read_i64(int64_t& out);
  Result<void> read_f64(double& out);
  Result<void> read_string(std::string& out);
  Result<bool> read_null() { return v_->is_null(); }
  Result<void> read_seq(FunctionRef<Result<void>(ValueReader&)> element, std::string_view expected = "a sequence");
  Result<void> read_map(FunctionRef<Result<void>(ValueReader&, std::string&&)> entry,
                        std::string_view expected = "a map");
  // Array form: more elements than fields fail with "invalid length {n},
  // expected fewer elements in array".
  Result<void> read_record(const Record& record, FunctionRef<Result<void>(ValueReader&, size_t)> field);
  // A string, or an object with exactly one key ("invalid value: map,
  // expected map with a single key" otherwise); else "invalid type: {},
  // expected string or map".
  Result<size_t> read_unit_variant(std::span<const std::string_view> names);
  Result<size_t> read_identifier(std::span<const std::string_view> names);
  Error error_here(std::string_view message) const { return make_error(std::string(message)); }
  const ordered_json& value() const { return *v_; }

 private:
  template <class T>
  Result<void> read_int(T& out, std::string_view expected);
  const ordered_json* v_;
};

// The record messages as the readers word them (no position), for decoders
// that check values themselves.
std::string missing_field_message(std::string_view key);
std::string duplicate_field_message(std::string_view key);
std::string unknown_variant_message(std::string_view name, std::span<const std::string_view> names);
std::string invalid_length_message(size_t length, std::string_view expected);
std::string invalid_value_message(std::string_view unexpected, std::string_view expected);
// "struct Envelope with 7 elements", "struct VersionProbe with 1 element".
std::string struct_length_expected(std::string_view name, size_t fields);

// Reads one whole text with `read`, then requires that only white space
// remains ("trailing characters").
Result<void> decode_text(std::string_view text, FunctionRef<Result<void>(JsonReader&)> read);

// The text as one JSON value, strictly (see above).
Result<ordered_json> parse_json(std::string_view text);

// How a value met where another was expected is described:
// null, boolean `true`, integer `5`, integer `-5`, floating point `1.5`,
// string "abc", sequence, map.
std::string describe_value(const ordered_json& value);
// "invalid type: {describe_value}, expected {expected}" (no position).
std::string invalid_type_message(const ordered_json& value, std::string_view expected);
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of(std::span<const std::string_view> names);
// A float as messages show it: shortest round-trip digits,
// "1.0", "1.5", "1e300", "1.5e-7", "-0.0".
std::string format_float(double value);

}  // namespace pebbbblers::json
