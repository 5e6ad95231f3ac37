// The strict reader: any text, as one value, skipped, and member by member.
#include "core/json_fields.hpp"
#include "core/json_reader.hpp"
#include "fuzz_support.hpp"

using namespace pebbbblers;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  auto value = json::parse_json(text);
  const bool skipped = static_cast<bool>(json::decode_text(text, [](json::JsonReader& r) { return r.skip_value(); }));
  std::size_t members = 0;
  const bool by_members = json::read_object_members(text, [&](json::JsonReader& r, std::string&&) {
    ++members;
    return r.skip_value();
  });
  if (value) {
    // What parses also skips, and what was read reads back the same.
    FUZZ_CHECK(skipped);
    FUZZ_CHECK(by_members == value->is_object());
    const std::string dumped = value->dump();
    auto again = json::parse_json(dumped);
    FUZZ_CHECK(again && *again == *value);
    (void)json::describe_value(*value);
  }
  // The record readers over the same text: a probe-like record and a map.
  static constexpr json::Field kFields[] = {{"v"}, {"name", false}};
  static constexpr json::Record kRecord{"Probe", kFields};
  std::uint32_t v = 0;
  std::string name;
  (void)json::decode_text(text, [&](json::JsonReader& r) {
    return r.read_record(kRecord, [&](json::JsonReader& r, std::size_t field) {
      return field == 0 ? r.read_u32(v) : r.read_string(name);
    });
  });
  (void)json::decode_text(text, [&](json::JsonReader& r) {
    return r.read_map([&](json::JsonReader& r, std::string&&) {
      std::optional<std::uint64_t> n;
      return json::take_u64(r, n);
    });
  });
  return 0;
}
