#pragma once
// The few members a lenient reader of an outside record wants (transcript
// lines, the agents' session and metadata files), read straight from the
// text with the strict reader's syntax. Nothing else is built: every other
// value is checked and skipped without recursion, so a crafted line of many
// keys or deep nesting costs one linear pass.
//
// Each `take_*` reads one member's value into `out` when it has the wanted
// kind, and otherwise skips it and resets `out` (a member of the wrong kind
// reads as absent). A member given twice is taken twice, so the last one
// stands, as in a parsed value.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_reader.hpp"

namespace pebbbblers::json {

Result<void> take_string(JsonReader& r, std::optional<std::string>& out);
// A whole number that fits u64 (not a negative, a fraction or a bigger one).
Result<void> take_u64(JsonReader& r, std::optional<std::uint64_t>& out);
Result<void> take_bool(JsonReader& r, std::optional<bool>& out);
// An object's members through `entry`, which must read exactly one value;
// `is_object` tells whether the value was one (else it was skipped).
Result<void> take_members(JsonReader& r, bool& is_object, EntryFn entry);
// An array's elements through `element`; `is_array` likewise.
Result<void> take_elements(JsonReader& r, bool& is_array, ElementFn element);

// Reads a whole text whose value must be an object, member by member. False
// on any syntax fault, for a value of another kind, or for anything but white
// space after it.
bool read_object_members(std::string_view text, EntryFn entry);

}  // namespace pebbbblers::json
