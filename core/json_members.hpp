#pragma once
// Members of an already parsed JSON value, for the lenient readers of outside
// records: a member of the wrong type reads as absent.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace pebbbblers::json {

// The member `key`, or null when it is absent or `object` is no object.
inline const nlohmann::ordered_json* member(const nlohmann::ordered_json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// The member's text when it is a string, else null.
inline const std::string* string_member(const nlohmann::ordered_json& object, std::string_view key) {
  const nlohmann::ordered_json* value = member(object, key);
  return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

// A whole number that fits u64; none for negatives, fractions and numbers
// beyond u64 (which parse as floating point).
inline std::optional<std::uint64_t> u64_value(const nlohmann::ordered_json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  return std::nullopt;
}

}  // namespace pebbbblers::json
