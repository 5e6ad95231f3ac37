#include "core/json_fields.hpp"

#include "core/json_members.hpp"

namespace pebbbblers::json {

namespace {

bool starts_number(int c) { return c == '-' || (c >= '0' && c <= '9'); }

}  // namespace

Result<void> take_string(JsonReader& r, std::optional<std::string>& out) {
  out.reset();
  if (r.peek_value_start() != '"') return r.skip_value();
  std::string text;
  Result<void> read = r.read_string(text);
  if (read) out = std::move(text);
  return read;
}

Result<void> take_u64(JsonReader& r, std::optional<std::uint64_t>& out) {
  out.reset();
  if (!starts_number(r.peek_value_start())) return r.skip_value();
  ordered_json number;
  Result<void> read = r.read_value(number);
  if (read) out = u64_value(number);
  return read;
}

Result<void> take_bool(JsonReader& r, std::optional<bool>& out) {
  out.reset();
  const int c = r.peek_value_start();
  if (c != 't' && c != 'f') return r.skip_value();
  bool value = false;
  Result<void> read = r.read_bool(value);
  if (read) out = value;
  return read;
}

Result<void> take_members(JsonReader& r, bool& is_object, EntryFn entry) {
  is_object = r.peek_value_start() == '{';
  return is_object ? r.read_map(entry) : r.skip_value();
}

Result<void> take_elements(JsonReader& r, bool& is_array, ElementFn element) {
  is_array = r.peek_value_start() == '[';
  return is_array ? r.read_seq(element) : r.skip_value();
}

bool read_object_members(std::string_view text, EntryFn entry) {
  JsonReader r(text);
  if (r.peek_value_start() != '{') return false;
  return r.read_map(entry) && r.finish();
}

}  // namespace pebbbblers::json
